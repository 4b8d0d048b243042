// The module the application object sees in its tests: the type library and
// AppID replacement of the program, and a switchable service mode.
#pragma once

#include <windows.h>

extern BOOL g_testIsService;
extern HWND g_testNotifyIconWindow;
