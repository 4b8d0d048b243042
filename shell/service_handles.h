// Handles of the service manager: one handle closed when its owner goes, and
// the service manager and one service opened together, closed together.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

// Closes a service-manager handle when it is one and nulls it.
void SafeCloseServiceHandle(SC_HANDLE& handle);

// The owner of one handle of the service manager (the manager's or a service's).
class CServiceHandle {
 public:
  CServiceHandle() = default;
  explicit CServiceHandle(SC_HANDLE handle) : m_handle(handle) {}
  ~CServiceHandle() { SafeCloseServiceHandle(m_handle); }
  CServiceHandle(CServiceHandle&& other) noexcept
      : m_handle(std::exchange(other.m_handle, nullptr)) {}
  CServiceHandle& operator=(CServiceHandle&& other) noexcept {
    reset(std::exchange(other.m_handle, nullptr));
    return *this;
  }

  SC_HANDLE get() const { return m_handle; }
  explicit operator bool() const { return m_handle != nullptr; }
  // Closes the handle held and takes handle.
  void reset(SC_HANDLE handle = nullptr) {
    SafeCloseServiceHandle(m_handle);
    m_handle = handle;
  }

 private:
  SC_HANDLE m_handle = nullptr;
};

// The service manager's two open calls. Every open of the program goes through
// them; tests replace them to read the access asked for (a machine without
// elevation cannot show a refusal).
struct CServiceManagerCalls {
  using OpenManagerCall = SC_HANDLE(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);
  using OpenServiceCall = SC_HANDLE(WINAPI*)(SC_HANDLE, LPCWSTR, DWORD);
  OpenManagerCall openManager = &::OpenSCManagerW;
  OpenServiceCall openService = &::OpenServiceW;
};
// Replaces the calls for the whole process and returns the ones replaced; only
// while no other thread opens the service manager.
CServiceManagerCalls SetServiceManagerCalls(const CServiceManagerCalls& calls);

// The local service manager opened with access; null with the last error set.
CServiceHandle OpenServiceManager(DWORD access);
// The named service opened with access; null with the last error set.
CServiceHandle OpenServiceHandle(SC_HANDLE manager, const wchar_t* name, DWORD access);

class CServiceHandles {
 public:
  // Connects to the service manager (all that opening a service needs) and
  // opens the named service with the given access; throws CAtlException with
  // the Win32 error of the failing open.
  CServiceHandles(const std::wstring& serviceName, DWORD serviceAccess);

  SC_HANDLE Manager() const { return m_manager.get(); }
  SC_HANDLE Service() const { return m_service.get(); }

 private:
  CServiceHandle m_manager;
  CServiceHandle m_service;
};
