#pragma once
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "httpd/header.h"

namespace httpd {

// True when the browser says another site started the request: a "Sec-Fetch-Site"
// header that is neither "same-origin" nor "none" (typed address, bookmark).
bool IsCrossSiteRequest(const std::vector<CHeader>& headers);

// The value of "WSID=" in the first Cookie header, cut at a blank, ';' or '|';
// the whole value when it holds no "WSID="; "" without a Cookie header. Also ""
// for a cross-site request: a link or form of another site acts with no session.
std::string GetSessionIdFromCookie(const std::vector<CHeader>& headers);

// The first Host header without its port (cut at the last blank or ':').
std::string GetHostHeader(const std::vector<CHeader>& headers);

// Four groups of one to three digits joined by dots, values unchecked.
bool IsIPv4Literal(const std::string& text);

// The "Set-Cookie" value of a login: the session id, an expiry one calendar month
// after nowUtc, path "/" and the host (or serverDomain when the host is "") as the
// domain unless it is an IPv4 address, then "SameSite=Strict" and "HttpOnly": no
// other site's request carries it, and no script reads it.
std::string MakeSessionCookie(const std::string& host, const std::string& id,
                              const std::string& serverDomain,
                              const boost::posix_time::ptime& nowUtc);
// The same at the current time.
std::string MakeSessionCookie(const std::string& host, const std::string& id,
                              const std::string& serverDomain);

// The "Set-Cookie" value of a logout: an empty WSID that expired in 2007.
std::string MakeLogoutCookie(const std::string& serverDomain);

}  // namespace httpd
