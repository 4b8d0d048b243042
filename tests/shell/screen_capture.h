// A part of the screen as a PNG file: the one screenshot writer of the window
// tests, for windows of this process and of others (the shell's notification
// area, a menu, a balloon).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_tray {

// The pixels of a screen rectangle, row by row from the top, as 0x00RRGGBB.
std::vector<uint32_t> CaptureScreen(const RECT& area);

// Writes the screen rectangle to <build>/screenshots/<name>.png (the build
// folder is the test executable's folder's parent up to "build"); returns the
// path written, empty on failure.
std::wstring SaveScreenPng(const RECT& area, const std::wstring& name);

}  // namespace testing_tray
