/*
 * Reads one window's text, expands its macros through ExpandReplacements and writes the result
 * back with SetWindowTextW.
 */
#include "support/window_with_text_replacements.h"

namespace ATL {

void ApplyWindowTextReplacements(HWND hWnd, const CReplacements& map) {
  const std::wstring text = CWindow(hWnd).GetWindowText();
  if (text.empty()) return;
  std::wstring expanded;
  ExpandReplacements(map, text.c_str(), &expanded);  // unclosed: stays empty
  ::SetWindowTextW(hWnd, expanded.c_str());
}

}  // namespace ATL
