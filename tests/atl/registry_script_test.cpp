/*
 * Tests the registry script compiler and the registrar's text entry point. Compile turns script
 * text into a word program, a string table, and tables that point dword and binary values at their
 * texts. The tests check the exact words and tables, rejected syntax, and a
 * register-then-unregister round trip under a scratch classes root. They also check that a key
 * whose name is empty, directly or after replacement, fails and leaves the registry unchanged.
 */
#include "atl/registry_script.h"

#include <gtest/gtest.h>

#include "atl/registrar.h"
#include "scratch_registry.h"

namespace {

using ATL::CRegistryScript;
using ATL::ERegistryOpcode;
using ATL::RegistryWord;

TEST(RegistryScript, CompilesKeysValuesAndMarks) {
  CRegistryScript script;
  std::wstring error;
  ASSERT_TRUE(
      script.Compile(L"HKLM { NoRemove 'It''s' = s 'a%%b' { val n = d '5' "
                     L"val bin = b '0aFF' val list = m 'x\\0y' } ForceRemove {GUID} }",
                     error))
      << std::string(error.begin(), error.end());
  // Operands are string indexes. Root 2 is HKLM, Key 1 is It's, Sz 0, 2 is the default value a%%b,
  // Dword 3, 0 is n with dword entry 0, Binary 5, 0 is bin with binary entry 0, and MultiSz 7, 8
  // is list. NoRemove and ForceRemove carry the index of the Key they mark, and a zero word ends
  // the program.
  const std::vector<std::uint32_t> words = {RegistryWord(ERegistryOpcode::Root, 2),
                                            RegistryWord(ERegistryOpcode::NoRemove, 1),
                                            RegistryWord(ERegistryOpcode::Key, 1),
                                            RegistryWord(ERegistryOpcode::Sz, 0, 2),
                                            RegistryWord(ERegistryOpcode::Block),
                                            RegistryWord(ERegistryOpcode::Dword, 3, 0),
                                            RegistryWord(ERegistryOpcode::Binary, 5, 0),
                                            RegistryWord(ERegistryOpcode::MultiSz, 7, 8),
                                            RegistryWord(ERegistryOpcode::EndBlock),
                                            RegistryWord(ERegistryOpcode::ForceRemove, 9),
                                            RegistryWord(ERegistryOpcode::Key, 9),
                                            RegistryWord(ERegistryOpcode::Block),
                                            RegistryWord(ERegistryOpcode::EndBlock),
                                            RegistryWord(ERegistryOpcode::EndBlock),
                                            0};
  EXPECT_EQ(script.Words(), words);
  // Entry 0 is the empty name, the doubled apostrophe is read as one, and a%%b is the only entry
  // marked for expansion.
  const std::pair<std::wstring, bool> strings[] = {
      {L"", false},    {L"It's", false}, {L"a%%b", true},  {L"n", false},     {L"5", false},
      {L"bin", false}, {L"0aFF", false}, {L"list", false}, {L"x\\0y", false}, {L"{GUID}", false}};
  ASSERT_EQ(script.Strings().size(), std::size(strings));
  for (std::size_t i = 0; i < std::size(strings); ++i) {
    EXPECT_EQ(script.Strings()[i].text, strings[i].first) << i;
    EXPECT_EQ(script.Strings()[i].expand, strings[i].second) << i;
  }
  // Dword entry 0 points at string 4, the text 5; binary entry 0 points at string 6, the text
  // 0aFF.
  EXPECT_EQ(script.DwordTexts(), std::vector<std::uint32_t>{4});
  EXPECT_EQ(script.BinaryTexts(), std::vector<std::uint32_t>{6});
}

TEST(RegistryScript, SyntaxErrors) {
  const wchar_t* const bad[] = {
      L"HKXX { }",              // unknown root
      L"HKCR { Key ",           // unclosed block
      L"HKCR { 'Key }",         // unclosed quote
      L"HKCR { Key = q 'x' }",  // unknown value type
      L"HKCR { val = s 'x' }",  // val without a name...
      L"HKCR { = }",            // value without a key
      L"HKCR Key",              // no block after the root
  };
  // Each text must fail to compile and leave a message in error.
  for (const wchar_t* text : bad) {
    CRegistryScript script;
    std::wstring error;
    EXPECT_FALSE(script.Compile(text, error)) << std::string(text, text + wcslen(text));
    EXPECT_FALSE(error.empty());
  }
  // The registrar's text entry point reports a script that does not compile as E_FAIL.
  EXPECT_EQ(ATL::UpdateRegistryFromText(L"HKCR { Key ", TRUE, nullptr), E_FAIL);
}

TEST(RegistryScript, RegistrarRunsATextScriptWithReplacements) {
  // Works under a scratch classes root, whose snapshot is compared at the end.
  testing_registry::CScratchClassesRoot scratch(L"registrar");
  const auto before = testing_registry::Snapshot(scratch.Key());
  const ATL::_ATL_REGMAP_ENTRY replacements[] = {{L"Name", L"Thing"}, {nullptr, nullptr}};
  // %Name% comes from the map given here. %Module_Raw% is not in the map, and the registrar fills
  // it with the executable's path, as the check below shows.
  const wchar_t* text = L"HKCR { NoRemove Base { '%Name%' = s '%Module_Raw%' { val v = d '9' } } }";
  ASSERT_EQ(ATL::UpdateRegistryFromText(text, TRUE, replacements), S_OK);
  DWORD type = 0;
  std::vector<BYTE> bytes;
  ASSERT_TRUE(testing_registry::ReadValue(scratch.Key(), L"Base\\Thing", nullptr, type, bytes));
  wchar_t path[MAX_PATH];
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  EXPECT_STREQ(reinterpret_cast<const wchar_t*>(bytes.data()), path);
  ASSERT_TRUE(testing_registry::ReadValue(scratch.Key(), L"Base\\Thing", L"v", type, bytes));
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));

  // Unregistering removes Thing and its value but keeps the NoRemove key Base, which the test
  // deletes itself before comparing snapshots.
  ASSERT_EQ(ATL::UpdateRegistryFromText(text, FALSE, replacements), S_OK);
  EXPECT_TRUE(testing_registry::KeyExists(scratch.Key(), L"Base"));
  ::RegDeleteKeyW(scratch.Key(), L"Base");
  EXPECT_EQ(testing_registry::Snapshot(scratch.Key()), before);
}

// Keys under a key named by nothing would be the parent itself: unregistering
// the AppID script with an empty module name would empty "AppID" of every program.
TEST(RegistryScript, AKeyNamedByNothingFailsBeforeAnyChange) {
  // Unrelated AppID entries are written first, so any change to them would show in the snapshot.
  testing_registry::CScratchClassesRoot scratch(L"empty key name");
  ::RegSetKeyValueW(scratch.Key(), L"AppID\\{0C4C0E1A-2B8D-4F45-9E0B-6C0D4F3A2B11}", nullptr, REG_SZ,
                    L"other", 12);
  ::RegSetKeyValueW(scratch.Key(), L"AppID\\Other.exe", L"AppID", REG_SZ, L"x", 4);
  const auto before = testing_registry::Snapshot(scratch.Key());
  const wchar_t* appIdScript =
      L"HKCR\r\n{\r\n\tNoRemove AppID\r\n\t{\r\n\t\t'%AppID%' = s '%ServiceName%'\r\n"
      L"\t\t'%ModuleName%'\r\n\t\t{\r\n\t\t\tval AppID = s '%AppID%'\r\n\t\t}\r\n\t}\r\n}\r\n";
  // ModuleName maps to the empty text, so '%ModuleName%' names no key.
  const ATL::_ATL_REGMAP_ENTRY emptyModule[] = {
      {L"AppID", L"{B87400CD-293D-49B8-A1CF-C5AB775FB8D3}"},
      {L"ModuleName", L""},
      {L"ServiceName", L"Belvora Mirovane"},
      {nullptr, nullptr}};
  struct {
    const char* what;
    const wchar_t* script;
  } const cases[] = {
      {"the AppID script with an empty module name", appIdScript},
      {"a quoted empty name", L"HKCR { NoRemove AppID { '' { val v = s 'x' } } }"},
      {"an empty name after a key", L"HKCR { NoRemove AppID { Fine '' } }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both registering and unregistering must fail with E_FAIL and leave the snapshot as it was.
    for (BOOL reg : {TRUE, FALSE}) {
      EXPECT_EQ(ATL::UpdateRegistryFromText(c.script, reg, emptyModule), E_FAIL) << reg;
      EXPECT_EQ(testing_registry::Snapshot(scratch.Key()), before) << reg;
    }
  }

  // The compiler gives '' an entry of its own: entry 0 is no name.
  CRegistryScript script;
  std::wstring error;
  ASSERT_TRUE(script.Compile(L"HKCR { '' }", error));
  ASSERT_GE(script.Words().size(), 2u);
  // The key word points at the empty entry 1, not at entry 0.
  EXPECT_EQ(script.Words()[1], RegistryWord(ERegistryOpcode::Key, 1));
  ASSERT_GE(script.Strings().size(), 2u);
  EXPECT_EQ(script.Strings()[1].text, L"");
}

}  // namespace
