// The notification-area window under test on a thread of its own.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "shell/notify_icon_window.h"
#include "tests/shell/tray_shell_view.h"

namespace testing_tray {

// Runs a CBaseModule::CNotifyIconWindow and a message loop on its own thread until WM_QUIT.
class CTrayThread {
 public:
  CTrayThread(BOOL serviceHelper, const std::wstring& serviceName,
              const CBaseModule::CNotifyIconWindow::CPlatformCalls& calls = {});
  ~CTrayThread();
  CTrayThread(const CTrayThread&) = delete;
  CTrayThread& operator=(const CTrayThread&) = delete;

  HWND Window() const { return m_window; }
  DWORD ThreadId() const { return m_threadId; }
  // The message loop has ended (WM_QUIT arrived) and the window is gone.
  bool Ended() const { return m_ended; }

 private:
  std::thread m_thread;
  std::atomic<HWND> m_window{nullptr};
  std::atomic<DWORD> m_threadId{0};
  std::atomic<bool> m_ready{false};
  std::atomic<bool> m_ended{false};
};

// A service of the test's own (test_service.exe), installed for one test and
// removed after it.
class CTestService {
 public:
  CTestService(const std::wstring& name, DWORD startDelayMs);
  ~CTestService();
  CTestService(const CTestService&) = delete;
  CTestService& operator=(const CTestService&) = delete;

  bool Installed() const { return m_service != nullptr; }
  DWORD State() const;
  // Returns false when the service's command line could not be changed.
  bool SetStartDelay(DWORD ms);

 private:
  SC_HANDLE m_manager = nullptr;
  SC_HANDLE m_service = nullptr;
};

}  // namespace testing_tray
