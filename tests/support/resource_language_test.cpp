/*
 * Tests how the resource language and satellite path are chosen from the Locale key under HKCU and
 * HKLM. A DWORD named after this executable beats "Default", and HKCU beats HKLM, even HKLM's
 * executable value. With nothing configured, or while the named installation mutex exists, the
 * user default locale wins. TearDown deletes the three values from both roots but leaves the key.
 */
#include "support/resource_language.h"

#include <gtest/gtest.h>

#include "atl/reg_key.h"

namespace {

constexpr const wchar_t* kLocaleKey = L"SOFTWARE\\Dovecrest\\Belvora\\Locale";
constexpr const wchar_t* kExecutableValue = L"support_tests";  // this executable's base name

TEST(BuildLanguageDllName, UsesTheBaseNameAndTheLowSixteenBits) {
  const HMODULE executable = ::GetModuleHandleW(nullptr);
  // 0x0407 is 1031 in decimal; 0x00010407 keeps only its low 16 bits, so it gives 1031 as well.
  EXPECT_EQ(BuildLanguageDllName(executable, 0x0407), L"support_tests.lang-1031.dll");
  EXPECT_EQ(BuildLanguageDllName(executable, 0x00010407), L"support_tests.lang-1031.dll");
  EXPECT_EQ(BuildLanguageDllName(executable, 0xFFFF), L"support_tests.lang-65535.dll");
}

// Writes Locale values under HKCU and HKLM and removes them again.
class LocaleRegistry : public ::testing::Test {
 protected:
  void TearDown() override {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      ATL::CRegKey key;
      if (key.Open(root, kLocaleKey) != ERROR_SUCCESS) continue;
      key.DeleteValue(kExecutableValue);
      key.DeleteValue(L"Default");
      key.DeleteValue(L"Satellite Path");
    }
  }
  static void SetNumber(HKEY root, const wchar_t* name, DWORD value) {
    ATL::CRegKey key;
    ASSERT_EQ(key.Create(root, kLocaleKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDWORDValue(name, value), ERROR_SUCCESS);
  }
  static void SetText(HKEY root, const wchar_t* name, const wchar_t* value, DWORD type = REG_SZ) {
    ATL::CRegKey key;
    ASSERT_EQ(key.Create(root, kLocaleKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(name, value, type), ERROR_SUCCESS);
  }
  // Asks for the language of this executable's module, the one whose base name is
  // kExecutableValue.
  static LCID Chosen() { return GetResourceLanguageId(::GetModuleHandleW(nullptr)); }
};

TEST_F(LocaleRegistry, ExecutableValueBeatsDefaultAndCurrentUserBeatsMachine) {
  const LCID user = ::ConvertDefaultLocale(LOCALE_USER_DEFAULT);
  EXPECT_EQ(Chosen(), user);  // nothing configured

  SetNumber(HKEY_LOCAL_MACHINE, kExecutableValue, 1040);
  EXPECT_EQ(Chosen(), 1040u);
  SetNumber(HKEY_CURRENT_USER, L"Default", 1036);
  // The HKCU "Default" wins over HKLM's executable value, so HKCU is searched fully before HKLM.
  EXPECT_EQ(Chosen(), 1036u);  // HKCU's "Default" over HKLM's own value
  SetNumber(HKEY_CURRENT_USER, kExecutableValue, 1031);
  EXPECT_EQ(Chosen(), 1031u);

  // A string value under the executable's name is skipped, so the choice falls back to HKCU's
  // "Default" of 1036.
  SetText(HKEY_CURRENT_USER, kExecutableValue, L"1033");  // REG_SZ is ignored
  EXPECT_EQ(Chosen(), 1036u);
  // The full 32 bits are returned, with no masking to 16.
  SetNumber(HKEY_CURRENT_USER, L"Default", 0x00010407);  // used as it is
  EXPECT_EQ(Chosen(), 0x00010407u);
}

TEST_F(LocaleRegistry, TheInstallationMutexMakesTheUserDefaultWin) {
  SetNumber(HKEY_CURRENT_USER, kExecutableValue, 1031);
  ASSERT_EQ(Chosen(), 1031u);
  // The override lasts only while a handle to the named mutex is open; closing it brings 1031
  // back.
  const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, L"Belvora.Installation.Mutex");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(Chosen(), ::ConvertDefaultLocale(LOCALE_USER_DEFAULT));
  ::CloseHandle(mutex);
  EXPECT_EQ(Chosen(), 1031u);
}

TEST_F(LocaleRegistry, SatellitePathFromCurrentUserThenMachine) {
  // With no value in either root, the path is empty.
  EXPECT_EQ(GetSatellitePath(), L"");
  std::wstring path;
  // A missing key returns FALSE and leaves ERROR_FILE_NOT_FOUND as the last error.
  EXPECT_FALSE(QuerySatellitePath(HKEY_CURRENT_USER, L"SOFTWARE\\No Such Key", path));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  SetText(HKEY_LOCAL_MACHINE, L"Satellite Path", L"C:\\machine");
  EXPECT_EQ(GetSatellitePath(), L"C:\\machine");
  SetText(HKEY_CURRENT_USER, L"Satellite Path", L"%ProgramFiles%\\user", REG_EXPAND_SZ);
  // HKCU's value replaces HKLM's, and REG_EXPAND_SZ data is returned as stored.
  EXPECT_EQ(GetSatellitePath(), L"%ProgramFiles%\\user");  // not expanded
}

}  // namespace
