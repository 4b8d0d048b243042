/*
 * Reads the session id, the host and the cross-site hint from a request's headers, and builds the
 * "Set-Cookie" values of login and logout. Every header lookup goes through one case-insensitive
 * name match that returns the first matching header. The session id depends on the cross-site
 * check, which comes first: a cross-site request yields "" before any Cookie header is read. The
 * login cookie's expiry is worked out in UTC and written in the cookie date form.
 */
#include "httpd/cookies.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>
#include <boost/regex.hpp>

namespace httpd {
namespace {

const CHeader* FindHeader(const std::vector<CHeader>& headers, const char* name) {
  for (const CHeader& h : headers) {
    // The classic locale keeps the comparison independent of the process locale, so "cookie" and
    // "COOKIE" both match; a repeated header counts only at its first occurrence.
    if (boost::algorithm::iequals(h.name, name, std::locale::classic())) return &h;
  }
  return nullptr;
}

// "Tue, 5-Jan-2027 13:04:05 GMT": English names, unpadded day.
std::string FormatExpiry(const boost::posix_time::ptime& time) {
  const boost::gregorian::date day = time.date();
  const boost::posix_time::time_duration clock = time.time_of_day();
  // Each field is zero-padded to two digits, so 9:05:00 becomes "09:05:00".
  const std::string timeOfDay =
      (boost::format("%02d:%02d:%02d") % clock.hours() % clock.minutes() % clock.seconds()).str();
  // The day is unpadded (5, not 05), and the names come out in English three-letter form, such as
  // "Tue" and "Jan".
  return (boost::format("%1%, %2%-%3%-%4% %5% GMT") % day.day_of_week().as_short_string() %
          static_cast<int>(day.day()) % day.month().as_short_string() %
          static_cast<int>(day.year()) % timeOfDay)
      .str();
}

}  // namespace

bool IsCrossSiteRequest(const std::vector<CHeader>& headers) {
  const CHeader* site = FindHeader(headers, "Sec-Fetch-Site");
  // A request without the header, as from a browser that does not send it, counts as same-site.
  return site && site->value != "same-origin" && site->value != "none";
}

std::string GetSessionIdFromCookie(const std::vector<CHeader>& headers) {
  if (IsCrossSiteRequest(headers)) return std::string();
  const CHeader* cookie = FindHeader(headers, "Cookie");
  if (!cookie) return std::string();
  static const std::string kKey = "WSID=";
  const std::size_t at = cookie->value.find(kKey);
  if (at == std::string::npos) return cookie->value;
  // For "a=1; WSID=ab12; b=2" the rest is "ab12; b=2", and the cut at the blank or ';' leaves
  // "ab12".
  const std::string rest = cookie->value.substr(at + kKey.size());
  return rest.substr(0, rest.find_first_of(" ;|"));
}

std::string GetHostHeader(const std::vector<CHeader>& headers) {
  const CHeader* host = FindHeader(headers, "Host");
  if (!host) return std::string();
  // With no ':' or blank, find_last_of gives npos and the whole value stays; "host:8080" becomes
  // "host".
  return host->value.substr(0, host->value.find_last_of(" :"));
}

bool IsIPv4Literal(const std::string& text) {
  static const boost::regex kIPv4("\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}");
  return boost::regex_match(text, kIPv4);
}

std::string MakeSessionCookie(const std::string& host, const std::string& id,
                              const std::string& serverDomain,
                              const boost::posix_time::ptime& nowUtc) {
  // Boost's month arithmetic: the same day next month, or that month's last day
  // when the day is missing there or was the last day of this month.
  const boost::posix_time::ptime expiry = nowUtc + boost::gregorian::months(1);
  // An empty Host header falls back to the configured domain.
  const std::string& domain = host.empty() ? serverDomain : host;
  const std::string domainPart =
      (IsIPv4Literal(domain) ? std::string() : "domain=" + domain + "; ") +
      "SameSite=Strict; HttpOnly";
  return (boost::format("WSID=%1%; expires=%2%; %3%; %4%") % id % FormatExpiry(expiry) % "path=/" %
          domainPart)
      .str();
}

std::string MakeSessionCookie(const std::string& host, const std::string& id,
                              const std::string& serverDomain) {
  // second_clock gives UTC time in whole seconds, so the expiry carries no fractional part.
  return MakeSessionCookie(host, id, serverDomain,
                           boost::posix_time::second_clock::universal_time());
}

std::string MakeLogoutCookie(const std::string& serverDomain) {
  // Unlike the login cookie, this one always names serverDomain as the domain, even an IPv4
  // address; an expiry in the past makes the browser drop the cookie.
  return (boost::format("WSID=%1%;  expires=%2%; path=%3%; domain=%4%") % "" %
          "Mon, 01-Jan-2007 00:00:01 GMT" % "/" % serverDomain)
      .str();
}

}  // namespace httpd
