/*
 * Runs the hidden window behind the notification-area icon. Creating the window adds the icon.
 * Mouse messages that the shell forwards through the callback message are re-sent to the window's
 * own handlers. The menu commands start or stop the service, open the web application, open a
 * configuration file in Notepad, or show the About box. AddIcon fills the record m_icon once, and
 * every later modify call starts from it. In service-helper mode, a timer and each opening of the
 * menu query the service and swap between two composed state icons. Exceptions from handlers end
 * in an error box.
 */
#include "shell/notify_icon_window.h"

#include <shlwapi.h>

#include <algorithm>
#include <memory>
#include <type_traits>

#include "atl/hresult.h"
#include "atl/module.h"
#include "servers/servers.h"
#include "shell/about_dialog.h"
#include "shell/error_text.h"
#include "shell/resources/resource.h"
#include "shell/service_handles.h"
#include "shell/tray_texts.h"
#include "support/format_string.h"
#include "support/icon_composition.h"
#include "support/message_box.h"
#include "support/replacements.h"
#include "support/system_file_path.h"
#include "support/text_line.h"

// The record sizes of the platform's 32-bit layouts; the 64-bit build uses its own.
#ifndef _WIN64
static_assert(NOTIFYICONDATAW_V1_SIZE == 152, "first layout");
static_assert(NOTIFYICONDATAW_V3_SIZE == 952, "version-3 layout");
#endif

namespace {

// Shell versions are packed as major << 48 | minor << 32, as GetShellVersion builds them. Version
// 5.0 and later get the version-3 record with balloons.
constexpr ULONGLONG kShellVersion5 = 5ull << 48;
// A stop request that fails with this code is not reported, because the service already is not
// running, which is what the command wanted.
constexpr HRESULT kServiceNotActive = static_cast<HRESULT>(0x80070426);

// These deleters let unique_ptr release icon, menu and bitmap handles on every path, including
// throws.
struct IconDestroyer {
  void operator()(HICON icon) const noexcept { ::DestroyIcon(icon); }
};
using CIconOwner = std::unique_ptr<std::remove_pointer_t<HICON>, IconDestroyer>;

struct MenuDestroyer {
  void operator()(HMENU menu) const noexcept { ::DestroyMenu(menu); }
};
using CMenuOwner = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDestroyer>;

struct BitmapDeleter {
  void operator()(HBITMAP bitmap) const noexcept { ::DeleteObject(bitmap); }
};
using CBitmapOwner = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;

HINSTANCE ResourceModule() { return ATL::AtlModule().GetResourceInstance(); }

// A 16 x 16 icon of the resource module; throws when it cannot be loaded.
HICON LoadSmallIcon(UINT id) {
  // Without LR_SHARED the caller owns the handle: each caller here either wraps it in CIconOwner
  // or destroys it after handing it to the shell.
  HICON icon = static_cast<HICON>(
      ::LoadImageW(ResourceModule(), MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, 0));
  if (!icon) ATL::AtlThrowLastWin32();
  return icon;
}

ULONGLONG GetShellVersion() {
  // 0 means unknown: without shell32 or its DllGetVersion, the icon uses the first record layout
  // and gets no balloons.
  HMODULE shell = ::LoadLibraryW(L"shell32.dll");
  if (!shell) return 0;
  ULONGLONG version = 0;
  const auto getVersion = reinterpret_cast<DLLGETVERSIONPROC>(
      reinterpret_cast<void*>(::GetProcAddress(shell, "DllGetVersion")));
  DLLVERSIONINFO info{};
  info.cbSize = sizeof(info);
  if (getVersion && SUCCEEDED(getVersion(&info)))
    version = static_cast<ULONGLONG>(info.dwMajorVersion & 0xFFFF) << 48 |
              static_cast<ULONGLONG>(info.dwMinorVersion & 0xFFFF) << 32;
  ::FreeLibrary(shell);
  return version;
}

// With N = 64, a 100-character text keeps its first 63 characters plus the terminator, and an
// empty text leaves only the terminator.
template <size_t N>
void CopyCut(wchar_t (&field)[N], const std::wstring& text) {
  const size_t length = std::min(text.size(), N - 1);
  std::copy_n(text.begin(), length, field);
  field[length] = L'\0';
}

// Sent by a new taskbar to every top-level window.
UINT TaskbarCreatedMessage() {
  // Registered once per process. It is 0 when registration failed, so callers check for 0 before
  // comparing; otherwise message 0 would match.
  static const UINT message = ::RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

// ShellExecuteW's failures (32 and less) that are no Win32 error of the same
// meaning; the others (file or path not found, access denied, out of memory,
// bad format) are.
constexpr struct {
  INT_PTR value;
  DWORD error;
} kShellExecuteErrors[] = {
    {0, ERROR_NOT_ENOUGH_MEMORY},
    {SE_ERR_SHARE, ERROR_SHARING_VIOLATION},
    {SE_ERR_ASSOCINCOMPLETE, ERROR_NO_ASSOCIATION},
    {SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
    {SE_ERR_DDETIMEOUT, ERROR_DDE_FAIL},
    {SE_ERR_DDEFAIL, ERROR_DDE_FAIL},
    {SE_ERR_DDEBUSY, ERROR_DDE_FAIL},
    {SE_ERR_DLLNOTFOUND, ERROR_DLL_NOT_FOUND},
};

// S_OK when ShellExecuteW started something, else the Win32 error of its failure.
HRESULT ShellExecuteResult(HINSTANCE result) {
  const INT_PTR value = reinterpret_cast<INT_PTR>(result);
  // Values above 32 are success handles, and values of 32 and below are error codes.
  if (value > 32) return S_OK;
  for (const auto& known : kShellExecuteErrors) {
    // Example: SE_ERR_NOASSOC becomes the HRESULT of ERROR_NO_ASSOCIATION. A value not in the
    // table is taken as the Win32 error with the same number.
    if (known.value == value) return ATL::AtlHresultFromWin32(known.error);
  }
  return ATL::AtlHresultFromWin32(static_cast<DWORD>(value));
}

SERVICE_STATUS QueryStatus(const std::wstring& serviceName) {
  // Opens the service with only the query right, which is enough for reading its status. A failure
  // to open or to query throws.
  const CServiceHandles handles(serviceName, SERVICE_QUERY_STATUS);
  SERVICE_STATUS status{};
  if (!::QueryServiceStatus(handles.Service(), &status)) ATL::AtlThrowLastWin32();
  return status;
}

}  // namespace

// The window is destroyed first, so OnDestroy removes the icon while the state icon it may show
// still exists. Only then are the state icons freed.
CBaseModule::CNotifyIconWindow::~CNotifyIconWindow() {
  if (IsWindow()) DestroyWindow();
  DestroyStatusIcons();
}

const ATL::CWndClassInfo& CBaseModule::CNotifyIconWindow::GetWndClassInfo() {
  static const ATL::CWndClassInfo info{L"CBaseModule::CNotifyIconWindow", nullptr,
                                       CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_WINDOW,
                                       IDC_ARROW};
  return info;
}

BOOL CBaseModule::CNotifyIconWindow::CreateIconWindow(BOOL serviceHelper,
                                                      const std::wstring& serviceName) {
  // Both values are stored before Create, because OnCreate runs inside Create and reads them.
  m_serviceHelper = serviceHelper;
  m_serviceName = serviceName;
  return Create(nullptr, nullptr, L"Mirovane.NotifyIconWindow") != nullptr;
}

BOOL CBaseModule::CNotifyIconWindow::ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam,
                                                          LPARAM lParam, LRESULT& result, DWORD) {
  using Self = CBaseModule::CNotifyIconWindow;
  // Commands 0x800B through 0x800D share one handler, which derives the configuration index from
  // the id.
  static constexpr ATL::CMessageMapEntry<Self> kMap[] = {
      ATL::OnMessage<Self>(WM_CREATE, &Self::OnCreate),
      ATL::OnMessage<Self>(WM_DESTROY, &Self::OnDestroy),
      ATL::OnMessage<Self>(WM_TIMER, &Self::OnTimer),
      ATL::OnMessage<Self>(WM_MOUSEMOVE, &Self::OnMouseMove),
      ATL::OnMessage<Self>(WM_LBUTTONDBLCLK, &Self::OnLButtonDblClk),
      ATL::OnMessage<Self>(WM_RBUTTONUP, &Self::OnRButtonUp),
      ATL::OnMessage<Self>(kCallbackMessage, &Self::OnNotifyIcon),
      ATL::OnCommandId<Self>(0x8002, &Self::OnStartService),
      ATL::OnCommandId<Self>(0x8003, &Self::OnStopService),
      ATL::OnCommandId<Self>(0x8005, &Self::OnOpenWebApplication),
      {ATL::EMessageMatch::CommandId, 0x800B, 0x800D, &Self::OnEditConfiguration},
      ATL::OnCommandId<Self>(0xE140, &Self::OnAbout),
      ATL::OnCommandId<Self>(0xE141, &Self::OnClose),
  };
  // Another process ends this one by posting the registered message "WM_QUIT".
  static const UINT quitMessage = ::RegisterWindowMessageW(L"WM_QUIT");
  // Any exception from a handler becomes an error box, and the message then counts as unhandled,
  // so nothing unwinds through the window procedure.
  try {
    if (quitMessage && message == quitMessage) {
      ::PostQuitMessage(0);
      result = 0;
      return TRUE;
    }
    if (message == TaskbarCreatedMessage() && message) {
      // The new taskbar knows none of the old icons; an add that found no
      // taskbar is made now.
      AddIcon(true);
      result = 0;
      return TRUE;
    }
    return ATL::ProcessMessageMap(this, kMap, hWnd, message, wParam, lParam, result);
  } catch (const ATL::CAtlException& e) {
    ShowErrorBox(hWnd, e.m_hr);
  } catch (...) {
    ShowErrorBox(hWnd, E_FAIL);
  }
  return FALSE;
}

LRESULT CBaseModule::CNotifyIconWindow::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
  // Read once: the version fixes the record layout for the whole life of the window.
  m_shellVersion = GetShellVersion();
  m_showUptime = IsTrayTipPerformanceDataEnabled();
  if (m_serviceHelper) {
    CreateStatusIcons();
    // The first status refresh comes after 10 s; OnTimer then switches the interval to 45 s.
    SetTimer(m_hWnd, kStatusTimer, 10000, nullptr);
  }
  // Done before AddIcon, so that a taskbar restarting from this point on can already reach the
  // window.
  AllowTaskbarCreated();
  AddIcon(false);
  return 0;
}

BOOL CBaseModule::CNotifyIconWindow::AddIcon(bool markCutTooltip) {
  HICON icon = nullptr;
  bool owned = true;
  try {
    if (m_serviceHelper)
      std::tie(icon, owned) = GetStatusIcon();
    else
      icon = LoadSmallIcon(IDI_MIROVANE);
  } catch (...) {
    icon = nullptr;  // the icon is added without a picture
  }
  const std::wstring tip = BuildTooltipText();

  const bool balloons = m_shellVersion >= kShellVersion5;
  // The record is rebuilt from zero on each add, including after a taskbar restart, so no field of
  // an older record carries over.
  m_icon = NOTIFYICONDATAW{};
  // The size tells the shell which layout is meant, and the balloon fields exist only in the
  // version-3 layout.
  m_icon.cbSize = balloons ? NOTIFYICONDATAW_V3_SIZE : NOTIFYICONDATAW_V1_SIZE;
  m_icon.hWnd = m_hWnd;
  m_icon.uID = kIconId;
  m_icon.uCallbackMessage = kCallbackMessage;
  m_icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_STATE | (balloons ? NIF_INFO : 0);
  m_icon.hIcon = icon;
  CopyTooltipText(m_icon.szTip, tip, markCutTooltip);
  CopyCut(m_icon.szInfoTitle, ATL::LoadStringWithReplacements(IDS_BALLOON_TITLE));
  // The result is returned rather than thrown: when no taskbar exists yet the add fails, and the
  // TaskbarCreated handler repeats it later.
  const BOOL added = m_calls.notifyIcon(NIM_ADD, &m_icon);

  // The icon handle is destroyed below, so it and the state flag are dropped from the stored
  // record, and later modifies sent from m_icon (the balloon) do not pass the handle again.
  m_icon.uFlags &= ~(NIF_ICON | NIF_STATE);
  m_icon.hIcon = nullptr;
  m_throttle.Reset();
  if (owned && icon) ::DestroyIcon(icon);  // the shell keeps its own copy
  return added;
}

// The process runs elevated: the taskbar's broadcast from a process of lower
// integrity reaches the window only through its message filter.
void CBaseModule::CNotifyIconWindow::AllowTaskbarCreated() {
  if (!TaskbarCreatedMessage()) return;
  CHANGEFILTERSTRUCT filter{};
  filter.cbSize = sizeof(filter);
  // A failure here is not reported; the window then may miss the broadcast of a restarted taskbar.
  m_calls.changeMessageFilter(m_hWnd, TaskbarCreatedMessage(), MSGFLT_ALLOW, &filter);
}

LRESULT CBaseModule::CNotifyIconWindow::OnDestroy(UINT, WPARAM, LPARAM, BOOL&) {
  m_calls.notifyIcon(NIM_DELETE, &m_icon);
  m_icon.hWnd = nullptr;
  return 0;
}

LRESULT CBaseModule::CNotifyIconWindow::OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  // Other timers are left to default processing.
  if (wParam != kStatusTimer) {
    handled = FALSE;
    return 0;
  }
  // Setting the same id again replaces its interval. After the 10 s first tick, or the 5 s tick
  // that follows a start or stop command, polling settles at 45 s.
  SetTimer(m_hWnd, kStatusTimer, 45000, nullptr);
  UpdateStatusIcon();
  return 0;
}

LRESULT CBaseModule::CNotifyIconWindow::OnMouseMove(UINT, WPARAM, LPARAM, BOOL&) {
  // A null tick source falls back to GetTickCount.
  const DWORD now = m_tick ? m_tick() : ::GetTickCount();
  // Mouse moves over the icon arrive often, so the throttle decides whether rebuilding the tooltip
  // is due.
  if (!m_throttle.IsDue(now)) return 0;
  try {
    UpdateTooltip();
    m_throttle.Succeeded(now);
  } catch (...) {
    // The throttle is told of the failure with the same tick, and no error box appears just for
    // hovering.
    m_throttle.Failed(now);
  }
  return 0;
}

LRESULT CBaseModule::CNotifyIconWindow::OnLButtonDblClk(UINT, WPARAM, LPARAM, BOOL&) {
  // Disabled while the About box is open: no second one.
  if (IsWindowEnabled()) PostMessage(WM_COMMAND, 0xE140);
  return 0;
}

LRESULT CBaseModule::CNotifyIconWindow::OnRButtonUp(UINT, WPARAM, LPARAM, BOOL&) {
  ShowTrayMenu();
  return 0;
}

LRESULT CBaseModule::CNotifyIconWindow::OnNotifyIcon(UINT, WPARAM, LPARAM lParam, BOOL&) {
  // The shell passes the mouse message in lParam. Re-sending it to this window runs the same
  // handlers as the window's own messages; for example, WM_RBUTTONUP opens the menu.
  SendMessage(static_cast<UINT>(lParam), 0, 0);
  return 0;
}

LRESULT CBaseModule::CNotifyIconWindow::OnStartService(UINT, WPARAM, LPARAM, BOOL&) {
  StartServiceCommand();
  return 0;
}

LRESULT CBaseModule::CNotifyIconWindow::OnStopService(UINT, WPARAM, LPARAM, BOOL&) {
  StopServiceCommand();
  return 0;
}

LRESULT CBaseModule::CNotifyIconWindow::OnOpenWebApplication(UINT, WPARAM, LPARAM, BOOL&) {
  const std::wstring url = GetWebInterfaceUrl();
  const HRESULT hr = ShellExecuteResult(
      m_calls.shellExecute(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (FAILED(hr))
    ShowErrorBox(m_hWnd, ATL::FormatResourceString(IDS_WEB_APPLICATION_NOT_OPENED, url.c_str(),
                                                   GetErrorText(hr).c_str()));
  return 0;
}

LRESULT CBaseModule::CNotifyIconWindow::OnEditConfiguration(UINT, WPARAM wParam, LPARAM, BOOL&) {
  // Example: command 0x800C gives configuration index 1.
  const std::wstring path = GetConfigFilePath(LOWORD(wParam) - 0x800B);
  // Notepad by full path: a bare name would be looked for in the current folder
  // first, and this process runs elevated. It is an optional feature of Windows.
  const std::wstring notepad = ATL::GetSystemFilePath(L"notepad.exe");
  // The path is quoted so that a path with spaces reaches Notepad as one argument.
  const std::wstring file = L"\"" + path + L"\"";
  HRESULT hr = E_FAIL;  // no system folder
  if (!notepad.empty())
    hr = ShellExecuteResult(m_calls.shellExecute(nullptr, L"open", notepad.c_str(), file.c_str(),
                                                 nullptr, SW_SHOWNORMAL));
  if (FAILED(hr))
    ShowErrorBox(m_hWnd, ATL::FormatResourceString(IDS_NOTEPAD_NOT_STARTED, path.c_str(),
                                                   GetErrorText(hr).c_str()));
  return 0;
}

LRESULT CBaseModule::CNotifyIconWindow::OnAbout(UINT, WPARAM, LPARAM, BOOL&) {
  ShowAbout();
  return 0;
}

LRESULT CBaseModule::CNotifyIconWindow::OnClose(UINT, WPARAM, LPARAM, BOOL&) {
  ::PostQuitMessage(0);
  return 0;
}

void CBaseModule::CNotifyIconWindow::ShowTrayMenu() {
  CMenuOwner bar(::LoadMenuW(ResourceModule(), MAKEINTRESOURCEW(IDR_TRAY_MENU)));
  if (!bar) ATL::AtlThrowLastWin32();
  // In the menu resource, submenu 1 serves the service helper and submenu 0 serves the
  // application.
  HMENU menu = ::GetSubMenu(bar.get(), m_serviceHelper ? 1 : 0);
  CBitmapOwner startMark, stopMark;
  if (m_serviceHelper) {
    // The wait cursor covers the service query and is restored once the items are set.
    HCURSOR previous = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
    UINT startState = MF_DISABLED | MF_GRAYED;
    UINT stopState = MF_DISABLED | MF_GRAYED;
    try {
      // Start is enabled only when the service is stopped, and Stop only when it is running.
      // Pending states or a failed query leave both items grayed.
      const SERVICE_STATUS status = QueryStatus(m_serviceName);
      if (status.dwCurrentState == SERVICE_STOPPED) startState = MF_ENABLED;
      if (status.dwCurrentState == SERVICE_RUNNING) stopState = MF_ENABLED;
      UpdateStatusIcon();
    } catch (...) {
      startState = stopState = MF_DISABLED | MF_GRAYED;
    }
    ::EnableMenuItem(menu, ID_TRAY_START_SERVICE, MF_BYCOMMAND | startState);
    ::EnableMenuItem(menu, ID_TRAY_STOP_SERVICE, MF_BYCOMMAND | stopState);
    startMark.reset(::LoadBitmapW(ResourceModule(), MAKEINTRESOURCEW(IDB_TRAY_START_SERVICE)));
    stopMark.reset(::LoadBitmapW(ResourceModule(), MAKEINTRESOURCEW(IDB_TRAY_STOP_SERVICE)));
    ::SetMenuItemBitmaps(menu, ID_TRAY_START_SERVICE, MF_BYCOMMAND, startMark.get(), nullptr);
    ::SetMenuItemBitmaps(menu, ID_TRAY_STOP_SERVICE, MF_BYCOMMAND, stopMark.get(), nullptr);
    ::SetCursor(previous);
  }
  ::SetMenuDefaultItem(menu, ID_TRAY_ABOUT, FALSE);
  POINT cursor{};
  ::GetCursorPos(&cursor);
  ::SetForegroundWindow(m_hWnd);
  // The window is made foreground first so that the popup closes when the user clicks elsewhere.
  TrackTrayPopupMenu(cursor.x, menu, cursor.y, m_hWnd);
  bar.reset();  // the menu goes before its marks
}

// One About box: the menu's About while one is open brings that one forward.
void CBaseModule::CNotifyIconWindow::ShowAbout() {
  // m_about is set only while DoModal runs.
  if (m_about) {
    if (m_about->IsWindow()) ::SetForegroundWindow(m_about->m_hWnd);
    return;
  }
  // EnableWindow returns nonzero when the window was already disabled, so the window is enabled
  // again only if this call disabled it. While it is disabled, a double-click posts no second
  // About command.
  const BOOL wasDisabled = EnableWindow(FALSE);
  {
    CAboutDialog about;
    // COpen clears m_about when the scope ends, even if DoModal throws, so no pointer to the
    // destroyed dialog remains.
    struct COpen {
      CAboutDialog*& about;
      ~COpen() { about = nullptr; }
    } open{m_about = &about};
    about.DoModal(::GetActiveWindow());
  }
  if (!wasDisabled) EnableWindow(TRUE);
}

void CBaseModule::CNotifyIconWindow::StartServiceCommand() {
  {
    const CServiceHandles handles(m_serviceName, SERVICE_START);
    // An error here throws up to ProcessWindowMessage, which shows it in an error box; no balloon
    // follows.
    if (!::StartServiceW(handles.Service(), 0, nullptr)) ATL::AtlThrowLastWin32();
  }
  ShowBalloon(ATL::LoadStringWithReplacements(IDS_BALLOON_TITLE),
              ATL::FormatResourceString(IDS_SERVICE_STARTED));
  UpdateStatusIcon();
  // A check after 5 s catches the state the service reaches after its pending phase; OnTimer then
  // returns to 45 s.
  SetTimer(m_hWnd, kStatusTimer, 5000, nullptr);
}

void CBaseModule::CNotifyIconWindow::StopServiceCommand() {
  {
    const CServiceHandles handles(m_serviceName, SERVICE_STOP);
    SERVICE_STATUS status{};
    if (!::ControlService(handles.Service(), SERVICE_CONTROL_STOP, &status)) {
      const HRESULT hr = ATL::AtlHresultFromLastError();
      // A last error of 0 would map to a success code, so E_FAIL makes sure something is thrown.
      if (hr != kServiceNotActive) ATL::AtlThrow(FAILED(hr) ? hr : E_FAIL);
    }
  }
  ShowBalloon(ATL::LoadStringWithReplacements(IDS_BALLOON_TITLE),
              ATL::FormatResourceString(IDS_SERVICE_STOPPED));
  UpdateStatusIcon();
  SetTimer(m_hWnd, kStatusTimer, 5000, nullptr);
}

std::wstring CBaseModule::CNotifyIconWindow::BuildTooltipText() {
  std::wstring text =
      ATL::GetTextLine(ATL::LoadStringWithReplacements(IDS_TRAY_TOOLTIP), m_serviceHelper ? 1 : 0);
  if (m_showUptime) {
    try {
      FormatUptimeText(text);
    } catch (...) {
      // The tooltip goes without the uptime line.
    }
  }
  return text;
}

void CBaseModule::CNotifyIconWindow::UpdateTooltip() {
  // A copy with only NIF_TIP set changes the tooltip alone and leaves m_icon unchanged.
  NOTIFYICONDATAW change = m_icon;
  change.uFlags = NIF_TIP;
  CopyTooltipText(change.szTip, BuildTooltipText(), true);
  // Throws so that OnMouseMove can report the failure to the throttle.
  if (!m_calls.notifyIcon(NIM_MODIFY, &change)) ATL::AtlThrowLastWin32();
}

void CBaseModule::CNotifyIconWindow::ShowBalloon(const std::wstring& title,
                                                 const std::wstring& text) {
  // No balloon is shown once the window is gone, or when the shell version kept NIF_INFO out of
  // the record.
  if (!IsWindow() || !(m_icon.uFlags & NIF_INFO)) return;
  m_icon.uTimeout = 5000;
  m_icon.dwInfoFlags = NIIF_INFO;
  CopyCut(m_icon.szInfoTitle, title);
  CopyCut(m_icon.szInfo, text);
  // m_icon itself keeps the balloon fields, and the result of the call is ignored.
  m_calls.notifyIcon(NIM_MODIFY, &m_icon);
}

void CBaseModule::CNotifyIconWindow::CreateStatusIcons() {
  try {
    const CIconOwner stopped(LoadSmallIcon(IDI_TRAY_STOPPED));
    const CIconOwner running(LoadSmallIcon(IDI_TRAY_RUNNING));
    const CIconOwner base(LoadSmallIcon(IDI_MIROVANE));
    // The array starts from the current handles, so whatever ComposeOverlayIcons leaves in it is
    // stored and later freed.
    HICON composed[2] = {m_stoppedIcon, m_runningIcon};
    const HICON overlays[2] = {stopped.get(), running.get()};
    try {
      ATL::ComposeOverlayIcons(composed, base.get(), overlays);
    } catch (...) {
      // Partial results go into the members before the rethrow, so the outer handler's
      // DestroyStatusIcons frees them. The three source icons are freed by their owners in either
      // case.
      m_stoppedIcon = composed[0];
      m_runningIcon = composed[1];
      throw;
    }
    m_stoppedIcon = composed[0];
    m_runningIcon = composed[1];
  } catch (...) {
    DestroyStatusIcons();  // the plain icon serves every state
  }
}

std::pair<HICON, bool> CBaseModule::CNotifyIconWindow::GetStatusIcon() {
  try {
    const SERVICE_STATUS status = QueryStatus(m_serviceName);
    // Pending states, or a state whose composed icon is missing, fall through to the plain icon.
    if (status.dwCurrentState == SERVICE_STOPPED && m_stoppedIcon) return {m_stoppedIcon, false};
    if (status.dwCurrentState == SERVICE_RUNNING && m_runningIcon) return {m_runningIcon, false};
  } catch (...) {
    // The plain icon.
  }
  // This load may throw, and the exception reaches the caller.
  return {LoadSmallIcon(IDI_MIROVANE), true};
}

// Without any icon to show (not even the plain one) the shown one stays: the
// timer calls this every 45 s, and an error box at each tick helps nobody.
void CBaseModule::CNotifyIconWindow::UpdateStatusIcon() noexcept {
  HICON icon = nullptr;
  bool owned = false;
  try {
    std::tie(icon, owned) = GetStatusIcon();
  } catch (...) {
    return;
  }
  // Only the icon changes; m_icon itself still holds no icon handle.
  NOTIFYICONDATAW change = m_icon;
  change.uFlags = NIF_ICON;
  change.hIcon = icon;
  m_calls.notifyIcon(NIM_MODIFY, &change);
  // A freshly loaded plain icon is freed once the shell has made its copy.
  if (owned) ::DestroyIcon(icon);
}

void CBaseModule::CNotifyIconWindow::DestroyStatusIcons() noexcept {
  // std::exchange nulls each member, so a second call (the destructor after a failed composition)
  // frees nothing twice.
  if (m_stoppedIcon) ::DestroyIcon(std::exchange(m_stoppedIcon, nullptr));
  if (m_runningIcon) ::DestroyIcon(std::exchange(m_runningIcon, nullptr));
}

void TrackTrayPopupMenu(int x, HMENU menu, int y, HWND window) {
  const POINT point{x, y};
  // Only a point that lies off every monitor is moved, and only horizontally. Example: x = -40
  // with the nearest work area running from 0 to 1920 becomes 0, and y stays as it is.
  if (!::MonitorFromPoint(point, MONITOR_DEFAULTTONULL)) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (::GetMonitorInfoW(::MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST), &monitor))
      x = std::clamp(x, static_cast<int>(monitor.rcWork.left),
                     static_cast<int>(monitor.rcWork.right));
  }
  ::TrackPopupMenu(menu, TPM_VERTICAL, x, y, 0, window, nullptr);
}

void ShowErrorBox(HWND window, HRESULT hr) { ShowErrorBox(window, GetErrorText(hr)); }

void ShowErrorBox(HWND window, const std::wstring& text) {
  HWND owner = window;
  // Walks up from window to the first window with a border or dialog frame. If none is found,
  // window itself owns the box.
  for (HWND w = window; ::IsWindow(w); w = ::GetParent(w)) {
    if (::GetWindowLongPtrW(w, GWL_STYLE) & (WS_BORDER | WS_DLGFRAME)) {
      owner = w;
      break;
    }
  }
  ATL::_MessageBoxHelper::CMessageBox box;
  box.DoModal(owner, text.c_str(), MAKEINTRESOURCEW(IDS_ERROR_CAPTION));
}
