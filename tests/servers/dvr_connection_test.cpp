/*
 * Tests ParseDvrConnection's split of host:port:user:password text and the trace it emits for an
 * unreadable port. Also checks the servers' getters and stop before any configuration is loaded.
 */
#include <gtest/gtest.h>

#include "configuration/log_capture.h"
#include "servers/dvr_connection.h"
#include "servers/servers.h"

// Port 0 comes from a missing field, a space on either side of the number, or 4294967377, beyond
// 32 bits; -7 is kept, and colons after the fourth field stay in the password.
TEST(DvrConnection, SplitsAtEveryColonKeepingEmptyFields) {
  struct {
    const char* text;
    const char* host;
    int port;
    const char* user;
    const char* password;
  } const cases[] = {
      {"10.0.0.5:81:admin:secret", "10.0.0.5", 81, "admin", "secret"},
      {"10.0.0.5:81:admin:", "10.0.0.5", 81, "admin", ""},
      {"10.0.0.5", "10.0.0.5", 0, "", ""},
      {"a::b", "a", 0, "b", ""},
      {"10.0.0.5: 81:admin:secret", "10.0.0.5", 0, "admin", "secret"},
      {"h:81 :u:p", "h", 0, "u", "p"},
      {"h:-7:u:p", "h", -7, "u", "p"},
      {"h:4294967377:u:p", "h", 0, "u", "p"},
      {"h:81:u:pa:ss:word", "h", 81, "u", "pa:ss:word"},
      {"", "", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const CDvrConnection parsed = ParseDvrConnection(c.text);
    EXPECT_EQ(c.host, parsed.host);
    EXPECT_EQ(c.port, parsed.port);
    EXPECT_EQ(c.user, parsed.user);
    EXPECT_EQ(c.password, parsed.password);
  }
}

TEST(DvrConnection, UnreadablePortIsTraced) {
  CLogCapture log;
  // Only the unreadable port adds a trace; the well-formed parse that follows leaves the count at
  // one.
  ParseDvrConnection("h:eighty:u:p");
  ASSERT_EQ(1u, log.Traces().size());
  ParseDvrConnection("h:80:u:p");
  EXPECT_EQ(1u, log.Traces().size());
}

TEST(ServersGetters, BeforeAnyConfigurationIsLoaded) {
  // An index of 3 and a negative index both give an empty path before a load.
  EXPECT_STREQ(L"", GetConfigFilePath(3));
  EXPECT_STREQ(L"", GetConfigFilePath(-1));
  // The URL is built once: read before the load, it keeps its empty fields.
  EXPECT_STREQ(L"http://:/", GetWebInterfaceUrl());
  // EXPECT_EQ compares the two pointers here, so this holds only if every call returns the same
  // buffer.
  EXPECT_EQ(GetWebInterfaceUrl(), GetWebInterfaceUrl());
  StopServers();  // without a servers thread: nothing to do
}
