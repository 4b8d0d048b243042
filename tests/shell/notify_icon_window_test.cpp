/*
 * Tests the tray window running on a separate tray thread, judging it by what the shell and screen
 * show: tooltip text, balloons, icon colour, the popup menu and the dialogs it opens. SetUp first
 * makes this process the registered running instance, so the tooltip's process id is the test's
 * own. Application mode is checked for class, title, menu, the About dialog, opening the
 * configuration file and closing. A child process posting a registered quit message must end the
 * loop. Service-helper mode starts and stops a test service while checking menu enabling,
 * balloons, icon colour and the error box.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstdio>

#include <algorithm>
#include <string>
#include <vector>

#include "atl/hresult.h"
#include "atl/running_instance_list.h"
#include "configuration/configuration_manager.h"
#include "shell/notify_icon_window.h"
#include "shell/resources/resource.h"
#include "support/message_text.h"
#include "support/replacements.h"
#include "tests/common/process_start.h"
#include "tests/shell/screen_capture.h"
#include "tests/shell/tray_fixture.h"

namespace {

using testing_tray::CTrayThread;
using testing_tray::FindWindows;
using testing_tray::WaitFor;

using testing_tray::ShellTipStartingWith;
using testing_tray::Union;
using testing_tray::WindowRect;

// Opens the window's popup menu through its callback message and returns the menu window, or null.
HWND OpenMenu(HWND window) {
  return testing_tray::OpenMenu(window, CBaseModule::CNotifyIconWindow::kCallbackMessage);
}

void DismissMenu(HWND owner, HWND menu) { EXPECT_TRUE(testing_tray::DismissMenu(owner, menu)); }

// The running instance whose uptime the tooltip shows.
class TrayWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() { ATL::LoadProductInfo(); }
  void SetUp() override {
    ASSERT_NE(::GetSystemMetrics(SM_CXSCREEN), 0) << "a display";
    BOOL existed = FALSE;
    // existed reports whether the shared list was already there; the header's process id is set to
    // this process either way.
    m_instance.Create(L"Mirovane.Application", &existed);
    m_instance.Header()->processId = ::GetCurrentProcessId();
    ::ReleaseMutex(m_instance.LockMutex());
  }

  ATL::CRunningInstanceList m_instance;
};

TEST_F(TrayWindow, ApplicationModeShowsItsIconTooltipAndMenuAndOpensTheConfiguration) {
  char temp[MAX_PATH];
  ::GetTempPathA(MAX_PATH, temp);
  // The folder is named by process id, so runs going on at the same time do not share a file.
  const std::string folder = std::string(temp) + "tray-" + std::to_string(::GetCurrentProcessId());
  ::CreateDirectoryA(folder.c_str(), nullptr);
  const std::string config = folder + "\\httpd.config";
  FILE* file = fopen(config.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fputs("[WebServer]\nHttpPort = 8080\nServerAddress = 127.0.0.1\n", file);
  fclose(file);
  try {
    configuration::CConfigurationManager::Instance().LoadHttpdConfig(config);
  } catch (...) {
    // Only the path is needed.
  }

  // FALSE with an empty service name selects application mode; the service test passes TRUE with a
  // name instead.
  CTrayThread tray(FALSE, L"");
  const HWND window = tray.Window();
  ASSERT_NE(window, nullptr);
  wchar_t className[64] = {};
  ::GetClassNameW(window, className, 64);
  EXPECT_STREQ(className, L"CBaseModule::CNotifyIconWindow");
  EXPECT_EQ(testing_tray::TextOf(window), L"Mirovane.NotifyIconWindow");
  // The tray window itself stays hidden; only the shell icon is visible.
  EXPECT_FALSE(::IsWindowVisible(window));

  // The icon is in the shell with the mode line and the running instance's uptime.
  const std::wstring head = L"Belvora Mirovane (Application Mode)\r\nUptime ";
  std::wstring tip;
  // WaitFor polls until the shell shows a tooltip starting with head, and keeps that tooltip in
  // tip.
  ASSERT_TRUE(WaitFor([&] { return !(tip = ShellTipStartingWith(head)).empty(); }));
  const std::wstring pid = L" [" + std::to_wstring(::GetCurrentProcessId()) + L"]";
  // The tooltip ends with " [pid]", for example " [4242]" for process 4242, the id written into
  // the running-instance header in SetUp.
  EXPECT_EQ(tip.substr(tip.size() - pid.size()), pid) << tip;
  const HWND trayWindow = testing_tray::FindTrayWindow();
  ASSERT_NE(trayWindow, nullptr);
  testing_tray::SaveScreenPng(WindowRect(trayWindow), L"tray-application");

  // The menu: pop-up 0, About as default item.
  const HWND menuWindow = OpenMenu(window);
  ASSERT_NE(menuWindow, nullptr);
  // MN_GETHMENU asks the open menu window for its HMENU, so the items can be inspected.
  const auto menu = reinterpret_cast<HMENU>(::SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
  // Five items in application mode; service mode shows six.
  ASSERT_EQ(::GetMenuItemCount(menu), 5);
  EXPECT_EQ(::GetMenuItemID(menu, 0), 0xE140u);
  EXPECT_EQ(::GetMenuItemID(menu, 1), 0x8005u);
  EXPECT_EQ(::GetMenuDefaultItem(menu, FALSE, 0), 0xE140u);
  testing_tray::SaveScreenPng(Union(WindowRect(trayWindow), WindowRect(menuWindow)),
                              L"tray-menu-application");
  DismissMenu(window, menuWindow);

  // About opens on a double click; while it is open a second one does not.
  ::PostMessageW(window, CBaseModule::CNotifyIconWindow::kCallbackMessage, 1, WM_LBUTTONDBLCLK);
  std::vector<HWND> abouts;
  // The posted callback carries the mouse message in lParam, standing in for a double click on the
  // icon.
  ASSERT_TRUE(WaitFor([&] {
    return !(abouts = FindWindows(L"#32770", L"About", ::GetCurrentProcessId())).empty();
  }));
  // The tray window is disabled while About is up.
  EXPECT_FALSE(::IsWindowEnabled(window));
  ::SendMessageW(window, CBaseModule::CNotifyIconWindow::kCallbackMessage, 1, WM_LBUTTONDBLCLK);
  // A command posted by that double click would come before this menu.
  const HWND secondMenu = OpenMenu(window);
  ASSERT_NE(secondMenu, nullptr);
  // Still exactly one About dialog after the second double click.
  EXPECT_EQ(FindWindows(L"#32770", L"About", ::GetCurrentProcessId()).size(), 1u);
  DismissMenu(window, secondMenu);
  ::PostMessageW(abouts.front(), WM_COMMAND, IDOK, 0);
  // Closing About enables the window again.
  EXPECT_TRUE(WaitFor([&] { return ::IsWindowEnabled(window) != FALSE; }));

  // httpd.config opens in Notepad.
  ::PostMessageW(window, WM_COMMAND, 0x800B, 0);
  // The file opens in an editor whose window title holds the file name; finding and closing that
  // window shows it opened.
  EXPECT_FALSE(testing_tray::CloseWindowsTitled(L"httpd.config").empty()) << "Notepad";

  // Close ends the loop; the icon goes with the window.
  ::PostMessageW(window, WM_COMMAND, 0xE141, 0);
  // Ended reports that the tray thread's message loop has returned.
  EXPECT_TRUE(WaitFor([&] { return tray.Ended(); }));
  // Once no tooltip starting with head is left, the icon has been removed.
  EXPECT_TRUE(WaitFor([&] { return ShellTipStartingWith(head).empty(); }));
}

TEST_F(TrayWindow, RegisteredQuitMessageFromAnotherProcessEndsTheLoopLikeClose) {
  CTrayThread tray(FALSE, L"");
  ASSERT_NE(tray.Window(), nullptr);
  wchar_t command[MAX_PATH + 32];
  // The helper program gets the window handle in hex, for example 1a2b, and posts the registered
  // quit message to it from another process.
  swprintf(command, MAX_PATH + 32, L"\"%ls\" %llx", MIROVANE_TEST_POST_QUIT,
           static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(tray.Window())));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  testing_process::CStartFailure failure;
  ASSERT_TRUE(testing_process::StartProcess(nullptr, command, FALSE, 0, startup, process, &failure))
      << failure.text;
  // Waits up to 30 s for the helper; an exit code of 0 means its post succeeded.
  EXPECT_EQ(::WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
  DWORD exitCode = 1;
  ::GetExitCodeProcess(process.hProcess, &exitCode);
  EXPECT_EQ(exitCode, 0u) << "posted";
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  EXPECT_TRUE(WaitFor([&] { return tray.Ended(); }));
}

using testing_tray::CTestService;
using testing_tray::kRunningMark;
using testing_tray::kStoppedMark;
using testing_tray::TrayShowsColour;

// True when the command's item is grayed in the open menu.
bool Grey(HMENU menu, UINT id) { return (::GetMenuState(menu, id, MF_BYCOMMAND) & MF_GRAYED) != 0; }

using testing_tray::BalloonWindows;

TEST_F(TrayWindow, ServiceHelperModeStartsAndStopsTheServiceWithBalloonsAndStateIcons) {
  // Named with this process id, so runs going on at the same time do not clash over one service.
  const std::wstring name = L"Mirovane Tray Test " + std::to_wstring(::GetCurrentProcessId());
  CTestService service(name, 0);
  ASSERT_TRUE(service.Installed());
  ASSERT_EQ(service.State(), static_cast<DWORD>(SERVICE_STOPPED));

  // TRUE with the service name puts the window in service-helper mode, watching that service.
  CTrayThread tray(TRUE, name);
  const HWND window = tray.Window();
  ASSERT_NE(window, nullptr);
  const std::wstring head = L"Belvora Mirovane (Service Mode)\r\nUptime ";
  EXPECT_TRUE(WaitFor([&] { return !ShellTipStartingWith(head).empty(); }));
  // TrayShowsColour checks the screen for the stopped state's colour mark on the icon.
  EXPECT_TRUE(WaitFor([&] { return TrayShowsColour(kStoppedMark); })) << "stopped mark";
  const HWND trayWindow = testing_tray::FindTrayWindow();
  ASSERT_NE(trayWindow, nullptr);
  testing_tray::SaveScreenPng(WindowRect(trayWindow), L"tray-service-stopped");

  // Stopped: only Start Service is enabled.
  HWND menuWindow = OpenMenu(window);
  ASSERT_NE(menuWindow, nullptr);
  auto menu = reinterpret_cast<HMENU>(::SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
  // Six items in this mode, one more than in application mode.
  ASSERT_EQ(::GetMenuItemCount(menu), 6);
  EXPECT_EQ(::GetMenuDefaultItem(menu, FALSE, 0), 0xE140u);
  EXPECT_FALSE(Grey(menu, 0x8002));
  EXPECT_TRUE(Grey(menu, 0x8003));
  testing_tray::SaveScreenPng(Union(WindowRect(trayWindow), WindowRect(menuWindow)),
                              L"tray-menu-service");
  DismissMenu(window, menuWindow);

  // Start Service: the service runs, the balloon says so, the icon follows.
  const DWORD started = ::GetTickCount();
  ::PostMessageW(window, WM_COMMAND, 0x8002, 0);
  EXPECT_TRUE(WaitFor([&] { return service.State() == SERVICE_RUNNING; }, 30000));
  // Any error box that appears after the start is reported with its text as a failure.
  for (HWND box : FindWindows(L"#32770", L"Error", ::GetCurrentProcessId()))
    ADD_FAILURE() << testing_tray::TextOf(::GetDlgItem(box, 0xFFFF));
  EXPECT_TRUE(WaitFor([&] { return testing_tray::ShellShowsText(L"Service started"); }));
  std::vector<HWND> balloons;
  ASSERT_TRUE(WaitFor([&] { return !(balloons = BalloonWindows()).empty(); })) << "a balloon";
  testing_tray::SaveScreenPng(Union(WindowRect(trayWindow), WindowRect(balloons.front())),
                              L"tray-balloon");
  EXPECT_TRUE(WaitFor([&] { return TrayShowsColour(kRunningMark); })) << "running mark";
  // Elapsed ticks from posting the start command to the running mark, printed for timing only.
  printf("running mark %lu ms after Start Service\n", ::GetTickCount() - started);

  menuWindow = OpenMenu(window);
  ASSERT_NE(menuWindow, nullptr);
  menu = reinterpret_cast<HMENU>(::SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
  EXPECT_TRUE(Grey(menu, 0x8002));
  EXPECT_FALSE(Grey(menu, 0x8003));
  DismissMenu(window, menuWindow);

  // Stop Service.
  ::PostMessageW(window, WM_COMMAND, 0x8003, 0);
  EXPECT_TRUE(WaitFor([&] { return service.State() == SERVICE_STOPPED; }, 30000));
  EXPECT_TRUE(WaitFor([&] { return testing_tray::ShellShowsText(L"Service stopped"); }));
  EXPECT_TRUE(WaitFor([&] { return TrayShowsColour(kStoppedMark); })) << "stopped mark again";

  // While a start is pending neither command is enabled, and starting again
  // shows the error box with the error text.
  ASSERT_TRUE(service.SetStartDelay(8000));
  ::PostMessageW(window, WM_COMMAND, 0x8002, 0);
  // The slowed start keeps the service pending long enough for the menu to be opened and checked.
  ASSERT_TRUE(WaitFor([&] { return service.State() == SERVICE_START_PENDING; }, 30000));
  menuWindow = OpenMenu(window);
  ASSERT_NE(menuWindow, nullptr);
  menu = reinterpret_cast<HMENU>(::SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
  // Both commands are grayed while the start is pending.
  EXPECT_TRUE(Grey(menu, 0x8002));
  EXPECT_TRUE(Grey(menu, 0x8003));
  DismissMenu(window, menuWindow);
  ::PostMessageW(window, WM_COMMAND, 0x8002, 0);
  std::vector<HWND> boxes;
  // Starting again while the first start is still pending fails, and the window shows the failure
  // in its error box.
  ASSERT_TRUE(WaitFor([&] {
    return !(boxes = FindWindows(L"#32770", L"Error", ::GetCurrentProcessId())).empty();
  }));
  // The expected text is the system message for ERROR_SERVICE_ALREADY_RUNNING as an HRESULT, with
  // trailing blanks, line ends and dots cut off.
  std::wstring expected = ATL::FormatSystemMessage(
      static_cast<DWORD>(ATL::AtlHresultFromWin32(ERROR_SERVICE_ALREADY_RUNNING)));
  expected.erase(expected.find_last_not_of(L" \t\r\n.") + 1);
  EXPECT_EQ(testing_tray::TextOf(::GetDlgItem(boxes.front(), 0xFFFF)), expected);
  // The program's own box (it carries its object), not a bare one.
  EXPECT_NE(::GetPropW(boxes.front(), L"Mirovane.MessageBox"), nullptr);
  // Waits until the text is painted, so the screenshot shows it.
  EXPECT_TRUE(testing_tray::WaitForTextPainted(::GetDlgItem(boxes.front(), 0xFFFF)));
  testing_tray::SaveScreenPng(WindowRect(boxes.front()), L"tray-error-box");
  ::PostMessageW(boxes.front(), WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(
      WaitFor([&] { return FindWindows(L"#32770", L"Error", ::GetCurrentProcessId()).empty(); }));
  // Once the delay passes, the pending start completes and the service runs.
  EXPECT_TRUE(WaitFor([&] { return service.State() == SERVICE_RUNNING; }, 30000));
}

}  // namespace
