// The notification-area window under test on a thread of its own.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/shell/tray_shell_view.h"

namespace testing_tray {

// Runs a CBaseModule::CNotifyIconWindow and a message loop on its own thread until WM_QUIT.
class CTrayThread {
 public:
  CTrayThread(BOOL serviceHelper, const std::wstring& serviceName);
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

}  // namespace testing_tray
