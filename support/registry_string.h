// Reading one registry string value.
#pragma once

#include <windows.h>

#include <string>

namespace ATL {

// The text of a REG_SZ or REG_EXPAND_SZ value (not expanded) into value; a value
// of size 0 gives the empty text. On failure FALSE, with the low 16 bits of the
// error as the thread's last error: another type or data that does not end with
// its terminator is ERROR_INVALID_DATA, a missing value ERROR_FILE_NOT_FOUND.
BOOL QueryRegistryString(HKEY key, const wchar_t* name, std::wstring& value);

}  // namespace ATL
