// What the notification-area tests read from the shell's side, from any
// process: windows on the screen, the shell's notification area and the texts
// of its tooltips and balloons.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testing_tray {

// Polls every 50 ms until done() or the limit.
bool WaitFor(const std::function<bool()>& done, DWORD limitMs = 15000);

constexpr DWORD kAnyProcess = 0;

// The visible top-level windows of a class (null: any) whose title contains
// titlePart, of that process only unless it is kAnyProcess.
std::vector<HWND> FindWindows(const wchar_t* className, const std::wstring& titlePart,
                              DWORD processId);
std::wstring TextOf(HWND window);

// The shell's notification area window as Wine shows it on a bare X display.
HWND FindTrayWindow();

// The texts of every tool of the tooltip windows of other processes (the
// shell's icon tips and balloons), read through memory of the shell's process.
std::vector<std::wstring> ReadShellTooltipTexts();

// Waits up to 30 s for windows of any process whose title contains titlePart
// (Notepad's on a file), closes them and returns the first one's title; empty
// when none showed.
std::wstring CloseWindowsTitled(const std::wstring& titlePart);

// The first tooltip or balloon text of the shell that starts with head; empty
// when none does.
std::wstring ShellTipStartingWith(const std::wstring& head);
// Whether the shell shows that text as a tooltip or balloon.
bool ShellShowsText(const std::wstring& text);
// The balloon windows on the screen.
std::vector<HWND> BalloonWindows();

RECT WindowRect(HWND window);
RECT Union(const RECT& a, const RECT& b);
// The colours of the state marks (icons 211 and 212) over the program's icon.
const COLORREF kStoppedMark = RGB(208, 32, 32);
const COLORREF kRunningMark = RGB(24, 160, 48);
// The pixels of the notification area (empty when there is none).
std::vector<uint32_t> CaptureTray();
// Whether the notification area shows a pixel of that colour.
bool TrayShowsColour(COLORREF colour);
// Waits until a window of another thread shows dark (text) pixels in its
// child control: a box found by its title is on the screen before it paints.
bool WaitForTextPainted(HWND control);

// The pop-up menu window of that process, once it shows (null after 15 s).
HWND WaitForMenu(DWORD processId);
// Right-clicks the icon of window as the shell passes it on (its callback
// message), with the pointer on the notification area's far end (where it
// covers no icon in a screenshot); returns the menu window of the window's
// process.
HWND OpenMenu(HWND window, UINT callbackMessage);
// Escape to the menu's owner; true once the menu is gone.
bool DismissMenu(HWND owner, HWND menu);

}  // namespace testing_tray
