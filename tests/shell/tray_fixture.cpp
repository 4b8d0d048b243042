/*
 * Runs the notification-area window under test on a worker thread of its own, and installs a
 * disposable Windows service for the tests. The CTrayThread constructor starts the thread, which
 * creates the window, publishes its handle and thread id, sets the ready flag and then pumps
 * messages; the constructor waits for that flag. The destructor posts WM_QUIT unless the loop has
 * already ended, then joins. CTestService registers a demand-start service in its constructor; its
 * destructor stops the service, waits for it to stop, and deletes it.
 */
#include "tests/shell/tray_fixture.h"

namespace testing_tray {

CTrayThread::CTrayThread(BOOL serviceHelper, const std::wstring& serviceName,
                         const CBaseModule::CNotifyIconWindow::CPlatformCalls& calls) {
  m_thread = std::thread([this, serviceHelper, serviceName, calls] {
    // The id is stored before m_ready is set, so ThreadId() and the destructor's
    // PostThreadMessageW see the real id once the constructor returns.
    m_threadId = ::GetCurrentThreadId();
    {
      CBaseModule::CNotifyIconWindow window;
      window.SetPlatformCalls(calls);
      window.CreateIconWindow(serviceHelper, serviceName);
      m_window = window.m_hWnd;
      m_ready = true;
      MSG message;
      // GetMessageW returns 0 for WM_QUIT and -1 on error, and either ends the loop, so the window
      // is destroyed on the thread that created it.
      while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
      if (window.IsWindow()) window.DestroyWindow();
    }
    m_ended = true;
  });
  WaitFor([this] { return m_ready.load(); });
}

CTrayThread::~CTrayThread() {
  if (!m_ended) ::PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
  m_thread.join();
}

namespace {

std::wstring ServiceCommandLine(DWORD startDelayMs) {
  // For a delay of 1500, the command line is the quoted executable path followed by " 1500 0".
  return L"\"" + std::wstring(MIROVANE_TEST_TRAY_SERVICE) + L"\" " + std::to_wstring(startDelayMs) +
         L" 0";
}

}  // namespace

CTestService::CTestService(const std::wstring& name, DWORD startDelayMs) {
  m_manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  m_service = ::CreateServiceW(m_manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                               SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                               SERVICE_ERROR_NORMAL, ServiceCommandLine(startDelayMs).c_str(),
                               nullptr, nullptr, nullptr, nullptr, nullptr);
}

CTestService::~CTestService() {
  SERVICE_STATUS status{};
  ::ControlService(m_service, SERVICE_CONTROL_STOP, &status);
  WaitFor([&] { return State() == SERVICE_STOPPED; }, 30000);
  ::DeleteService(m_service);
  ::CloseServiceHandle(m_service);
  ::CloseServiceHandle(m_manager);
}

DWORD CTestService::State() const {
  SERVICE_STATUS status{};
  // A value of 0 marks a failed query, because no SERVICE_* state constant is 0.
  return ::QueryServiceStatus(m_service, &status) ? status.dwCurrentState : 0;
}

bool CTestService::SetStartDelay(DWORD ms) {
  return ::ChangeServiceConfigW(m_service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                ServiceCommandLine(ms).c_str(), nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr) != FALSE;
}

}  // namespace testing_tray
