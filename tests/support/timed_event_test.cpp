// Timed events run in virtual time: the daemon's timed waits go through a hook
// that, once the test lets time run, moves the tick counter to the end of the
// wait and reports a time-out. Periods are the production 30000 ms.
#include "support/timed_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using ATL::CTimedEventDaemon;
using ATL::CTimedEventT;

constexpr DWORD kPeriod = 30000;
constexpr DWORD kStart = 1000000;

std::atomic<DWORD> g_now{kStart};
HANDLE g_timeRuns = nullptr;        // manual reset: set while virtual time may pass
HANDLE g_timedWaitBegun = nullptr;  // auto reset: set whenever a timed wait begins
std::mutex g_hookMutex;
std::function<void()> g_beforeTimeout;  // runs once, inside the next timed wait
std::vector<DWORD> g_waits;             // lengths of the timed waits that ran out
std::vector<DWORD> g_singleWaiters;     // threads that waited for one handle (a call's end)

DWORD FakeTick() { return g_now.load(); }

DWORD VirtualWait(DWORD count, const HANDLE* handles, DWORD milliseconds) {
  if (milliseconds == INFINITE) return ::WaitForMultipleObjects(count, handles, FALSE, INFINITE);
  ::SetEvent(g_timedWaitBegun);
  if (count == 1) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_singleWaiters.push_back(::GetCurrentThreadId());
  }
  HANDLE all[MAXIMUM_WAIT_OBJECTS];
  std::copy(handles, handles + count, all);
  all[count] = g_timeRuns;
  const DWORD woken = ::WaitForMultipleObjects(count + 1, all, FALSE, 20000);
  if (woken < WAIT_OBJECT_0 + count) return woken;
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    action.swap(g_beforeTimeout);
    g_waits.push_back(milliseconds);
  }
  if (action) action();
  g_now += milliseconds;
  return WAIT_TIMEOUT;
}

class CRecorder {
 public:
  using Event = CTimedEventT<CRecorder>;

  HRESULT Record(Event* event) {
    std::string name;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      name = m_names[event];
    }
    if (name == "cancels itself") event->Cancel();
    if (name == "throws") throw std::runtime_error("callback failure");
    Add(name);
    return S_OK;
  }
  HRESULT Blocks(Event*) {
    Add("entered");
    ::WaitForSingleObject(m_gate, 20000);
    Add("left");
    return S_OK;
  }

  void Name(Event& event, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names[&event] = name;
  }
  void Add(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back({name, g_now.load()});
    m_threadId = ::GetCurrentThreadId();
    m_changed.notify_all();
  }
  bool WaitFor(const std::string& name) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return Count(name) > 0; });
  }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    for (const auto& call : m_calls) names.push_back(call.first);
    return names;
  }
  DWORD TimeOf(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& call : m_calls)
      if (call.first == name) return call.second;
    return 0;
  }
  size_t CountOf(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return Count(name);
  }

  HANDLE m_gate = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD m_threadId = 0;

 private:
  size_t Count(const std::string& name) const {
    size_t n = 0;
    for (const auto& call : m_calls) n += call.first == name;
    return n;
  }
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<Event*, std::string> m_names;
  std::vector<std::pair<std::string, DWORD>> m_calls;
};

class TimedEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    g_timeRuns = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_timedWaitBegun = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_now = kStart;
    g_waits.clear();
    g_singleWaiters.clear();
    ATL::CTimedEventTiming timing;
    timing.period = kPeriod;
    timing.callWait = 60000;  // a wait for its own call would hang the test, not pass it
    timing.tick = &FakeTick;
    timing.wait = &VirtualWait;
    CTimedEventDaemon::SetTiming(timing);
    m_module = std::make_unique<ATL::CAtlModule>();
  }
  void TearDown() override {
    ::SetEvent(m_recorder.m_gate);
    m_module.reset();  // termination shuts the daemon down
    CTimedEventDaemon::SetTiming(ATL::CTimedEventTiming{});
    ::CloseHandle(g_timeRuns);
    ::CloseHandle(g_timedWaitBegun);
  }
  void RunTime() { ::SetEvent(g_timeRuns); }
  // Schedules a probe and waits for it: every event due before it has run by then.
  void RunProbe() {
    CRecorder::Event probe;
    m_recorder.Name(probe, "probe");
    ASSERT_EQ(probe.Schedule(&m_recorder, &CRecorder::Record), S_OK);
    RunTime();
    ASSERT_TRUE(m_recorder.WaitFor("probe"));
  }

  std::unique_ptr<ATL::CAtlModule> m_module;
  CRecorder m_recorder;
};

TEST_F(TimedEvents, FiresOncePeriodAfterScheduleOnTheDaemonThread) {
  CRecorder::Event event;
  m_recorder.Name(event, "a");
  ASSERT_EQ(event.Schedule(&m_recorder, &CRecorder::Record), S_OK);
  RunTime();
  ASSERT_TRUE(m_recorder.WaitFor("a"));
  EXPECT_EQ(m_recorder.TimeOf("a"), kStart + kPeriod);
  EXPECT_NE(m_recorder.m_threadId, ::GetCurrentThreadId());
  RunProbe();
  EXPECT_EQ(m_recorder.CountOf("a"), 1u);
}

TEST_F(TimedEvents, RunInDueOrderAndEqualDueTimesInInsertionOrder) {
  CRecorder::Event late, first, second;
  m_recorder.Name(late, "late");
  m_recorder.Name(first, "first");
  m_recorder.Name(second, "second");
  g_now = kStart + 1;
  ASSERT_EQ(late.Schedule(&m_recorder, &CRecorder::Record), S_OK);  // added first, due 1 ms later
  g_now = kStart;
  ASSERT_EQ(first.Schedule(&m_recorder, &CRecorder::Record), S_OK);
  ASSERT_EQ(second.Schedule(&m_recorder, &CRecorder::Record), S_OK);
  RunTime();
  ASSERT_TRUE(m_recorder.WaitFor("late"));
  EXPECT_EQ(m_recorder.Names(), (std::vector<std::string>{"first", "second", "late"}));
  EXPECT_EQ(m_recorder.TimeOf("late"), kStart + 1 + kPeriod);
}

TEST_F(TimedEvents, DueTimeAcrossTheTickWrapIsHonouredOnePeriodLater) {
  const DWORD nearWrap = 0xFFFFFFFFu - 9999;
  g_now = nearWrap;
  CRecorder::Event event;
  m_recorder.Name(event, "wrapped");
  ASSERT_EQ(event.Schedule(&m_recorder, &CRecorder::Record), S_OK);
  RunTime();
  ASSERT_TRUE(m_recorder.WaitFor("wrapped"));
  EXPECT_EQ(m_recorder.TimeOf("wrapped"), static_cast<DWORD>(nearWrap + kPeriod));
  std::lock_guard<std::mutex> lock(g_hookMutex);
  ASSERT_FALSE(g_waits.empty());
  EXPECT_EQ(g_waits.front(), kPeriod);  // neither at once nor 49 days later
}

TEST_F(TimedEvents, CancelledEventNeverRunsAndSecondScheduleReplacesTheFirst) {
  CRecorder::Event cancelled, rescheduled;
  m_recorder.Name(cancelled, "cancelled");
  m_recorder.Name(rescheduled, "rescheduled");
  ASSERT_EQ(cancelled.Schedule(&m_recorder, &CRecorder::Record), S_OK);
  EXPECT_EQ(cancelled.Cancel(), S_OK);
  EXPECT_EQ(cancelled.Cancel(), S_OK);  // nothing left to cancel
  ASSERT_EQ(rescheduled.Schedule(&m_recorder, &CRecorder::Record), S_OK);
  g_now = kStart + 5;
  ASSERT_EQ(rescheduled.Schedule(&m_recorder, &CRecorder::Record), S_OK);
  RunTime();
  ASSERT_TRUE(m_recorder.WaitFor("rescheduled"));
  EXPECT_EQ(m_recorder.TimeOf("rescheduled"), kStart + 5 + kPeriod);
  RunProbe();
  EXPECT_EQ(m_recorder.CountOf("rescheduled"), 1u);
  EXPECT_EQ(m_recorder.CountOf("cancelled"), 0u);
}

TEST_F(TimedEvents, CallbacksThatCancelThemselvesOrThrowLeaveTheDaemonRunning) {
  CRecorder::Event cancels, throws;
  m_recorder.Name(cancels, "cancels itself");
  m_recorder.Name(throws, "throws");
  ASSERT_EQ(throws.Schedule(&m_recorder, &CRecorder::Record), S_OK);
  ASSERT_EQ(cancels.Schedule(&m_recorder, &CRecorder::Record), S_OK);
  RunTime();
  // Cancelling on the daemon thread must not wait for the call it runs in.
  ASSERT_TRUE(m_recorder.WaitFor("cancels itself"));
  const DWORD daemonThread = m_recorder.m_threadId;
  RunProbe();
  EXPECT_EQ(cancels.Cancel(), S_OK);
  std::lock_guard<std::mutex> lock(g_hookMutex);
  for (DWORD waiter : g_singleWaiters) EXPECT_NE(waiter, daemonThread);
}

TEST_F(TimedEvents, EventRemovedDuringTheWaitIsNotMistakenForItsSuccessor) {
  auto first = std::make_unique<CRecorder::Event>();
  CRecorder::Event successor;
  m_recorder.Name(*first, "first");
  m_recorder.Name(successor, "successor");
  ASSERT_EQ(first->Schedule(&m_recorder, &CRecorder::Record), S_OK);
  // While the daemon waits for the first event, it is removed and another one
  // added (its list node may well take the freed node's place), due 10 ms later.
  {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_beforeTimeout = [&] {
      first.reset();
      g_now = kStart + 10;
      successor.Schedule(&m_recorder, &CRecorder::Record);
      g_now = kStart;
    };
  }
  RunTime();
  ASSERT_TRUE(m_recorder.WaitFor("successor"));
  EXPECT_EQ(m_recorder.TimeOf("successor"), kStart + 10 + kPeriod);
  EXPECT_EQ(m_recorder.CountOf("first"), 0u);
}

TEST_F(TimedEvents, CloseDuringARunningCallbackWaitsForItsEnd) {
  CRecorder::Event event;
  ASSERT_EQ(event.Schedule(&m_recorder, &CRecorder::Blocks), S_OK);
  RunTime();
  ASSERT_TRUE(m_recorder.WaitFor("entered"));
  ::ResetEvent(g_timeRuns);  // from here on, Close's waits end only with the call
  ::ResetEvent(g_timedWaitBegun);
  // The call ends only once Close has begun to wait for it.
  std::thread opener([this] {
    ::WaitForSingleObject(g_timedWaitBegun, 10000);
    ::SetEvent(m_recorder.m_gate);
  });
  event.Close();
  opener.join();
  EXPECT_EQ(m_recorder.CountOf("left"), 1u);  // Close returned after the call ended
}

// A sink that notes when it is freed.
class CNotingSink : public ATL::CTimedEventSink {
 public:
  explicit CNotingSink(HANDLE gate, std::atomic<bool>* freed, HANDLE entered)
      : m_gate(gate), m_freed(freed), m_entered(entered) {}
  ~CNotingSink() override { *m_freed = true; }
  void OnTimedEvent(ULONGLONG) override {
    ::SetEvent(m_entered);
    ::WaitForSingleObject(m_gate, 20000);
  }

 private:
  HANDLE m_gate;
  std::atomic<bool>* m_freed;
  HANDLE m_entered;
};

TEST_F(TimedEvents, CallThatOutlastsTheRemoversWaitKeepsItsTargetAlive) {
  auto daemon = CTimedEventDaemon::GetInstance();
  ASSERT_TRUE(daemon);
  std::atomic<bool> freed{false};
  HANDLE entered = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto* sink = new CNotingSink(m_recorder.m_gate, &freed, entered);
  CTimedEventDaemon::EventId id = 0;
  ASSERT_EQ(daemon->AddEvent(sink, 0, &id), S_OK);
  RunTime();
  ASSERT_EQ(::WaitForSingleObject(entered, 10000), WAIT_OBJECT_0);
  // The remover's wait runs out (virtual time keeps running) while the call goes on.
  EXPECT_EQ(daemon->RemoveEvent(id), S_OK);
  sink->Release();
  EXPECT_FALSE(freed);
  ::SetEvent(m_recorder.m_gate);
  RunProbe();
  EXPECT_TRUE(freed);
  ::CloseHandle(entered);
}

TEST_F(TimedEvents, TimedEventClosedWhileItsCallRunsOnIsNotTouchedAfterwards) {
  auto event = std::make_unique<CRecorder::Event>();
  ASSERT_EQ(event->Schedule(&m_recorder, &CRecorder::Blocks), S_OK);
  RunTime();
  ASSERT_TRUE(m_recorder.WaitFor("entered"));
  event.reset();  // both waits of Close run out in virtual time; the call still runs
  EXPECT_EQ(m_recorder.CountOf("left"), 0u);
  ::SetEvent(m_recorder.m_gate);
  ASSERT_TRUE(m_recorder.WaitFor("left"));
  RunProbe();  // the daemon finished the call and goes on
}

TEST_F(TimedEvents, NoDaemonAfterModuleTermination) {
  CRecorder::Event before;
  m_recorder.Name(before, "before");
  ASSERT_EQ(before.Schedule(&m_recorder, &CRecorder::Record), S_OK);
  m_module->Term();
  EXPECT_FALSE(CTimedEventDaemon::GetInstance());
  CRecorder::Event after;
  m_recorder.Name(after, "after");
  EXPECT_EQ(after.Schedule(&m_recorder, &CRecorder::Record), S_FALSE);
  EXPECT_EQ(before.Cancel(), S_OK);
  EXPECT_EQ(m_recorder.CountOf("after"), 0u);
}

}  // namespace
