/*
 * Converts wide text to the ANSI code page by calling WideCharToMultiByte twice: once to learn the
 * byte count, then again to fill a string of exactly that size. The pointer overload first
 * measures null-terminated text. Null, empty or unconvertible text gives an empty string.
 */
#include "configuration/ansi_text.h"

#include <windows.h>

namespace configuration {

namespace {

std::string Convert(const wchar_t* text, int length) {
  // Because the length is passed explicitly, no terminator is converted and the result ends
  // without an embedded null.
  if (length <= 0) return std::string();
  const int size = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string result(static_cast<std::string::size_type>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, length, &result[0], size, nullptr, nullptr);
  return result;
}

}  // namespace

std::string WideToAnsi(const std::wstring& text) {
  return Convert(text.data(), static_cast<int>(text.size()));
}

std::string WideToAnsi(const wchar_t* text) {
  return text ? Convert(text, static_cast<int>(std::wstring::traits_type::length(text)))
              : std::string();
}

}  // namespace configuration
