// File and product versions as 64-bit numbers (major << 48 | minor << 32 |
// build << 16 | revision) and as text; a module's file path.
#pragma once

#include <windows.h>

#include <string>

namespace ATL {

// The versions of the file's version resource; 0 when it has none or on failure.
ULONGLONG GetFileVersionNumber(const wchar_t* path);
ULONGLONG GetProductVersionNumber(const wchar_t* path);

// The four parts, from the most significant, each as an int, formatted with
// format (which contains "%d.%d.%d.%d"); at most 63 characters, cut there.
// Version 0 gives the empty text; a null format throws CAtlException(E_INVALIDARG).
std::wstring FormatVersion(ULONGLONG version, const wchar_t* format);

// The module's full file name (null: the executable); empty on failure.
std::wstring GetModuleFilePath(HMODULE module);

}  // namespace ATL
