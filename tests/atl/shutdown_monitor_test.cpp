/*
 * Tests CShutdownMonitor, which takes a lock-count callback and is started with a thread id and a
 * quiet period. After a Signal it waits until a quiet period passes with no further signal, then
 * posts WM_QUIT to that thread if the count is zero, or goes back to waiting for the next signal
 * if not. The fixture backs the count with the atomic m_locks and gives the test thread a message
 * queue free of WM_QUIT.
 */
#include "atl/shutdown_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Polls this thread's queue for WM_QUIT until limit.
bool WaitForQuit(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  MSG msg;
  while (Clock::now() < end) {
    if (::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool HasQuit() {
  MSG msg;
  return ::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
}

template <class Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Quiet period in milliseconds.
constexpr DWORD kQuiet = 1000;

class ShutdownMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    MSG msg;
    ::PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // this thread's queue
    while (HasQuit()) {
    }
  }
  std::atomic<LONG> m_locks{0};
  // Declared after m_locks, so the counter the callback reads is built before the monitor and
  // destroyed after it.
  ATL::CShutdownMonitor m_monitor{[this] { return m_locks.load(); }};
};

TEST_F(ShutdownMonitor, QuitsAQuietPeriodAfterTheLastActivity) {
  ASSERT_TRUE(m_monitor.Start(::GetCurrentThreadId(), kQuiet));
  // Nothing happens before the first signal.
  EXPECT_FALSE(HasQuit());
  // Renewed activity keeps it waiting: signals closer together than the quiet period.
  Clock::time_point last;
  for (int i = 0; i < 8; ++i) {
    last = Clock::now();
    m_monitor.Signal();
    // Signals arrive 50 ms apart, far inside the 1000 ms quiet period, so no quit may appear yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(kQuiet / 20));
    EXPECT_FALSE(HasQuit()) << "signal " << i;
  }
  ASSERT_TRUE(WaitForQuit(std::chrono::seconds(30)));
  // The quit comes no sooner than one quiet period after the last signal, minus 20 ms of slack.
  EXPECT_GE(Clock::now() - last, std::chrono::milliseconds(kQuiet - 20));
  // Only one period ran out, because every signal restarted the wait.
  EXPECT_EQ(m_monitor.QuietPeriodsElapsed(), 1);
}

TEST_F(ShutdownMonitor, AHeldLockSendsItBackToWaitingUntilTheNextSignal) {
  ASSERT_TRUE(m_monitor.Start(::GetCurrentThreadId(), kQuiet));
  m_locks = 1;
  m_monitor.Signal();
  // The period ran out while a lock was held, so it is counted but no quit is posted.
  ASSERT_TRUE(WaitUntil([&] { return m_monitor.QuietPeriodsElapsed() == 1; }));
  EXPECT_FALSE(HasQuit());  // the lock was held when the quiet period ran out
  m_locks = 0;
  m_monitor.Signal();
  ASSERT_TRUE(WaitForQuit(std::chrono::seconds(30)));
  EXPECT_EQ(m_monitor.QuietPeriodsElapsed(), 2);
}

TEST_F(ShutdownMonitor, ASignalBeforeTheStartIsNoErrorAndAWaitingMonitorStopsWithItsOwner) {
  // A Signal before Start is accepted without error.
  m_monitor.Signal();
  {
    // This monitor never receives a signal; leaving the scope joins its thread without posting a
    // quit.
    ATL::CShutdownMonitor waiting([] { return 0L; });
    ASSERT_TRUE(waiting.Start(::GetCurrentThreadId(), kQuiet));
    EXPECT_TRUE(waiting.IsStarted());
  }  // joins its thread without quitting anything
  EXPECT_FALSE(HasQuit());
}

}  // namespace
