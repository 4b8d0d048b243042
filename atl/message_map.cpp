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
      return message == WM_COMMAND && LOWORD(wParam) >= first && LOWORD(wParam) <= last;
    case EMessageMatch::NotifyCode:
      return message == WM_NOTIFY && lParam &&
             reinterpret_cast<const NMHDR*>(lParam)->code == first;
    case EMessageMatch::ReflectNotifications:
    case EMessageMatch::DefaultReflection:
      return false;
  }
  return false;
}

namespace {

bool IsReflectable(UINT message) {
  return IsCtlColorMessage(message) || message == WM_COMMAND || message == WM_NOTIFY ||
         message == WM_DRAWITEM || message == WM_DELETEITEM;
}

// The child window that a notification comes from; null for other messages.
HWND NotifyingChild(UINT message, WPARAM wParam, LPARAM lParam) {
  if (IsCtlColorMessage(message) || message == WM_COMMAND) return reinterpret_cast<HWND>(lParam);
  if (!lParam) return nullptr;
  switch (message) {
    case WM_NOTIFY:
      return reinterpret_cast<const NMHDR*>(lParam)->hwndFrom;
    case WM_DRAWITEM:
      return wParam ? reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)->hwndItem : nullptr;
    case WM_DELETEITEM:
      return wParam ? reinterpret_cast<const DELETEITEMSTRUCT*>(lParam)->hwndItem : nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

BOOL ReflectNotification(HWND, UINT message, WPARAM wParam, LPARAM lParam,
                         LRESULT& result) noexcept {
  const HWND child = NotifyingChild(message, wParam, lParam);
  if (!child || !::IsWindow(child)) return FALSE;
  result = ::SendMessageW(child, OCM__BASE + message, wParam, lParam);
  return TRUE;
}

BOOL DefaultReflection(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam,
                       LRESULT& result) noexcept {
  if (message < OCM__BASE || !IsReflectable(message - OCM__BASE)) return FALSE;
  result = ::DefWindowProcW(hWnd, message - OCM__BASE, wParam, lParam);
  return TRUE;
}

}  // namespace ATL
