// A borrowed window handle with the calls the program's windows use. It owns
// nothing: copying it copies the handle, and it never destroys the window.
#pragma once

#include <windows.h>

#include <string>

namespace ATL {

class CWindow {
 public:
  HWND m_hWnd = nullptr;

  CWindow(HWND hWnd = nullptr) noexcept : m_hWnd(hWnd) {}
  CWindow& operator=(HWND hWnd) noexcept {
    m_hWnd = hWnd;
    return *this;
  }
  operator HWND() const noexcept { return m_hWnd; }

  void Attach(HWND hWnd) noexcept { m_hWnd = hWnd; }
  HWND Detach() noexcept {
    HWND hWnd = m_hWnd;
    m_hWnd = nullptr;
    return hWnd;
  }

  BOOL IsWindow() const noexcept { return ::IsWindow(m_hWnd); }
  BOOL DestroyWindow() noexcept { return ::DestroyWindow(m_hWnd); }

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const noexcept {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
  }
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const noexcept {
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
  }

  HWND GetParent() const noexcept { return ::GetParent(m_hWnd); }
  HWND GetDlgItem(int id) const noexcept { return ::GetDlgItem(m_hWnd, id); }
  int GetDlgCtrlID() const noexcept { return ::GetDlgCtrlID(m_hWnd); }

  DWORD GetStyle() const noexcept {
    return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE));
  }
  DWORD GetExStyle() const noexcept {
    return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE));
  }
  // Removes then adds style bits; TRUE when the style changed.
  BOOL ModifyStyle(DWORD remove, DWORD add) noexcept {
    const DWORD style = GetStyle();
    const DWORD changed = (style & ~remove) | add;
    if (changed == style) return FALSE;
    ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(changed));
    return TRUE;
  }

  // The whole text; empty for a window without one.
  std::wstring GetWindowText() const {
    const int length = ::GetWindowTextLengthW(m_hWnd);
    if (length <= 0) return std::wstring();
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int copied = ::GetWindowTextW(m_hWnd, &text[0], length + 1);
    text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
    return text;
  }
  BOOL SetWindowText(const wchar_t* text) noexcept { return ::SetWindowTextW(m_hWnd, text); }

  HFONT GetFont() const noexcept { return reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)); }
  void SetFont(HFONT font, BOOL redraw = TRUE) noexcept {
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font), MAKELPARAM(redraw, 0));
  }

  BOOL GetClientRect(RECT* rect) const noexcept { return ::GetClientRect(m_hWnd, rect); }
  BOOL GetWindowRect(RECT* rect) const noexcept { return ::GetWindowRect(m_hWnd, rect); }
  BOOL SetWindowPos(HWND after, int x, int y, int cx, int cy, UINT flags) noexcept {
    return ::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags);
  }
  BOOL Invalidate(BOOL erase = TRUE) noexcept { return ::InvalidateRect(m_hWnd, nullptr, erase); }
  BOOL UpdateWindow() noexcept { return ::UpdateWindow(m_hWnd); }
  BOOL IsWindowEnabled() const noexcept { return ::IsWindowEnabled(m_hWnd); }
  BOOL EnableWindow(BOOL enable = TRUE) noexcept { return ::EnableWindow(m_hWnd, enable); }
  HWND SetFocus() noexcept { return ::SetFocus(m_hWnd); }

  // Centres the window on center (null: its owner, or its parent for a child).
  // Without a visible window to centre on, it is centred on its monitor's work
  // area; it is kept inside that work area.
  BOOL CenterWindow(HWND center = nullptr) noexcept;
};

}  // namespace ATL
