// Drives the notification-area icon of a running Mirovane.exe from another
// process: the messages the shell sends the icon's window, the registered
// "WM_QUIT", and what the shell then shows (tooltips, balloons, the icon, the
// menu, dialogs). tray_e2e.sh starts the program and then one group of these
// tests: ApplicationMode.* or ServiceHelperMode.*.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "atl/running_instance_list.h"
#include "tests/shell/screen_capture.h"
#include "tests/shell/tray_shell_view.h"

namespace {

using testing_tray::CaptureTray;
using testing_tray::FindWindows;
using testing_tray::ShellShowsText;
using testing_tray::ShellTipStartingWith;
using testing_tray::TextOf;
using testing_tray::TrayShowsColour;
using testing_tray::Union;
using testing_tray::WaitFor;
using testing_tray::WindowRect;

constexpr UINT kCallbackMessage = 0x8001;
constexpr wchar_t kServiceName[] = L"Belvora Mirovane";
constexpr DWORD kServiceLimitMs = 60000;

// The program's icon window; a start as service helper waits about 10 s for
// the service dispatcher first.
HWND WaitForProgramWindow() {
  HWND window = nullptr;
  WaitFor(
      [&] {
        window = ::FindWindowW(L"CBaseModule::CNotifyIconWindow", L"Mirovane.NotifyIconWindow");
        return window != nullptr;
      },
      90000);
  return window;
}

DWORD ProcessOf(HWND window) {
  DWORD processId = 0;
  ::GetWindowThreadProcessId(window, &processId);
  return processId;
}

struct CProbedItem {
  int id;  // -1 for a pop-up, 0 for a separator
  bool grey;
  std::wstring text;
};

struct CProbedMenu {
  int defaultId = -2;  // -2: no menu open
  std::vector<CProbedItem> items;

  const CProbedItem* Find(int id) const {
    for (const CProbedItem& item : items)
      if (item.id == id) return &item;
    return nullptr;
  }
};

// Reads the program's open pop-up menu through tray_probe.dll, which a message
// hook loads into the program's process (menus cannot be read from outside).
class CMenuProbe {
 public:
  explicit CMenuProbe(HWND target) : m_target(target) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &Receive;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"Mirovane.TrayProbeReceiver";
    ::RegisterClassW(&windowClass);
    m_receiver = ::CreateWindowW(windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, windowClass.hInstance, nullptr);
    m_module = ::LoadLibraryW(ProbePath().c_str());
    const auto hook = reinterpret_cast<HOOKPROC>(
        reinterpret_cast<void*>(::GetProcAddress(m_module, "TrayProbeHook")));
    const DWORD thread = ::GetWindowThreadProcessId(target, nullptr);
    if (hook) m_hook = ::SetWindowsHookExW(WH_GETMESSAGE, hook, m_module, thread);
  }
  ~CMenuProbe() {
    if (m_hook) ::UnhookWindowsHookEx(m_hook);
    if (m_receiver) ::DestroyWindow(m_receiver);
    if (m_module) ::FreeLibrary(m_module);
  }
  CMenuProbe(const CMenuProbe&) = delete;
  CMenuProbe& operator=(const CMenuProbe&) = delete;

  bool Ready() const { return m_receiver && m_hook; }

  // The menu the program shows now.
  CProbedMenu Read() {
    static const UINT probe = ::RegisterWindowMessageW(L"Mirovane.TrayProbe");
    s_report.clear();
    s_answered = false;
    ::PostMessageW(m_target, probe, reinterpret_cast<WPARAM>(m_receiver), 0);
    const DWORD start = ::GetTickCount();
    while (!s_answered && ::GetTickCount() - start < 15000) {
      MSG message;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    CProbedMenu menu;
    std::wistringstream lines(s_report);
    std::wstring line;
    while (std::getline(lines, line)) {
      int id = 0, grey = 0, used = 0;
      if (std::swscanf(line.c_str(), L"menu default=%d", &id) == 1) menu.defaultId = id;
      if (std::swscanf(line.c_str(), L"item %d grey=%d %n", &id, &grey, &used) == 2)
        menu.items.push_back({id, grey != 0, line.substr(static_cast<size_t>(used))});
    }
    return menu;
  }

 private:
  static std::wstring ProbePath() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L'\\') + 1) + L"tray_probe.dll";
  }
  static LRESULT CALLBACK Receive(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_COPYDATA) return ::DefWindowProcW(window, message, wParam, lParam);
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    s_report.assign(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
    s_report.resize(s_report.find(L'\0') == std::wstring::npos ? s_report.size()
                                                               : s_report.find(L'\0'));
    s_answered = true;
    return TRUE;
  }

  static inline std::wstring s_report;
  static inline bool s_answered = false;
  HWND m_target;
  HWND m_receiver = nullptr;
  HMODULE m_module = nullptr;
  HHOOK m_hook = nullptr;
};

HWND OpenMenu(HWND window) { return testing_tray::OpenMenu(window, kCallbackMessage); }

// Saves the notification area and the window beside it (a menu, a balloon) to
// build/screenshots, once two captures in a row agree.
void Screenshot(const wchar_t* name, HWND beside = nullptr) {
  const HWND tray = testing_tray::FindTrayWindow();
  ASSERT_NE(tray, nullptr) << "notification area";
  RECT area{};
  std::vector<uint32_t> last;
  WaitFor(
      [&] {
        area = beside ? Union(WindowRect(tray), WindowRect(beside)) : WindowRect(tray);
        std::vector<uint32_t> now = testing_tray::CaptureScreen(area);
        const bool settled = now == last;
        last = std::move(now);
        return settled;
      },
      5000);
  EXPECT_FALSE(testing_tray::SaveScreenPng(area, name).empty()) << "screenshot";
}

// Waits for the process to end; its exit code, or -1 when it is still running.
long WaitForExit(DWORD processId) {
  const HANDLE process =
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (!process) return -1;
  DWORD code = static_cast<DWORD>(-1);
  if (::WaitForSingleObject(process, 60000) == WAIT_OBJECT_0) ::GetExitCodeProcess(process, &code);
  ::CloseHandle(process);
  return static_cast<long>(code);
}

bool EndsWith(const std::wstring& text, const std::wstring& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ApplicationMode, IconMenuAboutConfigurationAndTheRegisteredQuitFromAnotherProcess) {
  const HWND window = WaitForProgramWindow();
  ASSERT_NE(window, nullptr) << "the program's icon window";
  const DWORD program = ProcessOf(window);
  EXPECT_FALSE(::IsWindowVisible(window));

  // The running instance of the program names this window as its icon's.
  ATL::CRunningInstanceList instance;
  ASSERT_TRUE(WaitFor([&] { return instance.Open(L"Mirovane.Application"); }, 60000));
  {
    ATL::CRunningInstanceList::CLock lock(&instance);  // Open returned holding the mutex
    EXPECT_EQ(instance.Header()->processId, program);
    EXPECT_EQ(instance.Header()->applicationMode, 1u);
    EXPECT_EQ(instance.Header()->window, static_cast<DWORD>(reinterpret_cast<UINT_PTR>(window)));
  }

  // The icon's tooltip names the mode; a mouse move over it adds the uptime
  // of the running instance, which is this process.
  const std::wstring mode = L"Belvora Mirovane (Application Mode)";
  EXPECT_TRUE(WaitFor([&] { return !ShellTipStartingWith(mode).empty(); })) << "mode line";
  ::PostMessageW(window, kCallbackMessage, 1, WM_MOUSEMOVE);
  std::wstring tip;
  EXPECT_TRUE(
      WaitFor([&] { return !(tip = ShellTipStartingWith(mode + L"\r\nUptime ")).empty(); }));
  EXPECT_TRUE(EndsWith(tip, L" [" + std::to_wstring(program) + L"]")) << tip;
  std::printf("tooltip: %ls\n", tip.c_str());
  Screenshot(L"mirovane-tray-application");

  // The taskbar restarts (Explorer crashed or was restarted): the new one has
  // none of the old icons and announces itself with the registered
  // "TaskbarCreated", after which the program's icon is there again.
  const std::vector<uint32_t> shown = CaptureTray();
  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof(icon);
  icon.hWnd = window;
  icon.uID = 1;
  ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &icon)) << "removed behind the program's back";
  EXPECT_TRUE(WaitFor([&] { return ShellTipStartingWith(mode).empty(); })) << "removed";
  EXPECT_TRUE(WaitFor([&] { return CaptureTray() != shown; })) << "gone from the screen";
  ::PostMessageW(window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(WaitFor([&] { return !ShellTipStartingWith(mode).empty(); })) << "icon back";
  EXPECT_TRUE(WaitFor([&] { return CaptureTray() == shown; })) << "the same picture again";
  Screenshot(L"mirovane-tray-after-taskbar-created");

  // The menu: the application pop-up, About as its default item.
  CMenuProbe probe(window);
  ASSERT_TRUE(probe.Ready());
  HWND menuWindow = OpenMenu(window);
  ASSERT_NE(menuWindow, nullptr) << "menu";
  const CProbedMenu menu = probe.Read();
  EXPECT_EQ(menu.defaultId, 0xE140);
  ASSERT_EQ(menu.items.size(), 5u);
  const int ids[] = {0xE140, 0x8005, -1, 0, 0xE141};
  const wchar_t* texts[] = {L"&About...", L"&Open Web Application", L"&HTTP Server Configuration",
                            L"", L"&Close"};
  for (size_t i = 0; i < menu.items.size(); ++i) {
    EXPECT_EQ(menu.items[i].id, ids[i]) << i;
    EXPECT_EQ(menu.items[i].text, texts[i]) << i;
    if (ids[i] != 0) {  // separators are greyed
      EXPECT_FALSE(menu.items[i].grey) << i;
    }
  }
  Screenshot(L"mirovane-tray-menu-application", menuWindow);
  EXPECT_TRUE(testing_tray::DismissMenu(window, menuWindow));

  // A double click opens About; while it is open, another opens no second one.
  ::PostMessageW(window, kCallbackMessage, 1, WM_LBUTTONDBLCLK);
  std::vector<HWND> abouts;
  ASSERT_TRUE(
      WaitFor([&] { return !(abouts = FindWindows(L"#32770", L"About", program)).empty(); }));
  EXPECT_FALSE(::IsWindowEnabled(window));
  ::PostMessageW(window, kCallbackMessage, 1, WM_LBUTTONDBLCLK);
  // The menu comes after anything the second double click would have started.
  menuWindow = OpenMenu(window);
  ASSERT_NE(menuWindow, nullptr);
  EXPECT_TRUE(testing_tray::DismissMenu(window, menuWindow));
  EXPECT_EQ(FindWindows(L"#32770", L"About", program).size(), 1u);
  ::PostMessageW(abouts.front(), WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(WaitFor([&] { return ::IsWindowEnabled(window) != FALSE; }));
  EXPECT_TRUE(FindWindows(L"#32770", L"About", program).empty());

  // The first configuration command opens httpd.config in Notepad.
  ::PostMessageW(window, WM_COMMAND, 0x800B, 0);
  const std::wstring notepad = testing_tray::CloseWindowsTitled(L"httpd.config");
  EXPECT_FALSE(notepad.empty()) << "Notepad";
  std::printf("Notepad: %ls\n", notepad.c_str());

  // The registered "WM_QUIT" from this process ends the program like Close.
  ASSERT_TRUE(::PostMessageW(window, ::RegisterWindowMessageW(L"WM_QUIT"), 0, 0));
  EXPECT_EQ(WaitForExit(program), 0);
  EXPECT_TRUE(WaitFor([&] { return ShellTipStartingWith(mode).empty(); })) << "icon removed";
}

TEST(GermanApplicationMode, TheMenuAndTooltipComeFromTheLanguageDllAndCloseEndsTheProgram) {
  const HWND window = WaitForProgramWindow();
  ASSERT_NE(window, nullptr) << "the program's icon window";
  const DWORD program = ProcessOf(window);
  EXPECT_TRUE(WaitFor([&] {
    return !ShellTipStartingWith(L"Belvora Mirovane (Anwendungsmodus)").empty();
  })) << "German mode line";

  CMenuProbe probe(window);
  ASSERT_TRUE(probe.Ready());
  const HWND menuWindow = OpenMenu(window);
  ASSERT_NE(menuWindow, nullptr) << "menu";
  const CProbedMenu menu = probe.Read();
  EXPECT_EQ(menu.defaultId, 0xE140);
  ASSERT_EQ(menu.items.size(), 5u);
  const wchar_t* texts[] = {L"&Info...", L"&Webanwendung \u00f6ffnen",
                            L"&HTTP-Server-Konfiguration", L"", L"&Schlie\u00dfen"};
  for (size_t i = 0; i < menu.items.size(); ++i) EXPECT_EQ(menu.items[i].text, texts[i]) << i;
  Screenshot(L"mirovane-tray-menu-application-de", menuWindow);
  EXPECT_TRUE(testing_tray::DismissMenu(window, menuWindow));

  ::PostMessageW(window, WM_COMMAND, 0xE141, 0);
  EXPECT_EQ(WaitForExit(program), 0);
}

// The installed service through the service manager.
class CServiceView {
 public:
  CServiceView() {
    m_manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    m_service = ::OpenServiceW(m_manager, kServiceName, SERVICE_QUERY_STATUS);
  }
  ~CServiceView() {
    if (m_service) ::CloseServiceHandle(m_service);
    if (m_manager) ::CloseServiceHandle(m_manager);
  }
  CServiceView(const CServiceView&) = delete;
  CServiceView& operator=(const CServiceView&) = delete;

  bool Installed() const { return m_service != nullptr; }
  DWORD State(DWORD* processId = nullptr) const {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(m_service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                sizeof(status), &needed))
      return 0;
    if (processId) *processId = status.dwProcessId;
    return status.dwCurrentState;
  }

 private:
  SC_HANDLE m_manager = nullptr;
  SC_HANDLE m_service = nullptr;
};

std::wstring ErrorText(HRESULT hr) {
  wchar_t* buffer = nullptr;
  ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = buffer ? buffer : L"";
  ::LocalFree(buffer);
  text.erase(text.find_last_not_of(L" \t\r\n.") + 1);
  return text;
}

TEST(ServiceHelperMode, StartAndStopTheInstalledServiceWithBalloonsStateIconsAndTheErrorBox) {
  const CServiceView service;
  ASSERT_TRUE(service.Installed());
  ASSERT_EQ(service.State(), static_cast<DWORD>(SERVICE_STOPPED));
  const HWND window = WaitForProgramWindow();
  ASSERT_NE(window, nullptr) << "the program's icon window";
  const DWORD program = ProcessOf(window);

  const std::wstring mode = L"Belvora Mirovane (Service Mode)";
  EXPECT_TRUE(WaitFor([&] { return !ShellTipStartingWith(mode).empty(); })) << "mode line";
  EXPECT_TRUE(WaitFor([&] { return TrayShowsColour(testing_tray::kStoppedMark); }))
      << "stopped mark";
  Screenshot(L"mirovane-tray-service-stopped");

  // Stopped: only Start Service is enabled; About is the default item.
  CMenuProbe probe(window);
  ASSERT_TRUE(probe.Ready());
  HWND menuWindow = OpenMenu(window);
  ASSERT_NE(menuWindow, nullptr) << "menu";
  CProbedMenu menu = probe.Read();
  EXPECT_EQ(menu.defaultId, 0xE140);
  ASSERT_EQ(menu.items.size(), 6u);
  EXPECT_EQ(menu.items[0].text, L"&About...");
  ASSERT_NE(menu.Find(0x8002), nullptr);
  ASSERT_NE(menu.Find(0x8003), nullptr);
  EXPECT_EQ(menu.Find(0x8002)->text, L"&Start Service");
  EXPECT_FALSE(menu.Find(0x8002)->grey);
  EXPECT_TRUE(menu.Find(0x8003)->grey);
  EXPECT_FALSE(menu.Find(0xE141)->grey);
  Screenshot(L"mirovane-tray-menu-service", menuWindow);
  EXPECT_TRUE(testing_tray::DismissMenu(window, menuWindow));

  // Start Service starts the installed service; the balloon says so and the
  // icon shows the running mark.
  const DWORD started = ::GetTickCount();
  ::PostMessageW(window, WM_COMMAND, 0x8002, 0);
  DWORD serviceProcess = 0;
  EXPECT_TRUE(
      WaitFor([&] { return service.State(&serviceProcess) == SERVICE_RUNNING; }, kServiceLimitMs));
  EXPECT_TRUE(WaitFor([&] { return ShellShowsText(L"Service started"); })) << "balloon text";
  std::vector<HWND> balloons;
  EXPECT_TRUE(WaitFor([&] { return !(balloons = testing_tray::BalloonWindows()).empty(); }));
  if (!balloons.empty()) Screenshot(L"mirovane-tray-balloon", balloons.front());
  EXPECT_TRUE(FindWindows(L"#32770", L"Error", program).empty());
  EXPECT_TRUE(WaitFor([&] { return TrayShowsColour(testing_tray::kRunningMark); }, kServiceLimitMs))
      << "running mark";
  std::printf("running mark %lu ms after Start Service\n", ::GetTickCount() - started);
  // The balloon's stem would cover the icon.
  WaitFor([] { return testing_tray::BalloonWindows().empty(); }, 30000);
  Screenshot(L"mirovane-tray-service-running");

  // The tooltip's uptime is that of the service's process. The pointer over
  // the notification area has refreshed the tooltip already, and a refresh
  // waits 10 s for the next: mouse moves until one refreshes it.
  std::wstring tip;
  EXPECT_TRUE(WaitFor(
      [&] {
        ::PostMessageW(window, kCallbackMessage, 1, WM_MOUSEMOVE);
        return !(tip = ShellTipStartingWith(mode + L"\r\nUptime ")).empty();
      },
      30000))
      << ShellTipStartingWith(mode);
  EXPECT_TRUE(EndsWith(tip, L" [" + std::to_wstring(serviceProcess) + L"]")) << tip;
  std::printf("tooltip: %ls\n", tip.c_str());

  menuWindow = OpenMenu(window);
  ASSERT_NE(menuWindow, nullptr);
  menu = probe.Read();
  ASSERT_NE(menu.Find(0x8003), nullptr);
  EXPECT_TRUE(menu.Find(0x8002)->grey);
  EXPECT_FALSE(menu.Find(0x8003)->grey);
  EXPECT_TRUE(testing_tray::DismissMenu(window, menuWindow));

  // Stop Service.
  ::PostMessageW(window, WM_COMMAND, 0x8003, 0);
  EXPECT_TRUE(WaitFor([&] { return service.State() == SERVICE_STOPPED; }, kServiceLimitMs));
  EXPECT_TRUE(WaitFor([&] { return ShellShowsText(L"Service stopped"); })) << "balloon text";
  EXPECT_TRUE(WaitFor([&] { return TrayShowsColour(testing_tray::kStoppedMark); }, kServiceLimitMs))
      << "stopped mark again";

  // A second start right behind the first finds the service starting: the
  // error box with the error text.
  ::PostMessageW(window, WM_COMMAND, 0x8002, 0);
  ::PostMessageW(window, WM_COMMAND, 0x8002, 0);
  std::vector<HWND> boxes;
  ASSERT_TRUE(
      WaitFor([&] { return !(boxes = FindWindows(L"#32770", L"Error", program)).empty(); }));
  EXPECT_EQ(TextOf(boxes.front()), L"Error");
  EXPECT_EQ(TextOf(::GetDlgItem(boxes.front(), 0xFFFF)),
            ErrorText(HRESULT_FROM_WIN32(ERROR_SERVICE_ALREADY_RUNNING)));
  // The program's own box (it carries its object), not a bare one.
  EXPECT_NE(::GetPropW(boxes.front(), L"Mirovane.MessageBox"), nullptr);
  EXPECT_TRUE(testing_tray::WaitForTextPainted(::GetDlgItem(boxes.front(), 0xFFFF)));
  EXPECT_FALSE(
      testing_tray::SaveScreenPng(WindowRect(boxes.front()), L"mirovane-tray-error-box").empty());
  ::PostMessageW(boxes.front(), WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(WaitFor([&] { return FindWindows(L"#32770", L"Error", program).empty(); }));
  EXPECT_TRUE(WaitFor([&] { return service.State() == SERVICE_RUNNING; }, kServiceLimitMs));
  ::PostMessageW(window, WM_COMMAND, 0x8003, 0);
  EXPECT_TRUE(WaitFor([&] { return service.State() == SERVICE_STOPPED; }, kServiceLimitMs));

  // Close ends the program.
  ::PostMessageW(window, WM_COMMAND, 0xE141, 0);
  EXPECT_EQ(WaitForExit(program), 0);
}

}  // namespace
