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

// How long a new service waits for an old one of its name that is marked for
// deletion: the manager removes it only once every handle to it is closed.
constexpr DWORD kMarkedForDeletionLimitMs = 10000;

// Own process, automatic start, normal error control, dependent on "RPCSS",
// Local System. TRUE when a service of that name is installed already (not
// merely marked for deletion), or was created and is found again by its name;
// the description's outcome is not looked at. While an old service of the name
// is marked for deletion, creation is retried up to markedLimitMs; FALSE after.
BOOL InstallService(const CServiceDefinition& service,
                    DWORD markedLimitMs = kMarkedForDeletionLimitMs);

// TRUE when a service of that name can be opened for its configuration (also
// one that is marked for deletion and goes with the last handle to it).
bool IsServiceInstalled(const wchar_t* name);

// Stops the service (a stop refused while it is still starting is sent again),
// waits up to stopLimitMs for the stopped state and for its process to end,
// and deletes it; the manager removes it once the last handle to it is closed.
// TRUE also when none is installed (found out with read rights only) and when
// it is marked for deletion already. Throws CAtlException with the Win32 error
// when the service manager or the service cannot be opened, the stop fails or
// does not finish in time (ERROR_SERVICE_REQUEST_TIMEOUT), or the deletion
// fails; nothing is deleted then. Blocks for as long as the service takes to stop.
BOOL UninstallService(const wchar_t* name, DWORD stopLimitMs = 30000);
