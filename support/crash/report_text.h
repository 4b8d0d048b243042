// Conversions and number texts for the 8-bit report lines.
#pragma once

#include <windows.h>

#include <string>

// A wide text in the system's 8-bit code page.
std::string ToReportText(const std::wstring& text);
std::wstring FromReportText(const char* text);

// An address at the build's full width: 16 hexadecimal digits on win64, 8 on
// win32, lower case and without "0x".
class CAddressText {
 public:
  explicit CAddressText(ULONG_PTR value) noexcept;
  const char* c_str() const noexcept { return m_text; }

 private:
  char m_text[2 * sizeof(ULONG_PTR) + 1];
};
