#pragma once
// The replies of the JSON command API that this server builds itself.
#include <string>

namespace httpd {

// The web users as "{aaData:[['name',''],...]}"; the stored passwords never leave.
std::string GetAuthUsers();
// The first DVR server entry, "name=host:port:user:", without its password.
std::string GetMkServers();
// "200 OK address:port", or "500 HTTPD Status error: " and the failure.
std::string GetHTTPDStatus();
// "200 OK " while the DVR server is connected, else the same error prefix.
std::string GetMkStatus();

}  // namespace httpd
