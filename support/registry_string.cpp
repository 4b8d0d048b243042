/*
 * Reads a string value in two queries: first its size in bytes, then the data into a buffer of
 * whole wide characters. Values of another type, or without a closing terminator, are rejected.
 */
#include "support/registry_string.h"

#include <vector>

namespace ATL {
namespace {

// Only the low 16 bits of the registry error become the last error.
BOOL Fail(LONG error) {
  ::SetLastError(static_cast<DWORD>(error) & 0xFFFF);
  return FALSE;
}

}  // namespace

BOOL QueryRegistryString(HKEY key, const wchar_t* name, std::wstring& value) {
  DWORD size = 0;
  LONG error = ::RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size);
  if (error != ERROR_SUCCESS) return Fail(error);
  if (size == 0) {
    value.clear();
    return TRUE;
  }
  // Rounded up to whole characters: 7 bytes give 4 characters.
  std::vector<wchar_t> data((size + sizeof(wchar_t) - 1) / sizeof(wchar_t));
  DWORD type = REG_NONE;
  error =
      ::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  if (error != ERROR_SUCCESS) return Fail(error);
  if (type != REG_SZ && type != REG_EXPAND_SZ) return Fail(ERROR_INVALID_DATA);
  const size_t chars = size / sizeof(wchar_t);
  if (size % sizeof(wchar_t) != 0 || chars == 0 || data[chars - 1] != L'\0')
    return Fail(ERROR_INVALID_DATA);
  // For data "a\0b\0", value becomes "a".
  value.assign(data.data());  // up to the first terminator
  return TRUE;
}

}  // namespace ATL
