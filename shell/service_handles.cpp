#include "shell/service_handles.h"

#include <utility>

#include "atl/hresult.h"

void SafeCloseServiceHandle(SC_HANDLE& handle) {
  if (handle) ::CloseServiceHandle(std::exchange(handle, nullptr));
}

CServiceHandles::CServiceHandles(const std::wstring& serviceName, DWORD serviceAccess) {
  m_manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!m_manager) ATL::AtlThrowLastWin32();
  m_service = ::OpenServiceW(m_manager, serviceName.c_str(), serviceAccess);
  if (!m_service) {
    const DWORD error = ::GetLastError();
    SafeCloseServiceHandle(m_manager);
    ::SetLastError(error);
    ATL::AtlThrowLastWin32();
  }
}

CServiceHandles::~CServiceHandles() {
  SafeCloseServiceHandle(m_service);
  SafeCloseServiceHandle(m_manager);
}
