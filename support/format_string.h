// printf-style formatting into new wide strings, in the platform's wide printf
// dialect: "%s" and "%ls" both take a wide text, "%d" a 32-bit int. Pass texts
// as const wchar_t* (c_str()), never as std::wstring.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <string>

namespace ATL {

// A null format throws CAtlException(E_INVALIDARG); a format the run time
// refuses gives the empty text.
std::wstring FormatString(const wchar_t* format, ...);
std::wstring FormatStringV(const wchar_t* format, va_list args);

// String resource id of the current resource module, formatted; a missing
// string gives the empty text.
std::wstring FormatResourceString(UINT id, ...);
std::wstring FormatResourceStringV(UINT id, va_list args);

// The string resource id of the current resource module as it is stored.
std::wstring LoadResourceText(UINT id);

}  // namespace ATL
