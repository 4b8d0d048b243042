// Message texts of the system's message table and of a module's message table.
// Each is empty when the platform has no text; line ends are kept.
#pragma once

#include <windows.h>

#include <string>

namespace ATL {

// source: FORMAT_MESSAGE_FROM_SYSTEM or FORMAT_MESSAGE_FROM_HMODULE (with module).
std::wstring FormatMessageText(DWORD source, HMODULE module, DWORD messageId);
std::wstring FormatSystemMessage(DWORD code);
std::wstring FormatModuleMessage(HMODULE module, DWORD messageId);
// From the current resource module (the language DLL when one is in use).
std::wstring FormatResourceModuleMessage(DWORD messageId);

}  // namespace ATL
