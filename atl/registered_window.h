// A window object that answers the registered message "WTL_WM_GETTHIS" with
// its own address, so that code holding only the window handle can reach it.
#pragma once

#include <windows.h>

namespace ATL {

template <class T, class TBase>
class CRegisteredWindowT : public TBase {
 public:
  // The object deletes itself at its window's last message when set.
  BOOL m_bAutoDelete = FALSE;

  CRegisteredWindowT() { GetThisMessage(); }

  static UINT GetThisMessage() { return ::RegisterWindowMessageW(L"WTL_WM_GETTHIS"); }

  BOOL ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId) override {
    try {
      if (TBase::ProcessWindowMessage(hWnd, message, wParam, lParam, result, mapId)) return TRUE;
    } catch (...) {
    }
    if (message >= 0xC000 && message <= 0xFFFF && message == GetThisMessage()) {
      result = reinterpret_cast<LRESULT>(static_cast<T*>(this));
      return TRUE;
    }
    return FALSE;
  }

  void OnFinalMessage(HWND) override {
    if (m_bAutoDelete) delete static_cast<T*>(this);
  }
};

}  // namespace ATL
