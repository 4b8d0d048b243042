#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "httpd/header.h"

namespace httpd {

// One request as parsed; the request handler fills the parameters from the query.
struct CRequest {
  std::string uri;  // as received: not decoded, query included
  std::string method;
  std::uint16_t http_version_major = 0;
  std::uint16_t http_version_minor = 0;
  std::vector<CHeader> headers;  // in the order received; repeated names repeat
  std::map<std::string, std::string> parameters;
};

// Clears a request for the next one on the same connection.
void ResetRequest(CRequest& request);

}  // namespace httpd
