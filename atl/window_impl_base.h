// The part of every window object that the platform calls: it finds the C++
// object of a window (a window property), keeps the message being handled,
// runs the object's message map inside a catch-all and passes what the map
// leaves to the window's previous procedure, the class's default procedure or
// the dialog manager. No exception leaves a window or dialog procedure.
//
// Objects and windows: a window is attached by Create, SubclassWindow or a
// modal dialog; at WM_NCDESTROY the object is detached (the subclassed
// procedure restored) and OnFinalMessage runs. An object destroyed while its
// window lives gives the window its previous procedure back.
// Everything here runs on the thread that owns the window.
#pragma once

#include <windows.h>

#include "atl/message_map.h"

namespace ATL {

// The window class that Create registers. With superClassName, the class is a
// copy of that class (a static control, say) whose messages reach the object
// first and then the copied class's procedure.
struct CWndClassInfo {
  const wchar_t* className;
  const wchar_t* superClassName;
  UINT style;
  int backgroundColor;  // a COLOR_ index; ignored for a superclass
  const wchar_t* cursor;
};

class CWindowImplBase : public CMessageMap {
 public:
  CWindowImplBase(const CWindowImplBase&) = delete;
  CWindowImplBase& operator=(const CWindowImplBase&) = delete;
  virtual ~CWindowImplBase();
  virtual WNDPROC GetWindowProc() { return &WindowProc; }
  // The last message a window gets (WM_NCDESTROY) has been handled and the
  // object detached; the object may delete itself here.
  virtual void OnFinalMessage(HWND) {}

  // The message being handled now (null outside a handler).
  const MSG* GetCurrentMessage() const noexcept { return m_pCurrentMsg; }
  // Default processing: the previous (subclassed or copied class's) procedure,
  // else DefWindowProc; for a dialog 0, which lets the dialog manager act.
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) noexcept;
  LRESULT DefWindowProc() noexcept;

  // Installs this object's procedure in an existing window; FALSE when the
  // object already has a window, the handle is no window or it has an object.
  BOOL SubclassWindow(HWND hWnd) noexcept;
  // Gives the window its previous procedure back; null when that is not
  // possible (someone subclassed it after us) or there is no window.
  HWND UnsubclassWindow() noexcept;

  static CWindowImplBase* FromHandle(HWND hWnd) noexcept;

 protected:
  explicit CWindowImplBase(HWND& handle) noexcept : m_handle(handle) {}

  HWND CreateWindowHandle(const CWndClassInfo& info, HWND parent, const RECT* rect,
                          const wchar_t* name, DWORD style, DWORD exStyle, UINT_PTR idOrMenu,
                          void* param) noexcept;
  INT_PTR DoModalDialog(HINSTANCE instance, const wchar_t* templateName, HWND owner,
                        LPARAM param) noexcept;

 private:
  static LRESULT CALLBACK StartWindowProc(HWND, UINT, WPARAM, LPARAM);
  static LRESULT CALLBACK WindowProc(HWND, UINT, WPARAM, LPARAM);
  static INT_PTR CALLBACK StartDialogProc(HWND, UINT, WPARAM, LPARAM);
  static INT_PTR CALLBACK DialogProc(HWND, UINT, WPARAM, LPARAM);

  BOOL Attach(HWND hWnd) noexcept;
  // Runs the map with the message recorded as current; exceptions count as
  // not handled.
  BOOL Process(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) noexcept;
  void Final(HWND hWnd) noexcept;

  HWND& m_handle;
  WNDPROC m_superProc = nullptr;  // null: DefWindowProcW
  bool m_dialog = false;
  bool m_subclassed = false;
  const MSG* m_pCurrentMsg = nullptr;
};

}  // namespace ATL
