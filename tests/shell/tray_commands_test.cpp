// Commands of the notification-area window that reach outside it: the About
// box (one at a time), Notepad on the configuration files, and the service
// state icon refreshed by the timer.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "atl/module.h"
#include "configuration/configuration_manager.h"
#include "servers/servers.h"
#include "shell/error_text.h"
#include "shell/notify_icon_window.h"
#include "support/replacements.h"
#include "tests/shell/gui_test_support.h"
#include "tests/shell/screen_capture.h"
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

// The calls the window makes to open files, recorded instead of started.
struct CShellExecuteCall {
  std::wstring verb;
  std::wstring file;
  std::wstring parameters;
  bool directory;
  int show;
};
std::mutex g_executeLock;
std::vector<CShellExecuteCall> g_executed;

HINSTANCE WINAPI RecordShellExecute(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                                    LPCWSTR directory, INT show) {
  std::lock_guard<std::mutex> hold(g_executeLock);
  g_executed.push_back({verb ? verb : L"", file ? file : L"", parameters ? parameters : L"",
                        directory != nullptr, show});
  return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(33));
}

// The process runs elevated: Notepad comes from the system folder by full
// path (a bare name is looked for in the current folder first), and a file
// path with blanks stays one argument.
TEST_F(TrayCommands, TheConfigurationFilesOpenInTheSystemFoldersNotepadWithTheirPathsQuoted) {
  char temp[MAX_PATH];
  ::GetTempPathA(MAX_PATH, temp);
  const std::string folder =
      std::string(temp) + "tray config " + std::to_string(::GetCurrentProcessId());
  ::CreateDirectoryA(folder.c_str(), nullptr);
  const std::string config = folder + "\\httpd.config";
  FILE* file = fopen(config.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fputs(
      "[WebServer]\nHttpPort = 8080\nServerAddress = 127.0.0.1\n"
      "[Marvik]\nServers = mkservers.config\n[Auth]\nUsers = users.config\n",
      file);
  fclose(file);
  try {
    configuration::CConfigurationManager::Instance().LoadHttpdConfig(config);
  } catch (...) {
    // Only the paths are needed.
  }

  wchar_t system[MAX_PATH] = {};
  ASSERT_NE(::GetSystemDirectoryW(system, MAX_PATH), 0u);
  const std::wstring notepad = std::wstring(system) + L"\\notepad.exe";
  {
    std::lock_guard<std::mutex> hold(g_executeLock);
    g_executed.clear();
  }
  CBaseModule::CNotifyIconWindow::CPlatformCalls calls;
  calls.shellExecute = &RecordShellExecute;
  CTrayThread tray(FALSE, L"", calls);
  ASSERT_NE(tray.Window(), nullptr);
  const struct {
    UINT command;
    const wchar_t* name;
  } commands[] = {
      {0x800B, L"httpd.config"}, {0x800C, L"mkservers.config"}, {0x800D, L"users.config"}};
  for (const auto& c : commands) ::PostMessageW(tray.Window(), WM_COMMAND, c.command, 0);
  ASSERT_TRUE(WaitFor([] {
    std::lock_guard<std::mutex> hold(g_executeLock);
    return g_executed.size() >= 3;
  }));
  std::lock_guard<std::mutex> hold(g_executeLock);
  ASSERT_EQ(g_executed.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(commands[i].name);
    const CShellExecuteCall& call = g_executed[i];
    const std::wstring path = GetConfigFilePath(static_cast<int>(i));
    EXPECT_NE(path.find(L"tray config "), std::wstring::npos) << path;
    EXPECT_EQ(path.substr(path.size() - wcslen(commands[i].name)), commands[i].name);
    EXPECT_EQ(call.verb, L"open");
    EXPECT_EQ(call.file, notepad);
    EXPECT_EQ(call.parameters, L"\"" + path + L"\"");
    EXPECT_FALSE(call.directory);
    EXPECT_EQ(call.show, SW_SHOWNORMAL);
  }
}

HINSTANCE WINAPI FileNotFound(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT) {
  return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(SE_ERR_FNF));
}

// Notepad is an optional feature (Windows 11 may come without it), and a
// machine may have no browser: a command whose program does not start says so
// in an error box, with the system's reason.
TEST_F(TrayCommands, ACommandWhoseProgramDoesNotStartSaysSoInAnErrorBox) {
  CBaseModule::CNotifyIconWindow::CPlatformCalls calls;
  calls.shellExecute = &FileNotFound;
  CTrayThread tray(FALSE, L"", calls);
  ASSERT_NE(tray.Window(), nullptr);
  const std::wstring reason = GetErrorText(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  const struct {
    UINT command;
    std::wstring says;
    const wchar_t* screenshot;
  } cases[] = {
      {0x800C, L"Notepad could not be started to open " + std::wstring(GetConfigFilePath(1)),
       L"tray_notepad_missing"},
      {0x8005, L"The web application " + std::wstring(GetWebInterfaceUrl()),
       L"tray_web_application_not_opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ::PostMessageW(tray.Window(), WM_COMMAND, c.command, 0);
    std::vector<HWND> boxes;
    ASSERT_TRUE(WaitFor([&] {
      return !(boxes = FindWindows(L"#32770", L"Error", ::GetCurrentProcessId())).empty();
    })) << "no error box";
    const HWND text = ::GetDlgItem(boxes.front(), 0xFFFF);
    const std::wstring says = testing_gui::TextOf(text);
    EXPECT_EQ(says.rfind(c.says, 0), 0u) << says;
    EXPECT_NE(says.find(reason), std::wstring::npos) << says;
    EXPECT_TRUE(testing_tray::WaitForTextPainted(text));
    EXPECT_FALSE(
        testing_tray::SaveScreenPng(testing_tray::WindowRect(boxes.front()), c.screenshot).empty());
    ::PostMessageW(boxes.front(), WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(WaitFor([&] { return !::IsWindow(boxes.front()); }));
  }
}

// The timer refreshes the service-helper's state icon every 45 s. When the
// service cannot be read and not even the plain icon loads (here: a resource
// module without icons), the icon stays as it is: no error box at each tick.
TEST_F(TrayCommands, AStateTickWithNoIconToLoadShowsNoErrorBox) {
  CBaseModule::CNotifyIconWindow window;
  ASSERT_TRUE(window.CreateIconWindow(TRUE, L"Mirovane Tray Test No Such Service"));
  const HMODULE iconless =
      ::LoadLibraryExW(MIROVANE_TEST_BROKEN_INFO_DLL, nullptr,
                       LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(iconless, nullptr);
  const HINSTANCE previous = ATL::AtlModule().SetResourceInstance(iconless);
  std::vector<std::wstring> boxes;
  for (int tick = 0; tick < 2; ++tick) {
    testing_gui::RunModal(
        [&] {
          ::SendMessageW(window, WM_TIMER, CBaseModule::CNotifyIconWindow::kStatusTimer, 0);
          return INT_PTR{0};
        },
        [&](HWND box) {
          boxes.push_back(testing_gui::TextOf(::GetDlgItem(box, 0xFFFF)));
          ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        });
  }
  ATL::AtlModule().SetResourceInstance(previous);
  ::FreeLibrary(iconless);
  EXPECT_TRUE(boxes.empty()) << boxes.size() << " error box(es): " << boxes.front();
  window.DestroyWindow();
}

}  // namespace
