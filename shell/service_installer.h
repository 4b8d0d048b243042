// Installing and removing the program's Windows service through the service manager.
#pragma once

#include <windows.h>

#include <string>

struct CServiceDefinition {
  std::wstring name;
  std::wstring displayName;
  std::wstring description;
  std::wstring binaryPath;  // as the manager starts it (quoted by the caller)
};

// Own process, automatic start, normal error control, dependent on "RPCSS",
// Local System. TRUE when the service exists already or was created; the
// description's outcome is not looked at. A service that is still marked for
// deletion (Windows deletes once the last handle closes) is retried briefly.
BOOL InstallService(const CServiceDefinition& service);

// TRUE when a service of that name can be opened for its configuration.
bool IsServiceInstalled(const wchar_t* name);

// Stops the service, waits up to stopLimitMs for the stopped state, deletes it.
// TRUE also when none is installed; failures throw CAtlException with the Win32
// error. Blocks for as long as the service takes to stop.
BOOL UninstallService(const wchar_t* name, DWORD stopLimitMs = 30000);
