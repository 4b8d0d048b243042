// The service manager and one service opened together, closed together.
#pragma once

#include <windows.h>

#include <string>

class CServiceHandles {
 public:
  // Opens the service manager with all access and the named service with the
  // given access; throws CAtlException with the Win32 error of the failing open.
  CServiceHandles(const std::wstring& serviceName, DWORD serviceAccess);
  ~CServiceHandles();
  CServiceHandles(const CServiceHandles&) = delete;
  CServiceHandles& operator=(const CServiceHandles&) = delete;

  SC_HANDLE Manager() const { return m_manager; }
  SC_HANDLE Service() const { return m_service; }

 private:
  SC_HANDLE m_manager = nullptr;
  SC_HANDLE m_service = nullptr;
};

// Closes a service-manager handle when it is one and nulls it.
void SafeCloseServiceHandle(SC_HANDLE& handle);
