/*
 * Restores every CRequest field to its default value, readying the object for the connection's
 * next request.
 */
#include "httpd/request.h"

namespace httpd {

void ResetRequest(CRequest& request) {
  request.uri.clear();
  request.method.clear();
  request.http_version_major = 0;
  request.http_version_minor = 0;
  request.headers.clear();
  request.parameters.clear();
}

}  // namespace httpd
