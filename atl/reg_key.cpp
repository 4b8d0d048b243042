/*
 * Carries out CRegKey's registry calls on the held key. Open and Create take the new key only on
 * success, and Attach closes any key held before. The query methods first ask for the size, check
 * the stored type and size, then read into storage of that size and check again. The set and
 * delete methods pass straight to the registry functions and return their error codes.
 */
#include "atl/reg_key.h"

#include <vector>

namespace ATL {

LONG CRegKey::Open(HKEY parent, LPCWSTR name, REGSAM access) noexcept {
  HKEY key = nullptr;
  const LONG error = ::RegOpenKeyExW(parent, name, 0, access, &key);
  // On failure the key already held stays open and unchanged.
  if (error == ERROR_SUCCESS) Attach(key);
  return error;
}

LONG CRegKey::Create(HKEY parent, LPCWSTR name, REGSAM access, DWORD* disposition) noexcept {
  HKEY key = nullptr;
  const LONG error = ::RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                       nullptr, &key, disposition);
  if (error == ERROR_SUCCESS) Attach(key);
  return error;
}

LONG CRegKey::Close() noexcept {
  // Closing an empty owner succeeds; Detach clears the field before RegCloseKey runs.
  if (!m_hKey) return ERROR_SUCCESS;
  return ::RegCloseKey(Detach());
}

void CRegKey::Attach(HKEY key) noexcept {
  // Attaching the key already held must not close it.
  if (key != m_hKey) {
    Close();
    m_hKey = key;
  }
}

LONG CRegKey::QueryStringValue(LPCWSTR name, std::wstring& value) const {
  // The value may change between the size query and the read: try again then.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    LONG error = ::RegQueryValueExW(m_hKey, name, nullptr, &type, nullptr, &size);
    if (error != ERROR_SUCCESS) return error;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    if (size == 0) {
      value.clear();
      return ERROR_SUCCESS;
    }
    // A byte count is rounded down to characters, with one more added: 6 bytes give 4 zeroed
    // characters, room for a terminator the stored data may lack.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1);
    error = ::RegQueryValueExW(m_hKey, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                               &size);
    // The value grew after the size query; the loop asks again and gives up with ERROR_MORE_DATA
    // after four tries.
    if (error == ERROR_MORE_DATA) continue;
    if (error != ERROR_SUCCESS) return error;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    const DWORD chars = size / sizeof(wchar_t);
    // The data must be whole wide characters ending in a terminator: 10 bytes are 5 characters,
    // and the fifth must be L'\0'. An odd byte count is refused.
    if (size % sizeof(wchar_t) != 0 || chars == 0 || buffer[chars - 1] != L'\0')
      return ERROR_INVALID_DATA;
    // assign stops at the first null, so any text after an embedded terminator is dropped.
    value.assign(buffer.data());
    return ERROR_SUCCESS;
  }
  return ERROR_MORE_DATA;
}

LONG CRegKey::QueryDWORDValue(LPCWSTR name, DWORD& value) const noexcept {
  DWORD type = REG_NONE;
  DWORD data = 0;
  DWORD size = 0;
  LONG error = ::RegQueryValueExW(m_hKey, name, nullptr, &type, nullptr, &size);
  if (error != ERROR_SUCCESS) return error;
  // The size is checked before the read so that a longer value is refused instead of being read
  // into data.
  if (type != REG_DWORD || size != sizeof(data)) return ERROR_INVALID_DATA;
  error = ::RegQueryValueExW(m_hKey, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  if (error != ERROR_SUCCESS) return error;
  // Checked again because the value may change between the two calls.
  if (type != REG_DWORD || size != sizeof(data)) return ERROR_INVALID_DATA;
  value = data;
  return ERROR_SUCCESS;
}

LONG CRegKey::SetStringValue(LPCWSTR name, LPCWSTR value, DWORD type) noexcept {
  if (!value) return ERROR_INVALID_PARAMETER;
  // The size counts the terminator, in bytes: L"abc" gives (3 + 1) * 2 = 8.
  const DWORD size = static_cast<DWORD>((::lstrlenW(value) + 1) * sizeof(wchar_t));
  return ::RegSetValueExW(m_hKey, name, 0, type, reinterpret_cast<const BYTE*>(value), size);
}

LONG CRegKey::SetDWORDValue(LPCWSTR name, DWORD value) noexcept {
  return ::RegSetValueExW(m_hKey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof(value));
}

LONG CRegKey::SetBinaryValue(LPCWSTR name, const void* data, DWORD size) noexcept {
  return ::RegSetValueExW(m_hKey, name, 0, REG_BINARY, static_cast<const BYTE*>(data), size);
}

LONG CRegKey::DeleteValue(LPCWSTR name) noexcept { return ::RegDeleteValueW(m_hKey, name); }

LONG CRegKey::RecurseDeleteKey(LPCWSTR name) noexcept { return ::RegDeleteTreeW(m_hKey, name); }

}  // namespace ATL
