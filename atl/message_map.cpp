/*
 * Matches single message-map rows against a message and carries out the two reflection rows for
 * ProcessMessageMap. ReflectNotification finds the child window that a parent's notification came
 * from and sends the message back to that child as OCM__BASE plus the message. DefaultReflection
 * runs in the child and gives a reflected message the default window processing of its original.
 */
#include "atl/message_map.h"

namespace ATL {

bool MessageMatches(EMessageMatch match, UINT first, UINT last, UINT message, WPARAM wParam,
                    LPARAM lParam) noexcept {
  switch (match) {
    case EMessageMatch::Message:
      return message == first;
    case EMessageMatch::MessageRange:
      return message >= first && message <= last;
    case EMessageMatch::CommandId:
      // The control id is the low word of wParam. For OnCommandId first equals last, so a row for
      // id 1 matches only a WM_COMMAND whose LOWORD(wParam) is 1, whatever notification code the
      // high word holds.
      return message == WM_COMMAND && LOWORD(wParam) >= first && LOWORD(wParam) <= last;
    case EMessageMatch::NotifyCode:
      // A null lParam never matches, so no NMHDR is read through it.
      return message == WM_NOTIFY && lParam &&
             reinterpret_cast<const NMHDR*>(lParam)->code == first;
    case EMessageMatch::ReflectNotifications:
    case EMessageMatch::DefaultReflection:
      // These rows have no handler; ProcessMessageMap deals with them before it calls here.
      return false;
  }
  return false;
}

BOOL ReflectNotification(HWND, UINT message, WPARAM wParam, LPARAM lParam,
                         LRESULT& result) noexcept {
  HWND child = nullptr;
  switch (message) {
    case WM_COMMAND:
      child = reinterpret_cast<HWND>(lParam);
      break;
    case WM_NOTIFY:
      if (lParam) child = reinterpret_cast<const NMHDR*>(lParam)->hwndFrom;
      break;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      child = reinterpret_cast<HWND>(lParam);
      break;
    case WM_DRAWITEM:
      // A wParam of zero marks a menu item, which has no child window to send the message back to.
      if (wParam && lParam) child = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)->hwndItem;
      break;
    case WM_DELETEITEM:
      if (wParam && lParam) child = reinterpret_cast<const DELETEITEMSTRUCT*>(lParam)->hwndItem;
      break;
    default:
      return FALSE;
  }
  // A zero lParam, such as the one a menu's WM_COMMAND carries, and a child that is already
  // destroyed both leave the message unreflected.
  if (!child || !::IsWindow(child)) return FALSE;
  result = ::SendMessageW(child, OCM__BASE + message, wParam, lParam);
  return TRUE;
}

BOOL DefaultReflection(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam,
                       LRESULT& result) noexcept {
  // The subtraction is unsigned: a message below OCM__BASE wraps to a large value and goes to
  // default, while 0x2111 gives 0x0111, WM_COMMAND.
  switch (message - OCM__BASE) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_DRAWITEM:
    case WM_DELETEITEM:
      result = ::DefWindowProcW(hWnd, message - OCM__BASE, wParam, lParam);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace ATL
