/*
 * Tests ATL::QueryRegistryString and CRegKey's string and DWORD access against a per-process key
 * under HKCU, created in SetUp and deleted with all its values in TearDown. Values are written raw
 * with RegSetValueExW, or through NtSetValueKey when the bytes must be stored without the
 * terminator the Win32 call may add. This lets the reader's handling of malformed string data be
 * checked. Each case checks the returned BOOL, then either the text or the last error.
 */
#include "support/registry_string.h"

#include <gtest/gtest.h>

#include <winternl.h>

#include <string>

#include "atl/reg_key.h"

namespace {

class RegistryString : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the path keeps test processes that run at the same time apart.
    m_path = L"Software\\Mirovane Tests\\" + std::to_wstring(::GetCurrentProcessId());
    ASSERT_EQ(m_key.Create(HKEY_CURRENT_USER, m_path.c_str()), ERROR_SUCCESS);
  }
  void TearDown() override {
    m_key.Close();
    ATL::CRegKey parent;
    // Only this process's subkey is deleted, with everything under it; the parent key stays.
    if (parent.Open(HKEY_CURRENT_USER, L"Software\\Mirovane Tests") == ERROR_SUCCESS)
      parent.RecurseDeleteKey(std::to_wstring(::GetCurrentProcessId()).c_str());
  }
  void SetRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(::RegSetValueExW(m_key, name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
  }

  // Stores the bytes as they are: the registry functions of some systems add a
  // terminator to string data that lacks one.
  void SetUnterminated(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    using SetValue = LONG(NTAPI*)(HANDLE, UNICODE_STRING*, ULONG, ULONG, const void*, ULONG);
    // NtSetValueKey is looked up at run time from ntdll.dll, because it is called here with the
    // string data exactly as given.
    auto setValue = reinterpret_cast<SetValue>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtSetValueKey")));
    ASSERT_NE(setValue, nullptr);
    // UNICODE_STRING lengths count bytes without a terminator: for "odd size", 8 characters give
    // 16.
    UNICODE_STRING valueName{static_cast<USHORT>(::lstrlenW(name) * sizeof(wchar_t)),
                             static_cast<USHORT>(::lstrlenW(name) * sizeof(wchar_t)),
                             const_cast<wchar_t*>(name)};
    // An NTSTATUS of 0 is success.
    ASSERT_EQ(setValue(m_key.m_hKey, &valueName, 0, type, data, size), 0);
  }

  std::wstring m_path;
  ATL::CRegKey m_key;
};

TEST_F(RegistryString, ReadsStringValuesAndRefusesTheRest) {
  const DWORD number = 7;
  // 20 bytes are nine characters plus the terminator.
  SetRaw(L"text", REG_SZ, L"Dovecrest", 20);
  SetRaw(L"empty", REG_SZ, L"", 2);
  // Zero bytes of REG_SZ data must read as an empty string.
  SetRaw(L"no data", REG_SZ, L"", 0);
  // 30 bytes are fourteen characters plus the terminator.
  SetRaw(L"expandable", REG_EXPAND_SZ, L"%SystemRoot%\\x", 30);
  // 8 bytes hold 'a', a terminator, 'b' and a terminator.
  SetRaw(L"two strings", REG_SZ, L"a\0b", 8);
  SetRaw(L"number", REG_DWORD, &number, sizeof(number));
  // 6 bytes are exactly three characters with no terminator.
  SetUnterminated(L"unterminated", REG_SZ, L"abc", 6);
  // 3 bytes are not a whole number of wide characters.
  SetUnterminated(L"odd size", REG_SZ, L"ab", 3);

  const struct {
    const wchar_t* name;
    BOOL result;
    const wchar_t* text;  // on success
    DWORD lastError;      // on failure
  } cases[] = {
      {L"text", TRUE, L"Dovecrest", 0},
      {L"empty", TRUE, L"", 0},
      {L"no data", TRUE, L"", 0},
      {L"expandable", TRUE, L"%SystemRoot%\\x", 0},  // not expanded
      {L"two strings", TRUE, L"a", 0},               // up to the first terminator
      {L"number", FALSE, nullptr, ERROR_INVALID_DATA},
      {L"unterminated", FALSE, nullptr, ERROR_INVALID_DATA},
      {L"odd size", FALSE, nullptr, ERROR_INVALID_DATA},
      {L"missing", FALSE, nullptr, ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring value = L"before";
    ::SetLastError(0);
    EXPECT_EQ(ATL::QueryRegistryString(m_key, c.name, value), c.result);
    if (c.result) {
      EXPECT_EQ(value, c.text);
    } else {
      EXPECT_EQ(::GetLastError(), c.lastError);
    }
  }
}

TEST_F(RegistryString, RegKeyStringAndNumberRoundTrip) {
  ASSERT_EQ(m_key.SetStringValue(L"Configuration Directory", L"C:\\cfg"), ERROR_SUCCESS);
  ASSERT_EQ(m_key.SetDWORDValue(L"Show", 1), ERROR_SUCCESS);
  std::wstring text;
  DWORD number = 0;
  EXPECT_EQ(m_key.QueryStringValue(L"Configuration Directory", text), ERROR_SUCCESS);
  EXPECT_EQ(text, L"C:\\cfg");
  EXPECT_EQ(m_key.QueryDWORDValue(L"Show", number), ERROR_SUCCESS);
  EXPECT_EQ(number, 1u);
  // Reading a value as the wrong type fails with ERROR_INVALID_DATA in both directions.
  EXPECT_EQ(m_key.QueryStringValue(L"Show", text), ERROR_INVALID_DATA);
  EXPECT_EQ(m_key.QueryDWORDValue(L"Configuration Directory", number), ERROR_INVALID_DATA);
}

}  // namespace
