// The text of an HRESULT for error boxes and event-log lines.
#pragma once

#include <windows.h>

#include <string>

// The system's text, else the module's message table, else string 104
// ("Error 0x%08x"); trailing blanks, tabs, line ends and dots removed.
std::wstring GetErrorText(HRESULT hr);
