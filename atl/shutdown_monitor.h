// The module's shutdown monitor: once the lock count has fallen to 0 and no
// renewed activity came within the quiet period, it posts WM_QUIT to the thread
// that runs the message loop, and ends.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <thread>

namespace ATL {

class CShutdownMonitor {
 public:
  // lockCount is read on the monitor thread; it must be safe to call from there.
  explicit CShutdownMonitor(std::function<LONG()> lockCount);
  // Stops a monitor that is still waiting and joins its thread.
  ~CShutdownMonitor();
  CShutdownMonitor(const CShutdownMonitor&) = delete;
  CShutdownMonitor& operator=(const CShutdownMonitor&) = delete;

  // Starts the monitor thread (once); false when the event or thread cannot be made.
  bool Start(DWORD quitThreadId, DWORD quietPeriodMs);
  bool IsStarted() const { return m_thread.joinable(); }
  // The lock count fell to 0: activity, and wake the monitor. Any thread.
  void Signal();
  // How many quiet periods have run out so far (each one a decision to quit or not).
  LONG QuietPeriodsElapsed() const { return m_quietPeriodsElapsed.load(); }

 private:
  void MonitorThread();

  std::function<LONG()> m_lockCount;
  HANDLE m_event = nullptr;
  DWORD m_quitThreadId = 0;
  DWORD m_quietPeriodMs = 5000;
  std::atomic<bool> m_activity{false};
  std::atomic<bool> m_stopping{false};
  std::atomic<LONG> m_quietPeriodsElapsed{0};
  std::thread m_thread;
};

}  // namespace ATL
