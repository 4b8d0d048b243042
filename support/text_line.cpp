/*
 * Extracts one line by skipping that many line feeds from the start of the text.
 */
#include "support/text_line.h"

namespace ATL {

std::wstring GetTextLine(const std::wstring& text, unsigned int line) {
  size_t start = 0;
  for (unsigned int skipped = 0; skipped < line; ++skipped) {
    const size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) return std::wstring();
    start = end + 1;
  }
  const size_t end = text.find(L'\n', start);
  return text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

}  // namespace ATL
