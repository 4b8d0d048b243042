/*
 * Converts between wide text and the system's 8-bit code page for report lines, and writes
 * addresses as fixed-width lower-case hexadecimal.
 */
#include "support/crash/report_text.h"

std::string ToReportText(const std::wstring& text) {
  if (text.empty()) return {};
  // The first call only measures; the length is passed explicitly, so no terminator is counted or
  // written.
  const int size = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string result(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &result[0], size,
                        nullptr, nullptr);
  return result;
}

std::wstring FromReportText(const char* text) {
  if (!text || !*text) return {};
  // With -1 the size includes the terminator, so 1 means empty text and the resize below drops it.
  const int size = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (size <= 1) return {};
  std::wstring result(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text, -1, &result[0], size);
  result.resize(static_cast<size_t>(size - 1));
  return result;
}

CAddressText::CAddressText(ULONG_PTR value) noexcept {
  static const char kDigits[] = "0123456789abcdef";
  constexpr int kDigitCount = 2 * sizeof(ULONG_PTR);
  // Digits fill from the right, four bits each: 0x1a2b on win32 gives 00001a2b.
  for (int i = kDigitCount - 1; i >= 0; --i) {
    m_text[i] = kDigits[value & 0xF];
    value >>= 4;
  }
  m_text[kDigitCount] = '\0';
}
