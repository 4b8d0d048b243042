// The module as the rest of the shell sees it: the notification-area window and
// the application object reach the module through it without knowing its class.
#pragma once

#include <windows.h>

#include <string>

class CBaseModule {
 public:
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

  // The notification-area window, outside service mode only: made before the
  // message loop, destroyed (its icon removed) after it. Its class comes with the
  // notification-area window itself; until then the module runs without one.
  BOOL CreateNotifyIconWindow();
  void DestroyNotifyIconWindow();
  HWND GetNotifyIconWindow() const { return m_hNotifyIconWindow; }

 protected:
  HWND m_hNotifyIconWindow = nullptr;
};
