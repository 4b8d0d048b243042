// The notification-area icon across a restart of the taskbar: the new taskbar
// broadcasts the registered "TaskbarCreated" and knows none of the old icons.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "shell/notify_icon_window.h"
#include "support/replacements.h"
#include "tests/shell/screen_capture.h"
#include "tests/shell/tray_fixture.h"

namespace {

using testing_tray::CaptureTray;
using testing_tray::CTrayThread;
using testing_tray::ShellTipStartingWith;
using testing_tray::WaitFor;
using testing_tray::WindowRect;

UINT TaskbarCreatedMessage() { return ::RegisterWindowMessageW(L"TaskbarCreated"); }

// Removes the window's icon from the shell as a restarting taskbar loses it.
bool RemoveIconBehindTheWindowsBack(HWND window) {
  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof(icon);
  icon.hWnd = window;
  icon.uID = CBaseModule::CNotifyIconWindow::kIconId;
  return ::Shell_NotifyIconW(NIM_DELETE, &icon) != FALSE;
}

class TaskbarCreated : public testing::Test {
 protected:
  static void SetUpTestSuite() { ATL::LoadProductInfo(); }
  void SetUp() override { ASSERT_NE(::GetSystemMetrics(SM_CXSCREEN), 0) << "a display"; }
};

// The icon comes back as it was: tooltip and picture (the service helper's
// with the mark of the service's state).
TEST_F(TaskbarCreated, TheIconRemovedBehindTheWindowsBackComesBackAsItWas) {
  const std::wstring serviceName =
      L"Mirovane Taskbar Test " + std::to_wstring(::GetCurrentProcessId());
  testing_tray::CTestService service(serviceName, 0);
  ASSERT_TRUE(service.Installed());
  const struct {
    BOOL serviceHelper;
    const wchar_t* mode;
    const wchar_t* screenshot;
  } cases[] = {
      {FALSE, L"Belvora Mirovane (Application Mode)", L"tray-taskbar-created-application"},
      {TRUE, L"Belvora Mirovane (Service Mode)", L"tray-taskbar-created-service"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    CTrayThread tray(c.serviceHelper, serviceName);
    ASSERT_NE(tray.Window(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return !ShellTipStartingWith(c.mode).empty(); }));
    if (c.serviceHelper) {
      EXPECT_TRUE(
          WaitFor([] { return testing_tray::TrayShowsColour(testing_tray::kStoppedMark); }));
    }
    std::vector<uint32_t> shown;
    WaitFor([&] {  // settled: two captures in a row agree
      std::vector<uint32_t> now = CaptureTray();
      const bool settled = !now.empty() && now == shown;
      shown = std::move(now);
      return settled;
    });

    ASSERT_TRUE(RemoveIconBehindTheWindowsBack(tray.Window()));
    ASSERT_TRUE(WaitFor([&] { return ShellTipStartingWith(c.mode).empty(); })) << "removed";
    EXPECT_TRUE(WaitFor([&] { return CaptureTray() != shown; })) << "gone from the screen";

    ::PostMessageW(tray.Window(), TaskbarCreatedMessage(), 0, 0);
    EXPECT_TRUE(WaitFor([&] { return !ShellTipStartingWith(c.mode).empty(); })) << "back";
    EXPECT_TRUE(WaitFor([&] { return CaptureTray() == shown; })) << "the same picture again";
    const HWND trayWindow = testing_tray::FindTrayWindow();
    ASSERT_NE(trayWindow, nullptr);
    testing_tray::SaveScreenPng(WindowRect(trayWindow), c.screenshot);
  }
}

// The platform calls of the window, recorded; the shell stays the real one
// except for the adds that a test refuses (no taskbar yet).
struct CShellRecorder {
  struct CFilterCall {
    HWND window;
    UINT message;
    DWORD action;
    DWORD size;
    int addsBefore;
    BOOL result;
  };
  std::mutex lock;
  int refuseAdds = 0;
  int adds = 0;
  std::vector<CFilterCall> filterCalls;
};
CShellRecorder g_shell;

BOOL WINAPI RecordNotifyIcon(DWORD what, PNOTIFYICONDATAW data) {
  if (what == NIM_ADD) {
    std::lock_guard<std::mutex> hold(g_shell.lock);
    ++g_shell.adds;
    if (g_shell.refuseAdds > 0) {
      --g_shell.refuseAdds;
      return FALSE;
    }
  }
  return ::Shell_NotifyIconW(what, data);
}

BOOL WINAPI RecordMessageFilter(HWND window, UINT message, DWORD action,
                                PCHANGEFILTERSTRUCT filter) {
  const BOOL result = ::ChangeWindowMessageFilterEx(window, message, action, filter);
  std::lock_guard<std::mutex> hold(g_shell.lock);
  g_shell.filterCalls.push_back(
      {window, message, action, filter ? filter->cbSize : 0, g_shell.adds, result});
  return result;
}

// Started before the taskbar (at logon): the first add fails, and the icon
// appears when the taskbar announces itself. The process runs elevated, so
// that announcement from Explorer gets through only once the window's message
// filter allows it, which is asked for before the first add.
TEST_F(TaskbarCreated, AnAddThatFoundNoTaskbarIsMadeAtTheMessageTheFilterLetsThrough) {
  {
    std::lock_guard<std::mutex> hold(g_shell.lock);
    g_shell.refuseAdds = 1;
  }
  CBaseModule::CNotifyIconWindow::CPlatformCalls calls;
  calls.notifyIcon = &RecordNotifyIcon;
  calls.changeMessageFilter = &RecordMessageFilter;
  CTrayThread tray(FALSE, L"", calls);
  ASSERT_NE(tray.Window(), nullptr);
  const std::wstring mode = L"Belvora Mirovane (Application Mode)";
  {
    std::lock_guard<std::mutex> hold(g_shell.lock);
    EXPECT_EQ(g_shell.adds, 1);
    // What Windows requires: the window of this process, the registered
    // message, MSGFLT_ALLOW, and a record whose size is its own.
    EXPECT_EQ(g_shell.filterCalls.size(), 1u);
    for (const CShellRecorder::CFilterCall& call : g_shell.filterCalls) {
      EXPECT_EQ(call.window, tray.Window());
      EXPECT_GE(call.message, 0xC000u);
      EXPECT_EQ(call.message, TaskbarCreatedMessage());
      EXPECT_EQ(call.action, static_cast<DWORD>(MSGFLT_ALLOW));
      EXPECT_EQ(call.size, 8u);
      EXPECT_EQ(call.size, sizeof(CHANGEFILTERSTRUCT));
      EXPECT_EQ(call.addsBefore, 0) << "the filter comes before the first add";
      std::printf("ChangeWindowMessageFilterEx under Wine: %d\n", call.result);
    }
  }
  EXPECT_TRUE(ShellTipStartingWith(mode).empty()) << "the refused add reached no shell";

  ::PostMessageW(tray.Window(), TaskbarCreatedMessage(), 0, 0);
  EXPECT_TRUE(WaitFor([&] { return !ShellTipStartingWith(mode).empty(); })) << "added now";
  std::lock_guard<std::mutex> hold(g_shell.lock);
  EXPECT_EQ(g_shell.adds, 2);
  EXPECT_EQ(g_shell.filterCalls.size(), 1u);
}

}  // namespace
