// Window objects: CWindowImpl creates a window of its own class (or of a copy
// of a platform class) or takes over an existing one; CDialogImpl shows a modal
// dialog from a dialog resource of the resource module. Both route messages
// through the class's ProcessWindowMessage (a table, see message_map.h).
#pragma once

#include <windows.h>

#include "atl/module.h"
#include "atl/window.h"
#include "atl/window_impl_base.h"

namespace ATL {

template <DWORD Style = 0, DWORD ExStyle = 0>
class CWinTraits {
 public:
  static DWORD GetWndStyle(DWORD style) { return style ? style : Style; }
  static DWORD GetWndExStyle(DWORD exStyle) { return exStyle ? exStyle : ExStyle; }
};

using CNullTraits = CWinTraits<0, 0>;
using CControlWinTraits =
    CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0>;  // 0x56000000

// The handle type (CWindow or a control wrapper over it) with the object part.
template <class TBase = CWindow>
class CWindowImplRoot : public TBase, public CWindowImplBase {
 public:
  CWindowImplRoot() : CWindowImplBase(TBase::m_hWnd) {}
  using TBase::m_hWnd;
};

template <class T, class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImpl : public CWindowImplRoot<TBase> {
 public:
  // A class may declare its own; this one is a plain window class.
  static const CWndClassInfo& GetWndClassInfo() {
    static const CWndClassInfo info{L"Mirovane.Window", nullptr,
                                    CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_WINDOW, IDC_ARROW};
    return info;
  }

  // rect null: the default position and size.
  HWND Create(HWND parent, const RECT* rect = nullptr, const wchar_t* name = nullptr,
              DWORD style = 0, DWORD exStyle = 0, UINT_PTR idOrMenu = 0, void* param = nullptr) {
    return this->CreateWindowHandle(T::GetWndClassInfo(), parent, rect, name,
                                    TWinTraits::GetWndStyle(style),
                                    TWinTraits::GetWndExStyle(exStyle), idOrMenu, param);
  }
};

// T names its dialog resource as the constant T::IDD.
template <class T, class TBase = CWindow>
class CDialogImpl : public CWindowImplRoot<TBase> {
 public:
  // Shows the dialog modally; returns the value given to EndDialog, -1 when
  // the dialog could not be created.
  INT_PTR DoModal(HWND owner = ::GetActiveWindow(), LPARAM param = 0) {
    return this->DoModalDialog(AtlModule().GetResourceInstance(), MAKEINTRESOURCEW(T::IDD), owner,
                               param);
  }
  BOOL EndDialog(int result) { return ::EndDialog(this->m_hWnd, result); }
};

}  // namespace ATL
