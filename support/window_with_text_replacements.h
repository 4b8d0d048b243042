// Dialog mixin: at WM_INITDIALOG it expands the text macros of the dialog's
// title and of every child window's text, before the dialog's own handler runs.
#pragma once

#include <windows.h>

#include <string>

#include "atl/window.h"
#include "support/replacements.h"

namespace ATL {

// Expands the macros of one window's text. An empty text is left alone; any
// other text is set again, so a text with an unclosed macro becomes empty.
void ApplyWindowTextReplacements(HWND hWnd, const CReplacements& map);

template <class T, CReplacements* Map>
class CWindowWithTextReplacementsT {
 public:
  CWindowWithTextReplacementsT() noexcept : m_pReplacements(Map) {}

  // Called by the dialog's own message entry before its map. Acts on
  // WM_INITDIALOG only and reports it as not handled, so the dialog's own
  // WM_INITDIALOG handler runs afterwards on the expanded texts.
  BOOL ProcessWindowMessage(HWND hWnd, UINT message, WPARAM, LPARAM, LRESULT& result,
                            DWORD) noexcept {
    if (message != WM_INITDIALOG) return FALSE;
    try {
      result = ApplyTextReplacements(hWnd);
    } catch (...) {
    }
    return FALSE;
  }

  // The dialog's title, then each child window's text.
  LRESULT ApplyTextReplacements(HWND dialog) {
    ApplyWindowTextReplacements(dialog, *m_pReplacements);
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child && ::IsWindow(child);
         child = ::GetWindow(child, GW_HWNDNEXT))
      ApplyWindowTextReplacements(child, *m_pReplacements);
    return 0;
  }

 protected:
  CReplacements* m_pReplacements;
};

}  // namespace ATL
