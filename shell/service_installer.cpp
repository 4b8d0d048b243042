#include "shell/service_installer.h"

#include "atl/hresult.h"
#include "shell/service_handles.h"

namespace {

constexpr DWORD kPollMs = 100;

DWORD State(SC_HANDLE service) {
  SERVICE_STATUS status{};
  return ::QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
}

// Polls the service's state until it is stopped or the limit has passed.
bool WaitForStopped(SC_HANDLE service, ULONGLONG end) {
  for (;;) {
    const DWORD state = State(service);
    if (state == SERVICE_STOPPED) return true;
    if (state == 0 || ::GetTickCount64() >= end) return false;
    ::Sleep(kPollMs);
  }
}

// Sends the stop control until the service takes it (one that is still
// starting refuses it with ERROR_SERVICE_CANNOT_ACCEPT_CTRL) and waits for the
// stopped state; throws when it fails or does not finish by end.
void StopService(SC_HANDLE service, ULONGLONG end) {
  for (;;) {
    SERVICE_STATUS status{};
    if (::ControlService(service, SERVICE_CONTROL_STOP, &status)) break;
    const DWORD error = ::GetLastError();
    if (error == ERROR_SERVICE_NOT_ACTIVE) return;
    if (error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) ATL::AtlThrow(ATL::AtlHresultFromWin32(error));
    const DWORD state = State(service);
    if (state == SERVICE_STOP_PENDING || state == SERVICE_STOPPED) break;  // stopping already
    if (::GetTickCount64() >= end)
      ATL::AtlThrow(ATL::AtlHresultFromWin32(ERROR_SERVICE_REQUEST_TIMEOUT));
    ::Sleep(kPollMs);
  }
  if (!WaitForStopped(service, end))
    ATL::AtlThrow(ATL::AtlHresultFromWin32(ERROR_SERVICE_REQUEST_TIMEOUT));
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
void WaitForProcessEnd(DWORD processId, ULONGLONG end) {
  if (!processId) return;
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, processId);
  if (!process) return;
  const ULONGLONG now = ::GetTickCount64();
  ::WaitForSingleObject(process, now < end ? static_cast<DWORD>(end - now) : 0);
  ::CloseHandle(process);
}

}  // namespace

bool IsServiceInstalled(const wchar_t* name) {
  CServiceHandle manager = OpenServiceManager(SC_MANAGER_CONNECT);
  if (!manager) return false;
  return static_cast<bool>(OpenServiceHandle(manager.get(), name, SERVICE_QUERY_CONFIG));
}

BOOL InstallService(const CServiceDefinition& definition, DWORD markedLimitMs) {
  CServiceHandle manager = OpenServiceManager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  if (!manager) return FALSE;
  const wchar_t* name = definition.name.c_str();
  // A list of one name, ended by an empty one.
  static const wchar_t kDependencies[] = L"RPCSS\0";
  const ULONGLONG end = ::GetTickCount64() + markedLimitMs;
  CServiceHandle service;
  for (;;) {
    service.reset(::CreateServiceW(
        manager.get(), name, definition.displayName.c_str(), SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
        definition.binaryPath.c_str(), nullptr, nullptr, kDependencies, nullptr, nullptr));
    if (service) break;
    // A service of the name that is only marked for deletion still opens: only
    // the creation tells it from one that is installed and stays.
    const DWORD error = ::GetLastError();
    if (error == ERROR_SERVICE_EXISTS) return TRUE;
    if (error != ERROR_SERVICE_MARKED_FOR_DELETE || ::GetTickCount64() >= end) return FALSE;
    ::Sleep(kPollMs);
  }
  SERVICE_DESCRIPTIONW description{const_cast<wchar_t*>(definition.description.c_str())};
  ::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description);
  service.reset();
  return IsServiceInstalled(name) ? TRUE : FALSE;
}

BOOL UninstallService(const wchar_t* name, DWORD stopLimitMs) {
  CServiceHandle manager = OpenServiceManager(SC_MANAGER_CONNECT);
  if (!manager) ATL::AtlThrowLastWin32();
  // Looked for with the rights any user has: where none is installed (a
  // per-user registration), nothing more is asked for.
  const auto open = [&](DWORD access) {
    CServiceHandle service = OpenServiceHandle(manager.get(), name, access);
    if (!service && ::GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) ATL::AtlThrowLastWin32();
    return service;
  };
  if (!open(SERVICE_QUERY_STATUS)) return TRUE;
  CServiceHandle service = open(SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
  if (!service) return TRUE;
  const ULONGLONG end = ::GetTickCount64() + stopLimitMs;
  const DWORD processId = ServiceProcessId(service.get());
  StopService(service.get(), end);
  WaitForProcessEnd(processId, end);
  // The manager removes the service once every handle to it is closed, ours
  // first; until then a new one of the name cannot be created. One that is
  // marked already (another uninstall while a console holds it) is going too.
  if (!::DeleteService(service.get()) && ::GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
    ATL::AtlThrowLastWin32();
  return TRUE;
}
