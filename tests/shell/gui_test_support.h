// Helpers of the window tests: running a modal dialog with a test script inside
// its loop, pumping messages, clicking, and screenshots written as PNG files to
// the build folder's screenshots/.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace testing_gui {

// Runs show (which enters a modal loop on this thread) and, as soon as a
// dialog window of this thread is visible, script(dialog) inside that loop.
// A dialog still open 10 s after its script is ended with -2. Returns show's
// result.
INT_PTR RunModal(const std::function<INT_PTR()>& show,
                 const std::function<void(HWND dialog)>& script);

// Handles the messages waiting on this thread (paint included).
void PumpMessages();

// A left click (button down and up) at a client point of window.
void Click(HWND window, POINT point);

// The window as it is on screen, written to <build>/screenshots/<name>.png;
// returns the path, empty on failure.
std::wstring SaveScreenshot(HWND window, const std::wstring& name);

// The text of a window.
std::wstring TextOf(HWND window);

}  // namespace testing_gui
