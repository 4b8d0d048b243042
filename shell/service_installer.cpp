#include "shell/service_installer.h"

#include "atl/hresult.h"
#include "shell/service_handles.h"

namespace {

constexpr DWORD kPollMs = 100;
constexpr DWORD kMarkedForDeletionRetryMs = 5000;

CServiceHandle OpenManager(DWORD access) {
  return CServiceHandle(::OpenSCManagerW(nullptr, nullptr, access));
}

// Polls the service's state until it is stopped or the limit has passed.
bool WaitForStopped(SC_HANDLE service, DWORD limitMs) {
  const ULONGLONG end = ::GetTickCount64() + limitMs;
  for (;;) {
    SERVICE_STATUS status{};
    if (!::QueryServiceStatus(service, &status)) return false;
    if (status.dwCurrentState == SERVICE_STOPPED) return true;
    if (::GetTickCount64() >= end) return false;
    ::Sleep(kPollMs);
  }
}

// The service's process id while it runs, else 0.
DWORD ServiceProcessId(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                              sizeof(status), &needed))
    return 0;
  return status.dwCurrentState == SERVICE_STOPPED ? 0 : status.dwProcessId;
}

// A service reports "stopped" before its process has ended; the service manager
// finishes a deletion only then, and would take a new service of the same name
// with it.
void WaitForProcessEnd(DWORD processId, DWORD limitMs) {
  if (!processId) return;
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, processId);
  if (!process) return;
  ::WaitForSingleObject(process, limitMs);
  ::CloseHandle(process);
}

}  // namespace

bool IsServiceInstalled(const wchar_t* name) {
  CServiceHandle manager = OpenManager(SC_MANAGER_CONNECT);
  if (!manager) return false;
  CServiceHandle service(::OpenServiceW(manager.get(), name, SERVICE_QUERY_CONFIG));
  return static_cast<bool>(service);
}

BOOL InstallService(const CServiceDefinition& definition) {
  if (IsServiceInstalled(definition.name.c_str())) return TRUE;
  CServiceHandle manager = OpenManager(SC_MANAGER_ALL_ACCESS);
  if (!manager) return FALSE;
  // A list of one name, ended by an empty one.
  static const wchar_t kDependencies[] = L"RPCSS\0";
  const ULONGLONG end = ::GetTickCount64() + kMarkedForDeletionRetryMs;
  CServiceHandle service;
  for (;;) {
    service.reset(::CreateServiceW(
        manager.get(), definition.name.c_str(), definition.displayName.c_str(), SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
        definition.binaryPath.c_str(), nullptr, nullptr, kDependencies, nullptr, nullptr));
    if (service) break;
    if (::GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE || ::GetTickCount64() >= end)
      return FALSE;
    ::Sleep(kPollMs);
  }
  SERVICE_DESCRIPTIONW description{const_cast<wchar_t*>(definition.description.c_str())};
  ::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description);
  return TRUE;
}

BOOL UninstallService(const wchar_t* name, DWORD stopLimitMs) {
  if (!IsServiceInstalled(name)) return TRUE;
  CServiceHandle manager = OpenManager(SC_MANAGER_ALL_ACCESS);
  if (!manager) ATL::AtlThrowLastWin32();
  CServiceHandle service(
      ::OpenServiceW(manager.get(), name, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service) ATL::AtlThrowLastWin32();
  const DWORD processId = ServiceProcessId(service.get());
  SERVICE_STATUS status{};
  if (::ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
    WaitForStopped(service.get(), stopLimitMs);
  } else {
    const DWORD error = ::GetLastError();
    if (error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL) {
      WaitForStopped(service.get(), stopLimitMs);  // already stopping
    } else if (error != ERROR_SERVICE_NOT_ACTIVE) {
      ATL::AtlThrow(ATL::AtlHresultFromWin32(error));
    }
  }
  WaitForProcessEnd(processId, stopLimitMs);
  // Deleting a service that still runs only marks it; a new one of the same
  // name could not be created until it has gone.
  if (!::DeleteService(service.get())) ATL::AtlThrowLastWin32();
  return TRUE;
}
