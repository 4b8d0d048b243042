/*
 * Drives modal dialogs in tests from a thread timer. RunModal stores the script and a deadline in
 * thread-local state, starts a 20 ms timer and calls show, whose modal loop then dispatches
 * OnTimer. OnTimer finds the thread's first visible dialog, runs the script once inside that loop,
 * and later ends the dialog if it outlives its deadline. The other helpers pump queued messages,
 * send a synthetic click, capture a window to PNG after forcing a repaint, and read a window's
 * text.
 */
#include "tests/shell/gui_test_support.h"

#include <cstring>
#include <vector>

#include "tests/shell/screen_capture.h"

namespace testing_gui {
namespace {

// Thread-local, so each thread's RunModal has its own script, dialog and deadline. The script
// pointer refers to RunModal's argument and is valid only during that call.
thread_local const std::function<void(HWND)>* t_script = nullptr;
thread_local HWND t_dialog = nullptr;
thread_local DWORD t_deadline = 0;

constexpr INT_PTR kLeftOpen = -2;

// EnumThreadWindows callback: stops at the first visible window of the standard dialog class and
// writes it through found. Returning FALSE ends the enumeration.
BOOL CALLBACK FindDialog(HWND window, LPARAM found) {
  wchar_t name[16] = {};
  ::GetClassNameW(window, name, 16);
  if (::IsWindowVisible(window) && std::wcscmp(name, L"#32770") == 0) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

// The unsigned difference cast to signed stays right across a tick rollover. For example, deadline
// 0xFFFFFF00 and now 0x00000010 give +0x110, so the deadline has passed.
bool Expired() { return static_cast<LONG>(::GetTickCount() - t_deadline) > 0; }

// Runs the script once the dialog shows; a dialog that is still open 10 s
// after its script (or that never shows within 30 s) is ended.
void CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
  if (t_dialog) {
    if (!::IsWindow(t_dialog)) {
      ::KillTimer(nullptr, id);
    } else if (Expired()) {
      ::KillTimer(nullptr, id);
      ::EndDialog(t_dialog, kLeftOpen);
    }
    return;
  }
  HWND dialog = nullptr;
  ::EnumThreadWindows(::GetCurrentThreadId(), &FindDialog, reinterpret_cast<LPARAM>(&dialog));
  if (!dialog) {
    if (Expired()) ::KillTimer(nullptr, id);
    return;
  }
  t_dialog = dialog;
  const std::function<void(HWND)>* script = t_script;
  // Cleared before the call, so the script runs only once even if it pumps messages and the timer
  // fires again inside it.
  t_script = nullptr;
  if (script) (*script)(dialog);
  // From here the first branch watches the dialog, giving it 10 s after its script.
  t_deadline = ::GetTickCount() + 10000;
}

}  // namespace

INT_PTR RunModal(const std::function<INT_PTR()>& show,
                 const std::function<void(HWND dialog)>& script) {
  t_script = &script;
  t_dialog = nullptr;
  t_deadline = ::GetTickCount() + 30000;
  // A thread timer with no window and with a callback is dispatched by any message loop on this
  // thread, the dialog's own loop included.
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, &OnTimer);
  const INT_PTR result = show();
  ::KillTimer(nullptr, timer);
  // Reset so that a stray later tick finds no pointer to this call's script.
  t_script = nullptr;
  t_dialog = nullptr;
  return result;
}

void PumpMessages() {
  MSG msg;
  // Capped at 1000 messages, so a steady stream of posted messages cannot keep the loop going
  // forever.
  for (int i = 0; i < 1000 && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

void Click(HWND window, POINT point) {
  const LPARAM at = MAKELPARAM(point.x, point.y);
  ::SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
  ::SendMessageW(window, WM_LBUTTONUP, 0, at);
}

std::wstring SaveScreenshot(HWND window, const std::wstring& name) {
  ::RedrawWindow(window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  // The repaint is forced and pumped, then GdiFlush empties the GDI batch, so the screen grab sees
  // the finished drawing.
  PumpMessages();
  ::GdiFlush();
  RECT rect{};
  ::GetWindowRect(window, &rect);
  return testing_tray::SaveScreenPng(rect, name);
}

std::wstring TextOf(HWND window) {
  // The +1 is for the terminating null; an empty window still gets one slot and gives an empty
  // string.
  std::vector<wchar_t> text(static_cast<size_t>(::GetWindowTextLengthW(window)) + 1);
  ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
  return text.data();
}

}  // namespace testing_gui
