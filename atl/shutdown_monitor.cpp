/*
 * Runs a background thread that posts WM_QUIT to the loop thread once a Signal is followed by a
 * full quiet period with no further signal and a lock count of 0; the destructor sets the stop
 * flag and wakes the thread so it ends.
 */
#include "atl/shutdown_monitor.h"

#include <system_error>
#include <utility>

namespace ATL {

CShutdownMonitor::CShutdownMonitor(std::function<LONG()> lockCount)
    : m_lockCount(std::move(lockCount)) {}

CShutdownMonitor::~CShutdownMonitor() {
  if (m_thread.joinable()) {
    // Set before the event, so the woken thread returns at its check instead of starting a quiet
    // period.
    m_stopping = true;
    ::SetEvent(m_event);
    m_thread.join();
  }
  if (m_event) ::CloseHandle(m_event);
}

bool CShutdownMonitor::Start(DWORD quitThreadId, DWORD quietPeriodMs) {
  if (m_thread.joinable()) return true;
  if (!m_event) m_event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!m_event) return false;
  m_quitThreadId = quitThreadId;
  m_quietPeriodMs = quietPeriodMs;
  try {
    m_thread = std::thread(&CShutdownMonitor::MonitorThread, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CShutdownMonitor::Signal() {
  m_activity = true;
  if (m_event) ::SetEvent(m_event);
}

void CShutdownMonitor::MonitorThread() {
  for (;;) {
    ::WaitForSingleObject(m_event, INFINITE);
    // Wait out the activity: every signal within the quiet period starts it again.
    DWORD wait;
    do {
      if (m_stopping) return;
      m_activity = false;
      wait = ::WaitForSingleObject(m_event, m_quietPeriodMs);
    } while (wait == WAIT_OBJECT_0);
    if (m_stopping) return;
    // A period that is not quiet, such as a lock taken again, goes back to waiting for the next
    // Signal.
    const bool quiet = !m_activity && m_lockCount() == 0;
    ++m_quietPeriodsElapsed;
    if (quiet) {
      ::PostThreadMessageW(m_quitThreadId, WM_QUIT, 0, 0);
      return;
    }
  }
}

}  // namespace ATL
