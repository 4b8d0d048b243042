// Session cookie texts with a fixed clock, and reading the session id back.
#include "httpd/cookies.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <string>
#include <vector>

namespace httpd {
namespace {

using boost::posix_time::time_from_string;

TEST(Cookies, SessionCookieTexts) {
  const struct {
    const char* now;
    const char* host;
    const char* serverDomain;
    const char* cookie;
  } table[] = {
      {"2026-12-05 13:04:05", "cam.example", "",
       "WSID=ID; expires=Tue, 5-Jan-2027 13:04:05 GMT; path=/; domain=cam.example; "
       "SameSite=Strict; HttpOnly"},
      // The month's last day, or a day the next month lacks, becomes its last day.
      {"2027-01-31 10:00:00", "cam.example", "",
       "WSID=ID; expires=Sun, 28-Feb-2027 10:00:00 GMT; path=/; domain=cam.example; "
       "SameSite=Strict; HttpOnly"},
      {"2024-01-31 00:00:00", "cam.example", "",
       "WSID=ID; expires=Thu, 29-Feb-2024 00:00:00 GMT; path=/; domain=cam.example; "
       "SameSite=Strict; HttpOnly"},
      {"2027-04-30 23:59:59", "cam.example", "",
       "WSID=ID; expires=Mon, 31-May-2027 23:59:59 GMT; path=/; domain=cam.example; "
       "SameSite=Strict; HttpOnly"},
      {"2027-02-28 08:00:00", "cam.example", "",
       "WSID=ID; expires=Wed, 31-Mar-2027 08:00:00 GMT; path=/; domain=cam.example; "
       "SameSite=Strict; HttpOnly"},
      {"2027-12-15 01:02:03", "cam.example", "",
       "WSID=ID; expires=Sat, 15-Jan-2028 01:02:03 GMT; path=/; domain=cam.example; "
       "SameSite=Strict; HttpOnly"},
      // An IPv4 host gives no domain part: "path=/; " and the two flags follow.
      {"2027-01-05 00:00:00", "192.168.1.5", "dvr.local",
       "WSID=ID; expires=Fri, 5-Feb-2027 00:00:00 GMT; path=/; SameSite=Strict; HttpOnly"},
      // No Host header: the configured domain stands in, also when it is empty.
      {"2027-01-05 00:00:00", "", "dvr.local",
       "WSID=ID; expires=Fri, 5-Feb-2027 00:00:00 GMT; path=/; domain=dvr.local; SameSite=Strict; "
       "HttpOnly"},
      {"2027-01-05 00:00:00", "", "10.0.0.1",
       "WSID=ID; expires=Fri, 5-Feb-2027 00:00:00 GMT; path=/; SameSite=Strict; HttpOnly"},
      {"2027-01-05 00:00:00", "", "",
       "WSID=ID; expires=Fri, 5-Feb-2027 00:00:00 GMT; path=/; domain=; SameSite=Strict; HttpOnly"},
  };
  for (const auto& t : table) {
    EXPECT_EQ(MakeSessionCookie(t.host, "ID", t.serverDomain, time_from_string(t.now)), t.cookie)
        << t.now;
  }
}

TEST(Cookies, LogoutCookieIsFixed) {
  EXPECT_EQ(MakeLogoutCookie("dvr.local"),
            "WSID=;  expires=Mon, 01-Jan-2007 00:00:01 GMT; path=/; domain=dvr.local");
  EXPECT_EQ(MakeLogoutCookie(""), "WSID=;  expires=Mon, 01-Jan-2007 00:00:01 GMT; path=/; domain=");
}

TEST(Cookies, SessionIdFromCookieHeader) {
  const struct {
    std::vector<CHeader> headers;
    const char* id;
  } table[] = {
      {{}, ""},
      {{{"Host", "x"}}, ""},
      {{{"Cookie", "a=1; WSID=ABC-1; b=2"}}, "ABC-1"},
      {{{"cookie", "WSID=ABC;x"}}, "ABC"},
      {{{"COOKIE", "WSID=ABC|x"}}, "ABC"},
      {{{"Cookie", "WSID=ABC def"}}, "ABC"},
      {{{"Cookie", "OLDWSID=ABC"}}, "ABC"},  // the first "WSID=" counts wherever it stands
      {{{"Cookie", "WSID=A; WSID=B"}}, "A"},
      {{{"Cookie", "WSID="}}, ""},
      {{{"Cookie", "a=1; b=2"}}, "a=1; b=2"},              // without "WSID=" the whole value
      {{{"Cookie", "a=1"}, {"Cookie", "WSID=B"}}, "a=1"},  // only the first Cookie header
  };
  for (const auto& t : table) EXPECT_EQ(GetSessionIdFromCookie(t.headers), t.id);
}

// A request that another site's page started (a link, a form, an image) carries
// no session; one the user started or the client's own pages made does.
TEST(Cookies, CrossSiteRequestsCarryNoSession) {
  const struct {
    const char* fetchSite;
    const char* id;
  } table[] = {
      {nullptr, "ABC"},  // browsers that do not send the header
      {"same-origin", "ABC"}, {"none", "ABC"}, {"cross-site", ""},     {"same-site", ""},
      {"Same-Origin", ""},    {"", ""},        {"same-origin, x", ""},
  };
  for (const auto& t : table) {
    std::vector<CHeader> headers{{"Cookie", "WSID=ABC"}};
    if (t.fetchSite) headers.push_back({"sec-fetch-site", t.fetchSite});
    SCOPED_TRACE(t.fetchSite ? t.fetchSite : "(none)");
    EXPECT_EQ(GetSessionIdFromCookie(headers), t.id);
    EXPECT_EQ(IsCrossSiteRequest(headers), std::string(t.id).empty());
  }
}

TEST(Cookies, HostHeaderAndIPv4) {
  EXPECT_EQ(GetHostHeader({{"Host", "cam.example:8080"}}), "cam.example");
  EXPECT_EQ(GetHostHeader({{"X", "y"}, {"host", "10.0.0.1:80"}, {"Host", "other"}}), "10.0.0.1");
  EXPECT_EQ(GetHostHeader({{"Host", "cam.example"}}), "cam.example");
  EXPECT_EQ(GetHostHeader({{"Host", "a b:c"}}), "a b");
  EXPECT_EQ(GetHostHeader({}), "");

  for (const char* yes : {"1.2.3.4", "192.168.100.200", "999.1.1.1", "0.0.0.0"})
    EXPECT_TRUE(IsIPv4Literal(yes)) << yes;
  for (const char* no : {"", "1.2.3", "1.2.3.4.5", "1234.1.1.1", " 1.2.3.4", "1.2.3.4 ", "a.b.c.d",
                         "cam.example", "1.2.3.4:80", "1..2.3"}) {
    EXPECT_FALSE(IsIPv4Literal(no)) << no;
  }
}

}  // namespace
}  // namespace httpd
