#pragma once
// Texts of the SDK and camera identifiers from requests end at their first NUL,
// as the C texts they are read into do.
#include <cwchar>
#include <string>

#include "atl/bstr.h"

namespace mod_marvik {

// An SDK text up to its first NUL; empty for a null BSTR.
inline std::wstring SdkText(const ATL::CComBSTR& text) { return text.m_str ? text.m_str : L""; }

// The text up to its first NUL.
inline std::wstring CutAtNul(std::wstring text) {
  text.resize(std::wcslen(text.c_str()));
  return text;
}

}  // namespace mod_marvik
