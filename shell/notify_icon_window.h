// The hidden window behind the program's notification-area icon: the icon with
// its menu and tooltip (mode and uptime of the running instance), balloons,
// and in service-helper mode the service's state icon with its start and stop
// commands. Made outside service mode; everything runs on the thread that owns
// the window (the main thread).
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <utility>

#include "atl/window_impl.h"
#include "shell/base_module.h"
#include "shell/tooltip_refresh_throttle.h"

class CAboutDialog;

// The module makes it (CBaseModule::CreateNotifyIconWindow); tests make their own.
class CBaseModule::CNotifyIconWindow
    : public ATL::CWindowImpl<CBaseModule::CNotifyIconWindow, ATL::CWindow, ATL::CNullTraits> {
 public:
  using TickSource = DWORD (*)();
  // The platform calls that tests replace: they cannot restart the taskbar,
  // elevate, or let Notepad start at every run.
  struct CPlatformCalls {
    using NotifyIconCall = BOOL(WINAPI*)(DWORD, PNOTIFYICONDATAW);
    using MessageFilterCall = BOOL(WINAPI*)(HWND, UINT, DWORD, PCHANGEFILTERSTRUCT);
    using OpenCall = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
    NotifyIconCall notifyIcon = &::Shell_NotifyIconW;
    MessageFilterCall changeMessageFilter = &::ChangeWindowMessageFilterEx;
    OpenCall shellExecute = &::ShellExecuteW;
  };

  static constexpr UINT kIconId = 1;
  static constexpr UINT kCallbackMessage = 0x8001;
  static constexpr UINT_PTR kStatusTimer = 1;

  CNotifyIconWindow() = default;
  ~CNotifyIconWindow() override;

  static const ATL::CWndClassInfo& GetWndClassInfo();

  // Creates the hidden window; the icon is added while it is created. The mode
  // and the service's name come from the module.
  BOOL CreateIconWindow(BOOL serviceHelper, const std::wstring& serviceName);
  // The tick counter of the tooltip refresh (tests inject theirs; null: GetTickCount).
  void SetTickSource(TickSource tick) { m_tick = tick; }
  // Before CreateIconWindow.
  void SetPlatformCalls(const CPlatformCalls& calls) { m_calls = calls; }

  BOOL ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId) override;

  // The tooltip text: the mode's line of string 102 and, unless switched off,
  // the uptime line of the running instance.
  std::wstring BuildTooltipText();

 private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLButtonDblClk(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnRButtonUp(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnNotifyIcon(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnStartService(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnStopService(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnOpenWebApplication(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEditConfiguration(UINT, WPARAM wParam, LPARAM, BOOL&);
  LRESULT OnAbout(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&);

  // Adds the icon with the current state icon and tooltip; FALSE when the
  // shell refused (no taskbar yet).
  BOOL AddIcon(bool markCutTooltip);
  void AllowTaskbarCreated();
  void ShowTrayMenu();
  void ShowAbout();
  void StartServiceCommand();
  void StopServiceCommand();
  void UpdateTooltip();
  void ShowBalloon(const std::wstring& title, const std::wstring& text);
  void CreateStatusIcons();
  // The icon for the service's state, and whether the caller owns (destroys) it.
  std::pair<HICON, bool> GetStatusIcon();
  void UpdateStatusIcon() noexcept;
  void DestroyStatusIcons() noexcept;

  BOOL m_serviceHelper = FALSE;
  std::wstring m_serviceName;
  TickSource m_tick = nullptr;
  CPlatformCalls m_calls;
  CAboutDialog* m_about = nullptr;  // while the About box is open
  ULONGLONG m_shellVersion = 0;     // major << 48 | minor << 32
  BOOL m_showUptime = TRUE;
  NOTIFYICONDATAW m_icon{};  // the record as added: the base of every later change
  CTooltipRefreshThrottle m_throttle;
  HICON m_stoppedIcon = nullptr;
  HICON m_runningIcon = nullptr;
};

// Clamps x into the work area of the nearest monitor when (x, y) lies on none,
// then tracks the menu there for window.
void TrackTrayPopupMenu(int x, HMENU menu, int y, HWND window);

// An error box with the error text of hr and the caption "Error", owned by the
// nearest window up from window that has a caption.
void ShowErrorBox(HWND window, HRESULT hr);
// The same with a text of its own.
void ShowErrorBox(HWND window, const std::wstring& text);
