// The service and executable module skeleton: the service main and control
// handler, status reports to the service manager, the module lock with its
// shutdown monitor, class-object registration and the message loop.
//
// T derives from it and may hide, by name, the steps it calls through T:
// Run, PreMessageLoop, PostMessageLoop, InitializeSecurity, RegisterClassObjects,
// RevokeClassObjects, LogEvent, GetObjectMap, GetAppIdText; and the platform
// seams RegisterControlHandler, ReportServiceStatus, StartDispatcher.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <vector>

#include "atl/module.h"
#include "atl/object_map.h"
#include "atl/reg_key.h"
#include "atl/shutdown_monitor.h"

// In oleaut32's import library, missing from mingw's headers.
extern "C" {
HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* typeLib, OLECHAR* path, OLECHAR* helpDir);
HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID libId, WORD major, WORD minor, LCID lcid,
                                        SYSKIND syskind);
}

namespace ATL {

template <class T, UINT nServiceNameID>
class CAtlServiceModuleT : public CAtlModule {
 public:
  CAtlServiceModuleT() : m_monitor([this] { return GetLockCount(); }) {
    s_instance = this;
    m_dwMainThreadID = ::GetCurrentThreadId();
    const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    m_bComInitialized = SUCCEEDED(hr);
    if (FAILED(hr)) s_setupFailed = true;
    ::LoadStringW(GetResourceInstance(), nServiceNameID, m_szServiceName,
                  static_cast<int>(std::size(m_szServiceName)));
    m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    m_status.dwCurrentState = SERVICE_STOPPED;
    m_status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
  }
  ~CAtlServiceModuleT() override {
    if (m_bComInitialized) ::CoUninitialize();
    if (s_instance == this) s_instance = nullptr;
  }

  static bool SetupFailed() { return s_setupFailed; }

  // Any thread. Outside service mode the count falling to 0 wakes the monitor
  // (or, with delayed shutdown off, ends the main thread's loop at once).
  LONG Unlock() override {
    const LONG count = CAtlModule::Unlock();
    if (count == 0 && !m_bService) {
      if (m_bDelayShutdown) {
        m_monitor.Signal();
      } else {
        ::PostThreadMessageW(m_dwMainThreadID, WM_QUIT, 0, 0);
      }
    }
    return count;
  }

  // Service mode when the AppID key has "LocalService": runs the dispatcher,
  // which returns once the service has stopped. Else T::Run. The exit code.
  DWORD Start() {
    T* pT = static_cast<T*>(this);
    CRegKey appIds;
    LONG error = appIds.Open(HKEY_CLASSES_ROOT, L"AppID", KEY_READ);
    if (error == ERROR_SUCCESS) {
      CRegKey appId;
      error = appId.Open(appIds, T::GetAppIdText(), KEY_READ);
      if (error == ERROR_SUCCESS) {
        wchar_t value[260];
        DWORD size = sizeof(value);
        m_bService = ::RegQueryValueExW(appId, L"LocalService", nullptr, nullptr,
                                        reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS;
      }
    }
    if (error != ERROR_SUCCESS) {
      m_status.dwWin32ExitCode = static_cast<DWORD>(error);
      return m_status.dwWin32ExitCode;
    }
    if (m_bService) {
      if (!pT->StartDispatcher()) m_status.dwWin32ExitCode = ::GetLastError();
      return m_status.dwWin32ExitCode;
    }
    m_status.dwWin32ExitCode = static_cast<DWORD>(pT->Run());
    return m_status.dwWin32ExitCode;
  }

  // On the dispatcher's service thread; returns once the service has stopped.
  void ServiceMain(DWORD /*argc*/, LPWSTR* /*argv*/) {
    T* pT = static_cast<T*>(this);
    // This thread runs the loop: recorded, with its message queue, before any
    // control can arrive, so that an early stop waits in the queue.
    m_dwThreadID = ::GetCurrentThreadId();
    MSG msg;
    ::PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    m_status.dwCurrentState = SERVICE_START_PENDING;
    m_hServiceStatus = pT->RegisterControlHandler();
    if (!m_hServiceStatus) {
      pT->LogEvent(L"Handler not installed");
      return;
    }
    SetServiceStatus(SERVICE_START_PENDING);
    m_status.dwWin32ExitCode = S_OK;
    m_status.dwCheckPoint = 0;
    m_status.dwWaitHint = 0;
    const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) {
      // Without a final report the manager would show "start pending" for ever.
      m_status.dwWin32ExitCode = static_cast<DWORD>(hr);
      SetServiceStatus(SERVICE_STOPPED);
      return;
    }
    m_bDelayShutdown = false;
    m_status.dwWin32ExitCode = static_cast<DWORD>(pT->Run());
    ::CoUninitialize();
    // Written first: once stopped is reported the manager may end the process.
    pT->LogEvent(L"Service stopped");
    SetServiceStatus(SERVICE_STOPPED);
  }

  // On the dispatcher's thread: touches only the status record and the loop's queue.
  void Handler(DWORD control) {
    switch (control) {
      case SERVICE_CONTROL_STOP:
      case SERVICE_CONTROL_SHUTDOWN: {
        std::lock_guard<std::mutex> lock(m_statusLock);
        m_bStopRequested = true;
        SetServiceStatusLocked(SERVICE_STOP_PENDING);
      }
        ::PostThreadMessageW(m_dwThreadID, WM_QUIT, 0, 0);
        break;
      case SERVICE_CONTROL_PAUSE:
      case SERVICE_CONTROL_CONTINUE:
      case SERVICE_CONTROL_INTERROGATE:
        break;
      default:
        static_cast<T*>(this)->LogEvent(L"Bad service request");
        break;
    }
  }

  // PreMessageLoop, the message loop, PostMessageLoop; the result is Run's.
  HRESULT Run() {
    T* pT = static_cast<T*>(this);
    HRESULT hr = pT->PreMessageLoop();
    if (hr == S_OK) {
      if (m_bService) {
        pT->LogEvent(L"Service started");
        // A stop that came during start-up is already reported and queued.
        std::lock_guard<std::mutex> lock(m_statusLock);
        if (!m_bStopRequested) SetServiceStatusLocked(SERVICE_RUNNING);
      }
      RunMessageLoop();
      hr = pT->PostMessageLoop();
    }
    return hr;
  }

  // Service mode: the loop thread and COM security; then the class objects and
  // the shutdown monitor. A failure is returned.
  HRESULT PreMessageLoop() {
    T* pT = static_cast<T*>(this);
    if (m_bService) {
      m_dwThreadID = ::GetCurrentThreadId();
      const HRESULT hr = pT->InitializeSecurity();
      if (FAILED(hr)) return hr;
    }
    HRESULT hr = pT->RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE);
    if (hr != S_OK) {
      m_bDelayShutdown = false;
      return FAILED(hr) ? hr : E_FAIL;
    }
    if (m_bDelayShutdown && !m_monitor.Start(m_dwMainThreadID, m_dwTimeOut)) return E_FAIL;
    return S_OK;
  }

  HRESULT PostMessageLoop() {
    const HRESULT hr = static_cast<T*>(this)->RevokeClassObjects();
    // Lets the servers' threads finish before the process ends.
    if (m_bDelayShutdown) ::Sleep(m_dwPause);
    return hr;
  }

  void RunMessageLoop() {
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }

  // Every entry of T's object map, stopping at the first failure; S_FALSE when
  // the map is empty.
  HRESULT RegisterClassObjects(DWORD context, DWORD flags) {
    const auto map = T::GetObjectMap();
    HRESULT hr = S_FALSE;
    for (std::size_t i = 0; i < map.second; ++i) {
      IUnknown* factory = nullptr;
      hr = map.first[i].getClassObject(IID_IUnknown, reinterpret_cast<void**>(&factory));
      if (FAILED(hr)) return hr;
      DWORD cookie = 0;
      hr = ::CoRegisterClassObject(*map.first[i].clsid, factory, context, flags, &cookie);
      factory->Release();
      if (FAILED(hr)) return hr;
      m_classCookies.push_back(cookie);
    }
    return hr;
  }

  HRESULT RevokeClassObjects() {
    while (!m_classCookies.empty()) {
      const HRESULT hr = ::CoRevokeClassObject(m_classCookies.front());
      if (FAILED(hr)) return hr;
      m_classCookies.erase(m_classCookies.begin());
    }
    return S_OK;
  }

  // The class entries of the object map, then the executable's type library.
  HRESULT RegisterServer() {
    const auto map = T::GetObjectMap();
    for (std::size_t i = 0; i < map.second; ++i) {
      const HRESULT hr = map.first[i].updateRegistry(TRUE);
      if (FAILED(hr)) return hr;
    }
    return UpdateTypeLibRegistration(true);
  }

  HRESULT UnregisterServer() {
    const auto map = T::GetObjectMap();
    for (std::size_t i = 0; i < map.second; ++i) {
      const HRESULT hr = map.first[i].updateRegistry(FALSE);
      if (FAILED(hr)) return hr;
    }
    return UpdateTypeLibRegistration(false);
  }

  // Per-user registration: the registrar's HKEY_CLASSES_ROOT and the type
  // library go to the current user's classes.
  void SetRegisterPerUser(bool perUser) { m_bPerUser = perUser; }
  bool IsRegisterPerUser() const { return m_bPerUser; }

  // Platform seams; a test module hides them.
  SERVICE_STATUS_HANDLE RegisterControlHandler() {
    return ::RegisterServiceCtrlHandlerW(m_szServiceName, &ControlHandlerEntry);
  }
  BOOL ReportServiceStatus(const SERVICE_STATUS& status) {
    return ::SetServiceStatus(m_hServiceStatus, const_cast<SERVICE_STATUS*>(&status));
  }
  BOOL StartDispatcher() {
    SERVICE_TABLE_ENTRYW table[] = {{m_szServiceName, &ServiceMainEntry}, {nullptr, nullptr}};
    return ::StartServiceCtrlDispatcherW(table);
  }

 protected:
  // The service thread and the dispatcher's thread both report.
  void SetServiceStatus(DWORD state) {
    std::lock_guard<std::mutex> lock(m_statusLock);
    SetServiceStatusLocked(state);
  }
  void SetServiceStatusLocked(DWORD state) {
    m_status.dwCurrentState = state;
    static_cast<T*>(this)->ReportServiceStatus(m_status);
  }

  HRESULT UpdateTypeLibRegistration(bool registerIt) {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(GetModuleInstance(), path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return AtlHresultFromLastError();
    ITypeLib* typeLib = nullptr;
    HRESULT hr = ::LoadTypeLibEx(path, REGKIND_NONE, &typeLib);
    if (FAILED(hr)) return hr;
    if (registerIt) {
      hr = m_bPerUser ? ::RegisterTypeLibForUser(typeLib, path, nullptr)
                      : ::RegisterTypeLib(typeLib, path, nullptr);
    } else {
      TLIBATTR* attr = nullptr;
      hr = typeLib->GetLibAttr(&attr);
      if (SUCCEEDED(hr)) {
        hr = m_bPerUser ? ::UnRegisterTypeLibForUser(attr->guid, attr->wMajorVerNum,
                                                     attr->wMinorVerNum, attr->lcid, attr->syskind)
                        : ::UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum,
                                              attr->lcid, attr->syskind);
        typeLib->ReleaseTLibAttr(attr);
      }
    }
    typeLib->Release();
    return hr;
  }

  // Platform callbacks: nothing may escape them.
  static void WINAPI ServiceMainEntry(DWORD argc, LPWSTR* argv) {
    try {
      if (s_instance) static_cast<T*>(s_instance)->ServiceMain(argc, argv);
    } catch (...) {
    }
  }
  static void WINAPI ControlHandlerEntry(DWORD control) {
    try {
      if (s_instance) static_cast<T*>(s_instance)->Handler(control);
    } catch (...) {
    }
  }

  DWORD m_dwMainThreadID = 0;
  std::atomic<DWORD> m_dwThreadID{0};  // the loop thread in service mode
  std::atomic<bool> m_bDelayShutdown{true};
  std::atomic<bool> m_bService{true};
  std::atomic<bool> m_bStopRequested{false};
  DWORD m_dwTimeOut = 5000;  // the monitor's quiet period
  DWORD m_dwPause = 1000;    // after the loop, with delayed shutdown on
  wchar_t m_szServiceName[256] = {};
  SERVICE_STATUS_HANDLE m_hServiceStatus = nullptr;
  SERVICE_STATUS m_status{};
  std::mutex m_statusLock;
  bool m_bComInitialized = false;
  bool m_bPerUser = false;
  CShutdownMonitor m_monitor;
  std::vector<DWORD> m_classCookies;

 private:
  static inline CAtlServiceModuleT* s_instance = nullptr;
  static inline bool s_setupFailed = false;
};

}  // namespace ATL
