/*
 * Lets the tray tests observe the desktop from outside: they find windows, read the shell's
 * tooltip texts, scan the tray's pixels and drive the icon's context menu. WaitFor polls a
 * predicate every 50 ms and underlies most waits here. FindWindows enumerates visible top-level
 * windows, filtered by class, title fragment and process; FindTrayWindow, BalloonWindows,
 * CloseWindowsTitled and WaitForMenu build on it. Tooltip texts of another process are read by
 * staging a tool record in that process's memory.
 */
#include "tests/shell/tray_shell_view.h"

#include <commctrl.h>

#include <algorithm>

#include "tests/shell/screen_capture.h"

namespace testing_tray {

bool WaitFor(const std::function<bool()>& done, DWORD limitMs) {
  const DWORD start = ::GetTickCount();
  for (;;) {
    if (done()) return true;
    // The predicate runs before the limit is checked, so it is always tried at least once.
    // Unsigned subtraction keeps the elapsed time correct across a GetTickCount wrap.
    if (::GetTickCount() - start > limitMs) return false;
    ::Sleep(50);
  }
}

// SMTO_ABORTIFHUNG and a 2 s limit keep a hung window from blocking the call; the zeroed buffer
// then yields an empty string. Text longer than 511 characters is cut off.
std::wstring TextOf(HWND window) {
  wchar_t text[512] = {};
  ::SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                        2000, nullptr);
  return text;
}

namespace {

// A null className, an empty titlePart or a zero processId turns that filter off.
struct Search {
  const wchar_t* className;
  std::wstring titlePart;
  DWORD processId;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM parameter) {
  auto& s = *reinterpret_cast<Search*>(parameter);
  if (!::IsWindowVisible(window)) return TRUE;
  wchar_t name[128] = {};
  ::GetClassNameW(window, name, 128);
  if (s.className && wcscmp(name, s.className) != 0) return TRUE;
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  if (s.processId && process != s.processId) return TRUE;
  // The title is checked last because reading it sends a message to the window.
  if (!s.titlePart.empty() && TextOf(window).find(s.titlePart) == std::wstring::npos) return TRUE;
  s.found.push_back(window);
  return TRUE;
}

}  // namespace

std::vector<HWND> FindWindows(const wchar_t* className, const std::wstring& titlePart,
                              DWORD processId) {
  Search search{className, titlePart, processId, {}};
  ::EnumWindows(&CollectWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND FindTrayWindow() {
  // The standalone-tray class is tried before Shell_TrayWnd. The first window of the first class
  // that has any match is returned.
  for (const wchar_t* name : {L"__winex11_standalone_tray", L"Shell_TrayWnd"}) {
    const std::vector<HWND> found = FindWindows(name, L"", kAnyProcess);
    if (!found.empty()) return found.front();
  }
  return nullptr;
}

namespace {

BOOL CALLBACK CollectTooltipTexts(HWND window, LPARAM parameter) {
  auto& texts = *reinterpret_cast<std::vector<std::wstring>*>(parameter);
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  if (wcscmp(name, TOOLTIPS_CLASSW) != 0) return TRUE;
  DWORD processId = 0;
  ::GetWindowThreadProcessId(window, &processId);
  // Tooltips of the test's own process are skipped, so only those of other processes, such as the
  // shell, are read.
  if (processId == ::GetCurrentProcessId()) return TRUE;
  HANDLE process =
      ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
  if (!process) return TRUE;
  // One block in the shell's process: the tool record, then its text.
  constexpr size_t kTextChars = 1024;
  // A single allocation holds the record and then 1024 wide characters (2048 bytes) of text, and
  // lpszText points just past the record.
  const size_t size = sizeof(TTTOOLINFOW) + kTextChars * sizeof(wchar_t);
  auto* remote =
      static_cast<BYTE*>(::VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE));
  if (remote) {
    const auto count = static_cast<int>(::SendMessageW(window, TTM_GETTOOLCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      TTTOOLINFOW tool{};
      tool.cbSize = sizeof(tool);
      tool.lpszText = reinterpret_cast<wchar_t*>(remote + sizeof(TTTOOLINFOW));
      // Each pass rewrites the record and clears the text slot before TTM_ENUMTOOLSW fills them in
      // the other process.
      const wchar_t empty = L'\0';
      ::WriteProcessMemory(process, remote, &tool, sizeof(tool), nullptr);
      ::WriteProcessMemory(process, tool.lpszText, &empty, sizeof(empty), nullptr);
      if (!::SendMessageW(window, TTM_ENUMTOOLSW, i, reinterpret_cast<LPARAM>(remote))) continue;
      wchar_t text[kTextChars] = {};
      ::ReadProcessMemory(process, tool.lpszText, text, sizeof(text) - sizeof(wchar_t), nullptr);
      texts.push_back(text);
    }
    ::VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  }
  ::CloseHandle(process);
  return TRUE;
}

}  // namespace

std::vector<std::wstring> ReadShellTooltipTexts() {
  std::vector<std::wstring> texts;
  ::EnumWindows(&CollectTooltipTexts, reinterpret_cast<LPARAM>(&texts));
  return texts;
}

std::wstring CloseWindowsTitled(const std::wstring& titlePart) {
  std::vector<HWND> found;
  // Waits up to 30 s for any visible window whose title contains titlePart. WM_CLOSE is posted to
  // every match without waiting, and the first match's title is returned; an empty result means no
  // window appeared.
  WaitFor([&] { return !(found = FindWindows(nullptr, titlePart, kAnyProcess)).empty(); }, 30000);
  const std::wstring title = found.empty() ? std::wstring() : TextOf(found.front());
  for (HWND window : found) ::PostMessageW(window, WM_CLOSE, 0, 0);
  return title;
}

std::wstring ShellTipStartingWith(const std::wstring& head) {
  for (const std::wstring& text : ReadShellTooltipTexts())
    if (text.compare(0, head.size(), head) == 0) return text;
  return std::wstring();
}

bool ShellShowsText(const std::wstring& text) {
  const std::vector<std::wstring> texts = ReadShellTooltipTexts();
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

std::vector<HWND> BalloonWindows() {
  std::vector<HWND> balloons;
  for (HWND w : FindWindows(TOOLTIPS_CLASSW, L"", kAnyProcess))
    if (::GetWindowLongPtrW(w, GWL_STYLE) & TTS_BALLOON) balloons.push_back(w);
  return balloons;
}

RECT WindowRect(HWND window) {
  RECT rect{};
  ::GetWindowRect(window, &rect);
  return rect;
}

RECT Union(const RECT& a, const RECT& b) {
  RECT both;
  ::UnionRect(&both, &a, &b);
  return both;
}

std::vector<uint32_t> CaptureTray() {
  const HWND tray = FindTrayWindow();
  return tray ? CaptureScreen(WindowRect(tray)) : std::vector<uint32_t>();
}

bool TrayShowsColour(COLORREF colour) {
  // The COLORREF channels are repacked as 0x00RRGGBB to compare with the captured pixels; for
  // example, RGB(255, 0, 0) gives 0xFF0000.
  const uint32_t wanted = GetRValue(colour) << 16 | GetGValue(colour) << 8 | GetBValue(colour);
  const std::vector<uint32_t> pixels = CaptureTray();
  return std::find(pixels.begin(), pixels.end(), wanted) != pixels.end();
}

bool WaitForTextPainted(HWND control) {
  return WaitFor([&] {
    const std::vector<uint32_t> pixels = CaptureScreen(WindowRect(control));
    return std::any_of(pixels.begin(), pixels.end(), [](uint32_t pixel) {
      // A pixel with all three channels below 64 counts as painted text: 0x303030 passes, and
      // 0x404040 does not.
      return (pixel >> 16 & 0xFF) < 64 && (pixel >> 8 & 0xFF) < 64 && (pixel & 0xFF) < 64;
    });
  });
}

HWND WaitForMenu(DWORD processId) {
  HWND menu = nullptr;
  WaitFor([&] {
    const auto found = FindWindows(L"#32768", L"", processId);
    menu = found.empty() ? nullptr : found.front();
    return menu != nullptr;
  });
  return menu;
}

HWND OpenMenu(HWND window, UINT callbackMessage) {
  if (const HWND tray = FindTrayWindow()) {
    RECT rect{};
    ::GetWindowRect(tray, &rect);
    ::SetCursorPos(rect.right - 12, rect.bottom - 6);
  }
  ::PostMessageW(window, callbackMessage, 1, WM_RBUTTONUP);
  DWORD processId = 0;
  ::GetWindowThreadProcessId(window, &processId);
  return WaitForMenu(processId);
}

bool DismissMenu(HWND owner, HWND menu) {
  ::PostMessageW(owner, WM_KEYDOWN, VK_ESCAPE, 0);
  // Escape is posted to the owner, not to the menu. The result is true only if the menu window
  // becomes invisible within WaitFor's default limit.
  return WaitFor([&] { return !::IsWindowVisible(menu); });
}

}  // namespace testing_tray
