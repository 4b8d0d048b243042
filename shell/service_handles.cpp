#include "shell/service_handles.h"

#include "atl/hresult.h"

void SafeCloseServiceHandle(SC_HANDLE& handle) {
  if (handle) ::CloseServiceHandle(std::exchange(handle, nullptr));
}

CServiceHandles::CServiceHandles(const std::wstring& serviceName, DWORD serviceAccess)
    : m_manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {
  if (!m_manager) ATL::AtlThrowLastWin32();
  m_service.reset(::OpenServiceW(m_manager.get(), serviceName.c_str(), serviceAccess));
  if (!m_service) ATL::AtlThrowLastWin32();  // the manager's handle closes as this unwinds
}
