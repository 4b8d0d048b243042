#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "atl/running_instance_list.h"
#include "configuration/configuration_manager.h"
#include "shell/notify_icon_window.h"
#include "shell/resources/resource.h"
#include "support/replacements.h"
#include "tests/shell/screen_capture.h"
#include "tests/shell/tray_fixture.h"

namespace {

using testing_tray::CTrayThread;
using testing_tray::FindWindows;
using testing_tray::WaitFor;

// What the shell shows as tooltip texts and balloons; empty when none matches.
std::wstring ShellTipStartingWith(const std::wstring& head) {
  for (const std::wstring& text : testing_tray::ReadShellTooltipTexts())
    if (text.compare(0, head.size(), head) == 0) return text;
  return std::wstring();
}

HWND WaitForMenu() {
  HWND menu = nullptr;
  WaitFor([&] {
    const auto found = FindWindows(L"#32768", L"", true);
    menu = found.empty() ? nullptr : found.front();
    return menu != nullptr;
  });
  return menu;
}

void DismissMenu(HWND owner, HWND menu) {
  ::PostMessageW(owner, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_TRUE(WaitFor([&] { return !::IsWindowVisible(menu); }));
}

RECT Union(const RECT& a, const RECT& b) {
  RECT both;
  ::UnionRect(&both, &a, &b);
  return both;
}

RECT WindowRect(HWND window) {
  RECT rect{};
  ::GetWindowRect(window, &rect);
  return rect;
}

// The running instance whose uptime the tooltip shows.
class TrayWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() { ATL::LoadProductInfo(); }
  void SetUp() override {
    ASSERT_NE(::GetSystemMetrics(SM_CXSCREEN), 0) << "a display";
    BOOL existed = FALSE;
    m_instance.Create(L"Mirovane.Application", &existed);
    m_instance.Header()->processId = ::GetCurrentProcessId();
    ::ReleaseMutex(m_instance.LockMutex());
  }

  ATL::CRunningInstanceList m_instance;
};

TEST_F(TrayWindow, ApplicationModeShowsItsIconTooltipAndMenuAndOpensTheConfiguration) {
  char temp[MAX_PATH];
  ::GetTempPathA(MAX_PATH, temp);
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

  CTrayThread tray(FALSE, L"");
  const HWND window = tray.Window();
  ASSERT_NE(window, nullptr);
  wchar_t className[64] = {};
  ::GetClassNameW(window, className, 64);
  EXPECT_STREQ(className, L"CBaseModule::CNotifyIconWindow");
  EXPECT_EQ(testing_tray::TextOf(window), L"Mirovane.NotifyIconWindow");
  EXPECT_FALSE(::IsWindowVisible(window));

  // The icon is in the shell with the mode line and the running instance's uptime.
  const std::wstring head = L"Belvora Mirovane (Application Mode)\r\nUptime ";
  std::wstring tip;
  ASSERT_TRUE(WaitFor([&] { return !(tip = ShellTipStartingWith(head)).empty(); }));
  const std::wstring pid = L" [" + std::to_wstring(::GetCurrentProcessId()) + L"]";
  EXPECT_EQ(tip.substr(tip.size() - pid.size()), pid) << tip;
  const HWND trayWindow = testing_tray::FindTrayWindow();
  ASSERT_NE(trayWindow, nullptr);
  testing_tray::SaveScreenPng(WindowRect(trayWindow), L"tray-application");

  // The menu: pop-up 0, About as default item.
  ::PostMessageW(window, CNotifyIconWindow::kCallbackMessage, 1, WM_RBUTTONUP);
  const HWND menuWindow = WaitForMenu();
  ASSERT_NE(menuWindow, nullptr);
  const auto menu = reinterpret_cast<HMENU>(::SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
  ASSERT_EQ(::GetMenuItemCount(menu), 5);
  EXPECT_EQ(::GetMenuItemID(menu, 0), 0xE140u);
  EXPECT_EQ(::GetMenuItemID(menu, 1), 0x8005u);
  EXPECT_EQ(::GetMenuDefaultItem(menu, FALSE, 0), 0xE140u);
  testing_tray::SaveScreenPng(Union(WindowRect(trayWindow), WindowRect(menuWindow)),
                              L"tray-menu-application");
  DismissMenu(window, menuWindow);

  // About opens on a double click; while it is open a second one does not.
  ::PostMessageW(window, CNotifyIconWindow::kCallbackMessage, 1, WM_LBUTTONDBLCLK);
  std::vector<HWND> abouts;
  ASSERT_TRUE(WaitFor([&] { return !(abouts = FindWindows(L"#32770", L"About", true)).empty(); }));
  EXPECT_FALSE(::IsWindowEnabled(window));
  ::SendMessageW(window, CNotifyIconWindow::kCallbackMessage, 1, WM_LBUTTONDBLCLK);
  // A command posted by that double click would come before this menu.
  ::PostMessageW(window, CNotifyIconWindow::kCallbackMessage, 1, WM_RBUTTONUP);
  const HWND secondMenu = WaitForMenu();
  ASSERT_NE(secondMenu, nullptr);
  EXPECT_EQ(FindWindows(L"#32770", L"About", true).size(), 1u);
  DismissMenu(window, secondMenu);
  ::PostMessageW(abouts.front(), WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(WaitFor([&] { return ::IsWindowEnabled(window) != FALSE; }));

  // httpd.config opens in Notepad.
  ::PostMessageW(window, WM_COMMAND, 0x800B, 0);
  std::vector<HWND> notepad;
  EXPECT_TRUE(WaitFor(
      [&] { return !(notepad = FindWindows(nullptr, L"httpd.config", false)).empty(); }, 30000));
  for (HWND w : notepad) ::PostMessageW(w, WM_CLOSE, 0, 0);

  // Close ends the loop; the icon goes with the window.
  ::PostMessageW(window, WM_COMMAND, 0xE141, 0);
  EXPECT_TRUE(WaitFor([&] { return tray.Ended(); }));
  EXPECT_TRUE(WaitFor([&] { return ShellTipStartingWith(head).empty(); }));
}

}  // namespace
