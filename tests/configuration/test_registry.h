/*
 * Two helpers for registry tests under HKEY_LOCAL_MACHINE. CScratchKey creates a key unique to
 * this process and instance, and deletes that key with all its subkeys and values on destruction.
 * CProgramValue takes a snapshot of one value of configuration::kProgramRegistryKey at
 * construction: its type and bytes, or the fact that it is absent. It then lets the test overwrite
 * or delete the value, and on destruction writes the snapshot back or deletes the value.
 */
#pragma once
// Registry values for tests: a scratch key of its own, and one value of the
// program's key put back as it was.
#include <windows.h>

#include <string>
#include <vector>

#include "configuration/registry_reader.h"

// HKLM\SOFTWARE\Dovecrest\Belvora\Mirovane Tests\<n>, removed with its values.
class CScratchKey {
 public:
  CScratchKey() {
    static unsigned counter = 0;
    m_SubKey = L"SOFTWARE\\Dovecrest\\Belvora\\Mirovane Tests\\" +
               std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, m_SubKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &m_Key, nullptr);
  }
  ~CScratchKey() {
    RegCloseKey(m_Key);
    // The handle is closed first, then RegDeleteTreeW removes the key and everything under it.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_SubKey.c_str());
  }
  CScratchKey(const CScratchKey&) = delete;
  CScratchKey& operator=(const CScratchKey&) = delete;

  const std::wstring& SubKey() const { return m_SubKey; }
  bool Set(const std::wstring& name, DWORD type, const void* data, DWORD size) const {
    return RegSetValueExW(m_Key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size) ==
           ERROR_SUCCESS;
  }
  // Bytes of text, with or without its terminating NUL.
  bool SetText(const std::wstring& name, DWORD type, const std::wstring& text,
               bool withNul = true) const {
    // The size is in bytes. For L"ab" it is (2 + 1) * 2 = 6 with the NUL and 4 without, so a test
    // can store a string that lacks its terminator.
    return Set(name, type, text.c_str(),
               static_cast<DWORD>((text.size() + (withNul ? 1 : 0)) * sizeof(wchar_t)));
  }

 private:
  std::wstring m_SubKey;
  HKEY m_Key = nullptr;
};

// Sets (or removes) one value of the program's key and restores it afterwards.
class CProgramValue {
 public:
  explicit CProgramValue(std::wstring name) : m_Name(std::move(name)) {
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, configuration::kProgramRegistryKey, 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &m_Key, nullptr);
    // The first query passes no buffer, so it only reports the type and the size in bytes. The
    // second query fills m_Saved, which now has exactly that size.
    DWORD size = 0;
    m_Existed =
        RegQueryValueExW(m_Key, m_Name.c_str(), nullptr, &m_Type, nullptr, &size) == ERROR_SUCCESS;
    m_Saved.resize(size);
    if (m_Existed) RegQueryValueExW(m_Key, m_Name.c_str(), nullptr, &m_Type, m_Saved.data(), &size);
  }
  ~CProgramValue() {
    // The saved type and bytes go back as they were, so a value that was not REG_SZ returns
    // unchanged even after Set wrote REG_SZ.
    if (m_Existed)
      RegSetValueExW(m_Key, m_Name.c_str(), 0, m_Type, m_Saved.data(),
                     static_cast<DWORD>(m_Saved.size()));
    else
      RegDeleteValueW(m_Key, m_Name.c_str());
    RegCloseKey(m_Key);
  }
  CProgramValue(const CProgramValue&) = delete;
  CProgramValue& operator=(const CProgramValue&) = delete;

  void Set(const std::wstring& text) const {
    // Writes REG_SZ, with the terminating NUL counted in the byte size.
    RegSetValueExW(m_Key, m_Name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  void Remove() const { RegDeleteValueW(m_Key, m_Name.c_str()); }

 private:
  std::wstring m_Name;
  HKEY m_Key = nullptr;
  bool m_Existed = false;
  DWORD m_Type = REG_NONE;
  std::vector<BYTE> m_Saved;
};
