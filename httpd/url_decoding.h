#pragma once
#include <string>

#include "httpd/request.h"

namespace httpd {

// Splits the URI at its first '?', decodes the path ('+' and %XX) and parses the
// query into the request's parameters. False when an escape is broken, the query
// does not parse, or the path holds a NUL byte.
bool DecodeUrl(CRequest& request, std::string& decodedPath);

// Parses a query as it arrived (not decoded): pairs split at '&', each at its first
// '=', then key and value decoded apart, so an encoded '&', '=' or '?' stays in its
// value. A pair whose key is not a key is skipped; a key keeps its first value.
// False for an empty query, a broken escape or a NUL in a value; the parameters
// are replaced only on success.
bool ParseQueryString(CRequest& request, const std::string& query);

}  // namespace httpd
