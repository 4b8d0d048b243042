/*
 * Checks how MakeConnectionPlan turns host, port, user, password and an integration account source
 * into the connection text, the address, whether a user is set, and the user and password texts.
 * The cases cover local host spellings, empty users and odd ports. They also cover UTF-8 against
 * ANSI input and the switch to the integration account on local host.
 */
#include <gtest/gtest.h>

#include "mod_marvik/mk_client.h"

namespace {

using mod_marvik::CIntegrationAccountSource;
using mod_marvik::MakeConnectionPlan;

// The source's three callbacks return the given line, the wide text "HOST" and a fixed narrow
// string.
CIntegrationAccountSource Integration(std::wstring line) {
  return {[line] { return line; }, [] { return std::wstring(L"HOST"); },
          [] { return std::string("Mv4#Qz8!tRk"); }};
}

TEST(ConnectionPlan, TextAddressAndCredentials) {
  struct Case {
    const char *host, *user, *password;
    int port;
    std::wstring integrationLine;
    const wchar_t *text, *address;
    bool setUser;
    const wchar_t *expectUser, *expectPassword;
  } cases[] = {
      {"LOCALHOST", "u", "secret", 5000, L"", L"u@LOCALHOST:5000", L"LOCALHOST", true, L"u",
       L"secret"},
      {"127.0.0.1", "u", "p", 5000, L"", L"u@127.0.0.1:5000", L"127.0.0.1", true, L"u", L"p"},
      {"h", "", "p", 5000, L"", L"h:5000", L"h:5000", true, L"", L"p"},
      {"localhost", "", "p", 5000, L"", L"localhost:5000", L"localhost", false, L"", L""},
      {"LocalHost", "", "p", 5000, L"a", L"LocalHost:5000", L"LocalHost", false, L"", L""},
      {"h", "u", "p", 0, L"", L"u@h:0", L"h:0", true, L"u", L"p"},
      {"h", "u", "", -1, L"", L"u@h:-1", L"h:-1", true, L"u", L""},
  };
  for (const Case &c : cases) {
    mod_marvik::CConnectionPlan plan =
        MakeConnectionPlan(c.host, c.port, c.user, c.password, Integration(c.integrationLine));
    SCOPED_TRACE(c.text);
    EXPECT_EQ(plan.ConnectionText, c.text);
    EXPECT_EQ(plan.Address, c.address);
    EXPECT_EQ(plan.SetUser, c.setUser);
    EXPECT_EQ(plan.User, c.expectUser);
    EXPECT_EQ(plan.Password, c.expectPassword);
  }
}

// The browser's settings store UTF-8; a file written by hand holds the ANSI code page.
TEST(ConnectionPlan, TextsAreUtf8WhereTheyAreUtf8ElseAnsi) {
  const CIntegrationAccountSource none = Integration(L"");
  mod_marvik::CConnectionPlan plan =
      MakeConnectionPlan("h\xc3\xb6st", 81, "Zo\xc3\xab", "p\xc3\xa4ss \xe2\x82\xac", none);
  EXPECT_EQ(plan.ConnectionText, L"Zo\x00eb@h\x00f6st:81");
  EXPECT_EQ(plan.User, L"Zo\x00eb");
  EXPECT_EQ(plan.Password, L"p\x00e4ss \x20ac");

  // These bytes are not valid UTF-8, so they are expected to go through the ANSI code page, as
  // AnsiToWide converts them.
  plan = MakeConnectionPlan("localhost", 81, "Zo\xeb", "p\xe4ss", none);
  EXPECT_EQ(plan.User, mod_marvik::AnsiToWide("Zo\xeb"));
  EXPECT_EQ(plan.Password, mod_marvik::AnsiToWide("p\xe4ss"));
}

// With integration line "a,b", local host and no user, the plan sets the integration account's
// fixed user and a 22-character password instead of the given one.
TEST(ConnectionPlan, LocalHostWithoutUserTakesTheIntegrationAccount) {
  mod_marvik::CConnectionPlan plan =
      MakeConnectionPlan("localhost", 81, "", "ignored", Integration(L"a,b"));
  EXPECT_TRUE(plan.SetUser);
  EXPECT_EQ(plan.User, L"{5B1E7C2A-93D4-4F6B-A2C8-1E0D9F3B7A64}");
  EXPECT_EQ(plan.Password.size(), 22u);
  EXPECT_NE(plan.Password, L"ignored");
}

}  // namespace
