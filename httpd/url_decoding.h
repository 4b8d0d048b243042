#pragma once
#include <string>

#include "httpd/request.h"

namespace httpd {

// Decodes the whole URI ('+' and %XX), splits it at its first '?' into the path
// and the query, and parses the query into the request's parameters. False when
// an escape is broken, the query does not parse, or the path holds a NUL byte.
bool DecodeUrl(CRequest& request, std::string& decodedPath);

// True when the grammar matches at the start of the query; the parameters are
// then replaced, each key keeping its first value.
bool ParseQueryString(CRequest& request, const std::string& query);

}  // namespace httpd
