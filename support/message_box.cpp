/*
 * Shows a standard error message box, with a timed variant that closes itself. DoModal installs
 * its own WH_CALLWNDPROC hook and parks the object in a thread-local slot. The hook catches the
 * first #32770 dialog's WM_INITDIALOG, and Attach subclasses that dialog through a window
 * property. WindowProc then routes each message to the object's ProcessWindowMessage until
 * WM_NCDESTROY undoes the subclassing. The timed box counts down in its caption on a timer and
 * ends the modal loop with a quit message, which ShowTimedErrorBox removes afterwards.
 */
#include "support/message_box.h"

#include <cwchar>
#include <string>

#include "atl/module.h"
#include "support/format_string.h"

namespace ATL {
namespace _MessageBoxHelper {
namespace {

constexpr wchar_t kObjectProperty[] = L"Mirovane.MessageBox";
constexpr UINT_PTR kCountdownTimer = 1;
constexpr UINT kCountdownCaption = 57216;  // "%s (closing in %d seconds)"

// The box waiting for its dialog on this thread.
thread_local CMessageBoxBase* t_pending = nullptr;

std::wstring ResolveText(const wchar_t* text) {
  if (!text) return std::wstring();
  // Pointer values that pass IS_INTRESOURCE are read as string resource ids.
  if (IS_INTRESOURCE(text))
    return LoadResourceText(static_cast<UINT>(reinterpret_cast<UINT_PTR>(text)));
  return text;
}

// The caption before its first '(' and the blank in front of it.
std::wstring CaptionBeforeParenthesis(const std::wstring& caption) {
  const std::size_t open = caption.find(L'(');
  if (open == std::wstring::npos) return caption;
  // "Report (closing in 5 seconds)" gives "Report", since open - 1 drops the blank; a caption
  // starting with '(' gives the empty text.
  return open == 0 ? std::wstring() : caption.substr(0, open - 1);
}

}  // namespace

int CMessageBoxBase::DoModal(HWND owner, const wchar_t* text, const wchar_t* caption) {
  // This call's own hook, removed by this call only.
  const HHOOK hook = ::SetWindowsHookExW(WH_CALLWNDPROC, &MessageBoxHookProc,
                                         AtlModule().GetModuleInstance(), ::GetCurrentThreadId());
  // The slot is restored after the box closes. If no hook could be installed, nothing waits in the
  // slot and the box runs without subclassing, so it is neither centred nor timed.
  CMessageBoxBase* const previous = t_pending;
  t_pending = hook ? this : nullptr;
  const std::wstring resolvedText = ResolveText(text);
  const std::wstring resolvedCaption = ResolveText(caption);
  const int result =
      ::MessageBoxW(owner, resolvedText.c_str(), resolvedCaption.c_str(), MB_ICONERROR | MB_OK);
  if (hook) ::UnhookWindowsHookEx(hook);
  t_pending = previous;
  return result;
}

void CMessageBoxBase::Attach(HWND dialog) {
  m_hWnd = dialog;
  ::SetPropW(dialog, kObjectProperty, this);
  m_oldProc = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc)));
}

LRESULT CMessageBoxBase::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::CallWindowProcW(m_oldProc, m_hWnd, message, wParam, lParam);
}

void CMessageBoxBase::CenterWindow() {
  RECT box;
  if (!::GetWindowRect(m_hWnd, &box)) return;
  RECT area;
  const HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
  // The work area is used when there is no owner or when its rectangle cannot be read.
  if (!owner || !::GetWindowRect(owner, &area))
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  const int width = box.right - box.left;
  const int height = box.bottom - box.top;
  // Example: a 1920-wide area at left 0 and a 400-wide box give x = 760.
  const int x = area.left + ((area.right - area.left) - width) / 2;
  const int y = area.top + ((area.bottom - area.top) - height) / 2;
  ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK CMessageBoxBase::WindowProc(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
  auto* self = static_cast<CMessageBoxBase*>(::GetPropW(window, kObjectProperty));
  if (!self) return ::DefWindowProcW(window, message, wParam, lParam);
  const WNDPROC oldProc = self->m_oldProc;
  // The old procedure and the property are restored before the final message is passed on, since
  // the window is gone afterwards. m_hWnd is then cleared so the object no longer holds the dead
  // handle.
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(oldProc));
    ::RemovePropW(window, kObjectProperty);
    const LRESULT result = ::CallWindowProcW(oldProc, window, message, wParam, lParam);
    self->m_hWnd = nullptr;
    self->OnFinalMessage(window);
    return result;
  }
  LRESULT result = 0;
  BOOL handled = FALSE;
  try {
    handled = self->ProcessWindowMessage(window, message, wParam, lParam, result);
  } catch (...) {
    handled = FALSE;  // nothing escapes a window procedure
  }
  // Messages that are not handled, and those whose handler threw, go to the dialog's own
  // procedure.
  return handled ? result : ::CallWindowProcW(oldProc, window, message, wParam, lParam);
}

BOOL CMessageBox::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam,
                                       LRESULT& result) {
  if (message != WM_INITDIALOG) return FALSE;
  // The dialog's own initialisation runs first, so the box has its final size before it is
  // centred.
  result = DefWindowProc(message, wParam, lParam);
  CenterWindow();
  return TRUE;
}

BOOL CTimedMessageBox::ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                            LRESULT& result) {
  switch (message) {
    case WM_INITDIALOG:
      result = DefWindowProc(message, wParam, lParam);
      // The deadline counts from the dialog's appearance, not from the start of DoModal. Clearing
      // m_bTimedOut lets the same object be shown again.
      m_dwDeadline = ::GetTickCount() + m_dwTimeout;
      ::SetTimer(window, kCountdownTimer, m_dwTick, nullptr);
      CenterWindow();
      m_bTimedOut = FALSE;
      return TRUE;
    case WM_TIMER:
      // The dialog's other timers go to its own procedure.
      if (wParam != kCountdownTimer) return FALSE;
      OnTick();
      result = 0;
      return TRUE;
    default:
      return FALSE;
  }
}

void CTimedMessageBox::OnTick() {
  // Signed difference: the tick counter's wrap-around does no harm.
  const LONG remaining = static_cast<LONG>(m_dwDeadline - ::GetTickCount());
  // With a 250 ms tick, the box closes at most one tick after the deadline passes.
  if (remaining < 0) {
    m_bTimedOut = TRUE;
    ::PostQuitMessage(0);  // ends the box's modal loop
    return;
  }
  wchar_t caption[256] = {};
  ::GetWindowTextW(m_hWnd, caption, 256);
  const std::wstring base = CaptionBeforeParenthesis(caption);
  // Rounded to the nearest second: 2600 ms remaining shows 3.
  const std::wstring text = FormatResourceString(kCountdownCaption, base.c_str(),
                                                 static_cast<int>((remaining + 500) / 1000));
  ::SetWindowTextW(m_hWnd, text.c_str());
}

LRESULT CALLBACK MessageBoxHookProc(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION && t_pending) {
    const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
    // The hook sees the message before the dialog procedure does, so the subclassing done here
    // already receives this WM_INITDIALOG.
    if (call->message == WM_INITDIALOG) {
      // Eight characters hold "#32770" with its terminator. Longer names are cut to seven
      // characters and compare unequal.
      wchar_t className[8] = {};
      ::GetClassNameW(call->hwnd, className, 8);
      if (std::wcscmp(className, L"#32770") == 0) OnMessageBoxInitDialog(call->hwnd);
    }
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

void OnMessageBoxInitDialog(HWND window) {
  CMessageBoxBase* const box = t_pending;
  // The slot is cleared first, so only the first message-box dialog after DoModal is attached.
  t_pending = nullptr;
  if (box) box->Attach(window);
}

}  // namespace _MessageBoxHelper

int ShowTimedErrorBox(const wchar_t* text, const wchar_t* caption, DWORD timeoutMs, DWORD tickMs) {
  _MessageBoxHelper::CTimedMessageBox box(timeoutMs, tickMs);
  const int result = box.DoModal(text, caption);
  // The box's own quit message, and any that came while it was open.
  MSG msg;
  // At most 99 quit messages are removed; the loop stops at the first peek that finds none.
  for (int i = 0; i < 99; ++i) {
    if (!::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) break;
  }
  // A box that closed itself reports 0, whatever MessageBoxW returned.
  return box.TimedOut() ? 0 : result;
}

int ShowTimedErrorBox(const wchar_t* text, const wchar_t* caption) {
  return ShowTimedErrorBox(text, caption, 10000, 250);
}

}  // namespace ATL
