/*
 * Tests how an integration account is built from a source of three callbacks (a line, a computer
 * name, a key): the user is one fixed identifier and the password depends on the line's first
 * field, the computer name and the key. A line without two fields yields no account and leaves
 * both outputs as they were. With nothing set, the settings readers give an empty user, the
 * built-in key and a non-empty computer name.
 */
#include "mod_marvik/integration_account.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using mod_marvik::CIntegrationAccountSource;
using mod_marvik::GetIntegrationAccount;

// Each lambda captures its value by copy, so the source stays valid after the arguments go; the
// default key is the built-in one that the settings test expects.
CIntegrationAccountSource Source(std::wstring line, std::wstring computer,
                                 std::string key = "Mv4#Qz8!tRk") {
  return {[line] { return line; }, [computer] { return computer; }, [key] { return key; }};
}

// Expected passwords computed apart from this code (MD5, RC4 and base64 of a
// general-purpose library over the same inputs).
TEST(IntegrationAccount, KnownAnswers) {
  // The first three cases share one password although their lines differ after the first field,
  // and the third wraps "a" in blanks, so only the trimmed first field counts.
  struct Case {
    std::wstring line, computer;
    std::string key;
    std::wstring password;
  } cases[] = {
      {L"a,b", L"MIROVANE-HOST", "Mv4#Qz8!tRk", L"g7TaQldgAD+QgMMs4pwnHQ"},
      {L"a,x", L"MIROVANE-HOST", "Mv4#Qz8!tRk", L"g7TaQldgAD+QgMMs4pwnHQ"},
      {L"  a ,\"quoted\", more", L"MIROVANE-HOST", "Mv4#Qz8!tRk", L"g7TaQldgAD+QgMMs4pwnHQ"},
      {L"a,b", L"OTHER-PC", "Mv4#Qz8!tRk", L"e2MGHbLOMkgOgPOLMYjpZg"},
      {L"K\u00e5re \u00fc,b", L"MIROVANE-HOST", "Mv4#Qz8!tRk", L"nE0dHUtCi6FQQbFSZx47HQ"},
      {L"a,b", L"MIROVANE-HOST", "another-key", L"ub5f7vFv7kOCQIsOQ3qQUw"},
  };
  for (const Case& c : cases) {
    std::wstring user, password;
    ASSERT_TRUE(GetIntegrationAccount(user, password, Source(c.line, c.computer, c.key)));
    EXPECT_EQ(user, L"{5B1E7C2A-93D4-4F6B-A2C8-1E0D9F3B7A64}");
    EXPECT_EQ(password, c.password);
    // Sixteen digest bytes in base64 take 22 characters plus two '=' signs; the alphabet check
    // below shows the padding is left off.
    EXPECT_EQ(password.size(), 22u);
    EXPECT_EQ(password.find_first_not_of(
                  L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
              std::wstring::npos);
  }
}

TEST(IntegrationAccount, NoAccountWithoutTwoFields) {
  // In turn: empty, one field, blanks only, and a quote never closed that takes the comma into the
  // first field.
  for (const wchar_t* line : {L"", L"a", L"   ", L"\"unclosed,b"}) {
    std::wstring user = L"keep", password = L"keep";
    EXPECT_FALSE(GetIntegrationAccount(user, password, Source(line, L"HOST"))) << line;
    EXPECT_EQ(user, L"keep");
    EXPECT_EQ(password, L"keep");
  }
}

TEST(IntegrationAccount, MissingSettingsUseTheBuiltInKey) {
  // Nothing is set in a fresh prefix: no "Integration User", the default key.
  EXPECT_EQ(mod_marvik::ReadIntegrationUser(), L"");
  EXPECT_EQ(mod_marvik::ReadIntegrationKey(), "Mv4#Qz8!tRk");
  EXPECT_FALSE(mod_marvik::ReadComputerName().empty());
}

}  // namespace
