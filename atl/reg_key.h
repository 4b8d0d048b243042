// Owner of one open registry key. Results are Win32 error codes (LONG), as the
// registry functions return them.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

namespace ATL {

class CRegKey {
 public:
  HKEY m_hKey = nullptr;

  CRegKey() noexcept = default;
  explicit CRegKey(HKEY key) noexcept : m_hKey(key) {}
  CRegKey(const CRegKey&) = delete;
  CRegKey& operator=(const CRegKey&) = delete;
  CRegKey(CRegKey&& other) noexcept : m_hKey(std::exchange(other.m_hKey, nullptr)) {}
  CRegKey& operator=(CRegKey&& other) noexcept {
    if (this != &other) Attach(other.Detach());
    return *this;
  }
  ~CRegKey() { Close(); }

  operator HKEY() const noexcept { return m_hKey; }

  LONG Open(HKEY parent, LPCWSTR name, REGSAM access = KEY_READ | KEY_WRITE) noexcept;
  LONG Create(HKEY parent, LPCWSTR name, REGSAM access = KEY_READ | KEY_WRITE,
              DWORD* disposition = nullptr) noexcept;
  LONG Close() noexcept;
  void Attach(HKEY key) noexcept;
  HKEY Detach() noexcept { return std::exchange(m_hKey, nullptr); }

  // The text of a REG_SZ or REG_EXPAND_SZ value (not expanded) up to its first
  // terminator; no data reads as empty. Other types and data without its
  // terminator give ERROR_INVALID_DATA.
  LONG QueryStringValue(LPCWSTR name, std::wstring& value) const;
  LONG QueryDWORDValue(LPCWSTR name, DWORD& value) const noexcept;
  LONG SetStringValue(LPCWSTR name, LPCWSTR value, DWORD type = REG_SZ) noexcept;
  LONG SetDWORDValue(LPCWSTR name, DWORD value) noexcept;
  LONG SetBinaryValue(LPCWSTR name, const void* data, DWORD size) noexcept;
  LONG DeleteValue(LPCWSTR name) noexcept;
  // Removes the subkey with everything below it.
  LONG RecurseDeleteKey(LPCWSTR name) noexcept;
};

}  // namespace ATL
