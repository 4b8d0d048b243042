/*
 * Routes every service-manager open through the replaceable calls in g_calls and wraps each result
 * in an owning CServiceHandle; CServiceHandles opens the manager first, then the service through
 * it.
 */
#include "shell/service_handles.h"

#include "atl/hresult.h"

namespace {
// Holds OpenSCManagerW and OpenServiceW until SetServiceManagerCalls swaps them; nothing guards it
// across threads.
CServiceManagerCalls g_calls;
}  // namespace

void SafeCloseServiceHandle(SC_HANDLE& handle) {
  if (handle) ::CloseServiceHandle(std::exchange(handle, nullptr));
}

CServiceManagerCalls SetServiceManagerCalls(const CServiceManagerCalls& calls) {
  return std::exchange(g_calls, calls);
}

CServiceHandle OpenServiceManager(DWORD access) {
  return CServiceHandle(g_calls.openManager(nullptr, nullptr, access));
}

CServiceHandle OpenServiceHandle(SC_HANDLE manager, const wchar_t* name, DWORD access) {
  return CServiceHandle(g_calls.openService(manager, name, access));
}

CServiceHandles::CServiceHandles(const std::wstring& serviceName, DWORD serviceAccess)
    : m_manager(OpenServiceManager(SC_MANAGER_CONNECT)) {
  if (!m_manager) ATL::AtlThrowLastWin32();
  m_service = OpenServiceHandle(m_manager.get(), serviceName.c_str(), serviceAccess);
  if (!m_service) ATL::AtlThrowLastWin32();  // the manager's handle closes as this unwinds
}
