#include "support/format_string.h"

#include <stdio.h>

#include "atl/hresult.h"
#include "atl/module.h"

namespace ATL {

std::wstring FormatString(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  try {
    std::wstring text = FormatStringV(format, args);
    va_end(args);
    return text;
  } catch (...) {
    va_end(args);
    throw;
  }
}

std::wstring FormatStringV(const wchar_t* format, va_list args) {
  if (!format) AtlThrow(E_INVALIDARG);
  // The run time's own functions: they speak the platform dialect, where the
  // standard swprintf of this tool chain would read "%s" as a narrow text.
  va_list measure;
  va_copy(measure, args);
  const int length = ::_vscwprintf(format, measure);
  va_end(measure);
  if (length <= 0) return std::wstring();
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int written = ::_vsnwprintf(&text[0], text.size(), format, args);
  if (written < 0) return std::wstring();
  text.resize(static_cast<size_t>(written));
  return text;
}

std::wstring LoadResourceText(UINT id) {
  const wchar_t* stored = nullptr;
  // With a length of 0 the loader hands out the resource itself (not terminated).
  const int length =
      ::LoadStringW(AtlModule().GetResourceInstance(), id, reinterpret_cast<LPWSTR>(&stored), 0);
  if (length <= 0 || !stored) return std::wstring();
  return std::wstring(stored, static_cast<size_t>(length));
}

std::wstring FormatResourceString(UINT id, ...) {
  va_list args;
  va_start(args, id);
  try {
    std::wstring text = FormatResourceStringV(id, args);
    va_end(args);
    return text;
  } catch (...) {
    va_end(args);
    throw;
  }
}

std::wstring FormatResourceStringV(UINT id, va_list args) {
  const std::wstring format = LoadResourceText(id);
  if (format.empty()) return std::wstring();
  return FormatStringV(format.c_str(), args);
}

}  // namespace ATL
