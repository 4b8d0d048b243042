// Message maps as tables. A class that handles window messages lists its
// handlers in one table, walked in order for every message:
//
//   BOOL ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam,
//                             LRESULT& result, DWORD) override {
//     static constexpr ATL::CMessageMapEntry<CFoo> kMap[] = {
//         ATL::OnMessage(WM_CREATE, &CFoo::OnCreate),
//         ATL::OnCommandId(IDOK, &CFoo::OnOk),
//     };
//     return ATL::ProcessMessageMap(this, kMap, hWnd, message, wParam, lParam, result);
//   }
//
// Every handler has the shape LRESULT (UINT, WPARAM, LPARAM, BOOL& handled);
// handled is TRUE on entry. A handler that clears it passes the message on: the
// walk goes on with the entries below, and when none takes the message the
// window's default processing sees it.
#pragma once

#include <windows.h>

#include <cstddef>

namespace ATL {

// Reflected messages: a parent that reflects notifications sends them back to
// the control that sent them as OCM__BASE + the message (WM_CTLCOLORSTATIC
// becomes 0x2138).
constexpr UINT OCM__BASE = WM_USER + 0x1C00;

class CMessageMap {
 public:
  // Returns TRUE when the message was handled, with its result in result.
  virtual BOOL ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam,
                                    LRESULT& result, DWORD mapId) = 0;

 protected:
  ~CMessageMap() = default;
};

enum class EMessageMatch {
  Message,               // message == first
  MessageRange,          // first <= message <= last
  CommandId,             // WM_COMMAND whose control id lies in first..last
  NotifyCode,            // WM_NOTIFY whose code is first
  ReflectNotifications,  // a notification of a child goes back to that child
  DefaultReflection,     // a reflected message nobody took: the original's default
};

template <class T>
struct CMessageMapEntry {
  using Handler = LRESULT (T::*)(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
  EMessageMatch match;
  UINT first;
  UINT last;
  Handler handler;  // null for the two reflection rows
};

template <class T>
constexpr CMessageMapEntry<T> OnMessage(UINT message,
                                        typename CMessageMapEntry<T>::Handler handler) {
  return {EMessageMatch::Message, message, message, handler};
}
template <class T>
constexpr CMessageMapEntry<T> OnMessageRange(UINT first, UINT last,
                                             typename CMessageMapEntry<T>::Handler handler) {
  return {EMessageMatch::MessageRange, first, last, handler};
}
template <class T>
constexpr CMessageMapEntry<T> OnCommandId(UINT id, typename CMessageMapEntry<T>::Handler handler) {
  return {EMessageMatch::CommandId, id, id, handler};
}
template <class T>
constexpr CMessageMapEntry<T> OnNotifyCode(UINT code,
                                           typename CMessageMapEntry<T>::Handler handler) {
  return {EMessageMatch::NotifyCode, code, code, handler};
}
template <class T>
constexpr CMessageMapEntry<T> ReflectNotifications() {
  return {EMessageMatch::ReflectNotifications, 0, 0, nullptr};
}
template <class T>
constexpr CMessageMapEntry<T> DefaultReflectionHandler() {
  return {EMessageMatch::DefaultReflection, 0, 0, nullptr};
}

// Whether a handler row matches the message.
bool MessageMatches(EMessageMatch match, UINT first, UINT last, UINT message, WPARAM wParam,
                    LPARAM lParam) noexcept;

// Sends a child's notification (WM_COMMAND, WM_NOTIFY, WM_CTLCOLOR*,
// WM_DRAWITEM, WM_MEASUREITEM, WM_DELETEITEM) back to that child as
// OCM__BASE + message. FALSE when the message names no child window.
BOOL ReflectNotification(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam,
                         LRESULT& result) noexcept;

// A reflected message that the control did not take gets the default processing
// of the original message (a static control's background brush, say).
BOOL DefaultReflection(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam,
                       LRESULT& result) noexcept;

template <class T, std::size_t N>
BOOL ProcessMessageMap(T* self, const CMessageMapEntry<T> (&map)[N], HWND hWnd, UINT message,
                       WPARAM wParam, LPARAM lParam, LRESULT& result) {
  for (const CMessageMapEntry<T>& entry : map) {
    switch (entry.match) {
      case EMessageMatch::ReflectNotifications:
        if (ReflectNotification(hWnd, message, wParam, lParam, result)) return TRUE;
        continue;
      case EMessageMatch::DefaultReflection:
        if (DefaultReflection(hWnd, message, wParam, lParam, result)) return TRUE;
        continue;
      case EMessageMatch::Message:
      case EMessageMatch::MessageRange:
      case EMessageMatch::CommandId:
      case EMessageMatch::NotifyCode:
        break;
    }
    if (!MessageMatches(entry.match, entry.first, entry.last, message, wParam, lParam)) continue;
    BOOL handled = TRUE;
    const LRESULT answer = (self->*entry.handler)(message, wParam, lParam, handled);
    if (handled) {
      result = answer;
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace ATL
