// The module as the rest of the shell sees it: the notification-area window and
// the application object reach the module through it without knowing its class.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

class CBaseModule {
 public:
  // The hidden window behind the notification-area icon (notify_icon_window.h).
  class CNotifyIconWindow;

  CBaseModule();
  virtual ~CBaseModule();
  CBaseModule(const CBaseModule&) = delete;
  CBaseModule& operator=(const CBaseModule&) = delete;

  virtual std::wstring GetServiceName() const = 0;
  // True while the process runs under the service control manager.
  virtual BOOL IsService() const = 0;
  virtual BOOL IsServiceHelper() const = 0;
  // One information event with event id 0 (at most 255 characters).
  virtual void LogEvent(const wchar_t* text) = 0;
  // One event with the text as its only insertion string (none when text is null).
  virtual void ReportEventWithId(DWORD eventId, const wchar_t* text, WORD eventType) = 0;

  // The process's module; null before it is built and after it is destroyed.
  static CBaseModule* GetModule();

  // The notification-area window, outside service mode only, in the mode the
  // module is in (IsServiceHelper) and for its service (GetServiceName): made
  // before the message loop, destroyed (its icon removed) after it. The window
  // object, with its state icons, lives as long as the module. Main thread only.
  BOOL CreateNotifyIconWindow();
  void DestroyNotifyIconWindow();
  // Null while there is no window.
  HWND GetNotifyIconWindow() const;

 private:
  std::unique_ptr<CNotifyIconWindow> m_pNotifyIconWindow;
};
