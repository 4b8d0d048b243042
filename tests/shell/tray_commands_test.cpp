// Commands of the notification-area window that reach outside it: the About
// box, one at a time.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "shell/notify_icon_window.h"
#include "support/replacements.h"
#include "tests/shell/tray_fixture.h"

namespace {

using testing_tray::CTrayThread;
using testing_tray::FindWindows;
using testing_tray::WaitFor;

constexpr UINT kCallbackMessage = CBaseModule::CNotifyIconWindow::kCallbackMessage;

class TrayCommands : public testing::Test {
 protected:
  static void SetUpTestSuite() { ATL::LoadProductInfo(); }
  void SetUp() override { ASSERT_NE(::GetSystemMetrics(SM_CXSCREEN), 0) << "a display"; }
};

std::vector<HWND> AboutBoxes() { return FindWindows(L"#32770", L"About", ::GetCurrentProcessId()); }

// The menu's About while the box is open (the tray window is disabled, but the
// shell still hands it the right click) opens no second box, and the window
// stays disabled until the one box closes.
TEST_F(TrayCommands, TheMenusAboutWhileTheBoxIsOpenOpensNoSecondOne) {
  CTrayThread tray(FALSE, L"");
  const HWND window = tray.Window();
  ASSERT_NE(window, nullptr);
  ::PostMessageW(window, kCallbackMessage, 1, WM_LBUTTONDBLCLK);
  std::vector<HWND> abouts;
  ASSERT_TRUE(WaitFor([&] { return !(abouts = AboutBoxes()).empty(); }));
  EXPECT_FALSE(::IsWindowEnabled(window));

  // About by its mnemonic in the menu, as the keyboard chooses it.
  const HWND menu = testing_tray::OpenMenu(window, kCallbackMessage);
  ASSERT_NE(menu, nullptr);
  ::PostMessageW(window, WM_CHAR, L'a', 0);
  ASSERT_TRUE(WaitFor([&] { return !::IsWindowVisible(menu); })) << "About chosen";
  // The command that the menu posted comes before this menu.
  const HWND later = testing_tray::OpenMenu(window, kCallbackMessage);
  ASSERT_NE(later, nullptr);
  EXPECT_TRUE(testing_tray::DismissMenu(window, later));
  abouts = AboutBoxes();
  EXPECT_EQ(abouts.size(), 1u);
  EXPECT_FALSE(::IsWindowEnabled(window));

  // Closing boxes from the newest: the window is enabled only with the last gone.
  for (size_t open = abouts.size(); open > 0; --open) {
    const HWND newest = abouts.front();  // top of the z-order
    ::PostMessageW(newest, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(WaitFor([&] { return !::IsWindow(newest); }));
    abouts = AboutBoxes();
    if (!abouts.empty()) {
      EXPECT_FALSE(::IsWindowEnabled(window)) << abouts.size() << " About box(es) still open";
    }
  }
  EXPECT_TRUE(WaitFor([&] { return ::IsWindowEnabled(window) != FALSE; }));
}

}  // namespace
