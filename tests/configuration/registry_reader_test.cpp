/*
 * Tests CRegistryReader on a scratch key: which value types read back as text, and how their
 * stored bytes are cut to a string. It also checks the error texts for a wrong type, a zero
 * length, a missing value and a key that cannot be opened.
 */
#include "configuration/registry_reader.h"

#include <gtest/gtest.h>

#include "configuration/cfgmanexception.h"
#include "test_registry.h"

namespace {

using configuration::cfgmanexception;
using configuration::CRegistryReader;

// Returns the text of the cfgmanexception GetValue throws, or "(no error)".
std::string ErrorOf(CRegistryReader& reader, const std::wstring& name) {
  try {
    reader.GetValue(name);
  } catch (const cfgmanexception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(RegistryReader, TextValues) {
  CScratchKey key;
  const DWORD number = 1;
  // The literal adds a final nul, so sizeof covers both strings and the double nul that ends a
  // multi-string.
  const wchar_t multi[] = L"first\0second\0";
  ASSERT_TRUE(key.SetText(L"Plain", REG_SZ, L"C:\\Cfg\\"));
  ASSERT_TRUE(key.SetText(L"Expand", REG_EXPAND_SZ, L"%ProgramFiles%\\X\\"));
  ASSERT_TRUE(key.Set(L"Multi", REG_MULTI_SZ, multi, sizeof multi));
  ASSERT_TRUE(key.SetText(L"NoNul", REG_SZ, L"whole", false));
  // Three bytes are one whole wchar_t and half of a second; the reader keeps only the whole
  // character.
  ASSERT_TRUE(key.Set(L"Odd", REG_SZ, L"ab", 3));  // a half character at the end
  ASSERT_TRUE(key.SetText(L"Empty", REG_SZ, L""));
  ASSERT_TRUE(key.Set(L"Number", REG_DWORD, &number, sizeof number));
  ASSERT_TRUE(key.Set(L"Nothing", REG_SZ, nullptr, 0));
  ASSERT_TRUE(key.Set(L"Binary", REG_BINARY, "xy", 2));

  CRegistryReader reader(key.SubKey());
  EXPECT_EQ(L"C:\\Cfg\\", reader.GetValue(L"Plain"));
  // REG_EXPAND_SZ is returned as stored, with its variable unexpanded.
  EXPECT_EQ(L"%ProgramFiles%\\X\\", reader.GetValue(L"Expand"));
  // A multi-string reads only up to its first nul, giving the first string.
  EXPECT_EQ(L"first", reader.GetValue(L"Multi"));
  EXPECT_EQ(L"whole", reader.GetValue(L"NoNul"));
  EXPECT_EQ(L"a", reader.GetValue(L"Odd"));
  EXPECT_EQ(L"", reader.GetValue(L"Empty"));

  // Only string types are read; DWORD and binary values throw the type error.
  EXPECT_EQ("Error: Registry value type mismatch", ErrorOf(reader, L"Number"));
  EXPECT_EQ("Error: Registry value type mismatch", ErrorOf(reader, L"Binary"));
  // A zero-byte REG_SZ throws, while the value written by SetText with an empty text reads back as
  // an empty string.
  EXPECT_EQ("Error: invalid Registry value's length", ErrorOf(reader, L"Nothing"));
  EXPECT_EQ("Error: Failed to retreive Registry value", ErrorOf(reader, L"Missing"));
}

TEST(RegistryReader, MissingKey) {
  try {
    // The constructor opens the key and throws when it cannot, so no reader object is ever made.
    CRegistryReader reader(L"SOFTWARE\\Dovecrest\\Belvora\\Mirovane Tests\\No Such Key");
    FAIL() << "opened a missing key";
  } catch (const cfgmanexception& e) {
    EXPECT_STREQ("Error: Failed to open Registry key", e.what());
  }
}

}  // namespace
