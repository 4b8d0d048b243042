/*
 * Tests CAtlServiceModuleT through a subclass that replaces the control-handler registration,
 * status reports and event logging with lists guarded by one mutex, so another thread can read
 * them. CServiceThread runs ServiceMain on its own thread as the dispatcher would, while the test
 * thread waits for reported states, sends Handler controls, and compares states, event texts and
 * their interleaving. Handler and Lock tests instead look for WM_QUIT on the test thread, whose
 * queue MakeQueue creates and empties first.
 */
#include "atl/service_module.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The service skeleton with the service manager and the event log replaced by
// records the test reads.
class CTestServiceModule : public ATL::CAtlServiceModuleT<CTestServiceModule, 1> {
 public:
  static const wchar_t* GetAppIdText() { return L"{6A1D3E52-0B7C-4E0F-9C11-2F4B5D6E7A80}"; }
  // An empty object map, so no class objects are registered.
  static std::pair<const ATL::CObjectMapEntry*, std::size_t> GetObjectMap() { return {}; }

  void LogEvent(const wchar_t* text) {
    std::lock_guard<std::mutex> lock(m_recordLock);
    m_events.emplace_back(text);
    m_journal.emplace_back(text);
  }
  SERVICE_STATUS_HANDLE RegisterControlHandler() {
    // Any non-null handle lets ServiceMain continue; the value is never given to a real service
    // manager.
    return m_handlerFails ? nullptr : reinterpret_cast<SERVICE_STATUS_HANDLE>(1);
  }
  BOOL ReportServiceStatus(const SERVICE_STATUS& status) {
    std::lock_guard<std::mutex> lock(m_recordLock);
    m_states.push_back(status.dwCurrentState);
    m_journal.push_back(L"state " + std::to_wstring(status.dwCurrentState));
    m_lastExitCode = status.dwWin32ExitCode;
    // These expectations require every reported state to carry a zero checkpoint and wait hint.
    EXPECT_EQ(status.dwCheckPoint, 0u);
    EXPECT_EQ(status.dwWaitHint, 0u);
    return TRUE;
  }
  HRESULT InitializeSecurity() { return m_securityResult; }
  HRESULT RegisterClassObjects(DWORD, DWORD) { return S_OK; }
  HRESULT Run() {
    // A stop that the manager sends before the loop has started.
    if (m_stopBeforeLoop) std::thread([this] { Handler(SERVICE_CONTROL_STOP); }).join();
    return CAtlServiceModuleT::Run();
  }

  std::vector<DWORD> States() {
    std::lock_guard<std::mutex> lock(m_recordLock);
    return m_states;
  }
  std::vector<std::wstring> Events() {
    std::lock_guard<std::mutex> lock(m_recordLock);
    return m_events;
  }
  // Events and reported states in the order they happened.
  std::vector<std::wstring> Journal() {
    std::lock_guard<std::mutex> lock(m_recordLock);
    return m_journal;
  }
  DWORD LastExitCode() {
    std::lock_guard<std::mutex> lock(m_recordLock);
    return m_lastExitCode;
  }
  // Handler posts its WM_QUIT to the thread stored in m_dwThreadID, which these tests point at the
  // test thread.
  void SetLoopThread(DWORD id) { m_dwThreadID = id; }
  void SetService(bool service) { m_bService = service; }
  void SetDelayShutdown(bool delay) { m_bDelayShutdown = delay; }
  DWORD LoopThread() const { return m_dwThreadID; }

  bool m_handlerFails = false;
  bool m_stopBeforeLoop = false;
  HRESULT m_securityResult = S_OK;

 private:
  std::mutex m_recordLock;
  std::vector<DWORD> m_states;
  std::vector<std::wstring> m_events;
  std::vector<std::wstring> m_journal;
  DWORD m_lastExitCode = 0;
};

bool TakeQuit() {
  MSG msg;
  return ::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
}

void MakeQueue() {
  MSG msg;
  ::PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  while (TakeQuit()) {
  }
}

template <class Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Runs the service main on a thread of its own, as the dispatcher does; before it
// runs, prepare may initialise COM on that thread.
class CServiceThread {
 public:
  CServiceThread(CTestServiceModule& module, std::function<void()> prepare = {})
      : m_module(module) {
    m_thread = std::thread([this, prepare] {
      if (prepare) prepare();
      // The id is stored before ServiceMain runs so Finish can post WM_QUIT to its loop; it is
      // atomic because Finish reads it from another thread.
      m_threadId = ::GetCurrentThreadId();
      m_module.ServiceMain(0, nullptr);
      m_done.set_value();
    });
    m_finished = m_done.get_future();
  }
  // Bounded wait; a service main that hangs in its loop is ended so the test goes on.
  bool Finish(std::chrono::milliseconds limit = 30s) {
    const bool ended = m_finished.wait_for(limit) == std::future_status::ready;
    // Posting WM_QUIT ends a loop that never stopped, so the join below returns.
    if (!ended) ::PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
    m_thread.join();
    return ended;
  }

 private:
  CTestServiceModule& m_module;
  std::promise<void> m_done;
  std::future<void> m_finished;
  std::atomic<DWORD> m_threadId{0};
  std::thread m_thread;
};

TEST(ServiceModuleHandler, EachControlHasItsAction) {
  struct Case {
    DWORD control;
    bool stopPending;
    bool quit;
    const wchar_t* event;
  };
  // Control 128 is not one the handler knows, so it only logs "Bad service request".
  const Case cases[] = {
      {SERVICE_CONTROL_STOP, true, true, nullptr},
      {SERVICE_CONTROL_SHUTDOWN, true, true, nullptr},
      {SERVICE_CONTROL_PAUSE, false, false, nullptr},
      {SERVICE_CONTROL_CONTINUE, false, false, nullptr},
      {SERVICE_CONTROL_INTERROGATE, false, false, nullptr},
      {128, false, false, L"Bad service request"},
  };
  MakeQueue();
  for (const Case& c : cases) {
    CTestServiceModule module;
    // Pointing the loop thread at this thread makes any quit the handler posts land where TakeQuit
    // looks.
    module.SetLoopThread(::GetCurrentThreadId());
    module.Handler(c.control);
    EXPECT_EQ(module.States(),
              c.stopPending ? std::vector<DWORD>{SERVICE_STOP_PENDING} : std::vector<DWORD>{})
        << c.control;
    EXPECT_EQ(TakeQuit(), c.quit) << c.control;
    EXPECT_EQ(module.Events(),
              c.event ? std::vector<std::wstring>{c.event} : std::vector<std::wstring>{})
        << c.control;
  }
}

TEST(ServiceModuleMain, ReportsStartRunningStopPendingAndStoppedAroundTheLoop) {
  CTestServiceModule module;
  CServiceThread service(module);
  // Waits until start pending and running have both been reported.
  ASSERT_TRUE(WaitUntil([&] { return module.States().size() == 2; }));
  EXPECT_EQ(module.States(), (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING}));
  module.Handler(SERVICE_CONTROL_STOP);
  ASSERT_TRUE(service.Finish());
  EXPECT_EQ(module.States(), (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING,
                                                 SERVICE_STOP_PENDING, SERVICE_STOPPED}));
  EXPECT_EQ(module.LastExitCode(), 0u);
  // In the journal below, the numbers are SERVICE_ state values: 2 start pending, 4 running, 3
  // stop pending, 1 stopped.
  EXPECT_EQ(module.Events(), (std::vector<std::wstring>{L"Service started", L"Service stopped"}));
  // The manager may end the process once stopped is reported: the line comes first.
  EXPECT_EQ(module.Journal(),
            (std::vector<std::wstring>{L"state 2", L"Service started", L"state 4", L"state 3",
                                       L"Service stopped", L"state 1"}));
}

TEST(ServiceModuleMain, AStopBeforeTheLoopStartsStillEndsTheService) {
  CTestServiceModule module;
  module.m_stopBeforeLoop = true;
  CServiceThread service(module);
  ASSERT_TRUE(service.Finish()) << "the stop was lost; the service kept running";
  // Running is never reported because the stop was handled before the loop, yet the start and stop
  // events are still logged.
  EXPECT_EQ(module.States(),
            (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_STOP_PENDING, SERVICE_STOPPED}));
  EXPECT_EQ(module.Events(), (std::vector<std::wstring>{L"Service started", L"Service stopped"}));
}

TEST(ServiceModuleMain, ComThatCannotStartOnTheServiceThreadReportsStoppedWithTheFailure) {
  CTestServiceModule module;
  // COM already initialised as multithreaded on that thread makes the service main's own COM start
  // fail with RPC_E_CHANGED_MODE, which becomes the exit code.
  CServiceThread service(module, [] { ::CoInitializeEx(nullptr, COINIT_MULTITHREADED); });
  ASSERT_TRUE(service.Finish());
  EXPECT_EQ(module.States(), (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_STOPPED}));
  EXPECT_EQ(module.LastExitCode(), static_cast<DWORD>(RPC_E_CHANGED_MODE));
  EXPECT_TRUE(module.Events().empty());
}

TEST(ServiceModuleMain, AFailedStartEndsWithItsResultAndWithoutARunningReport) {
  CTestServiceModule module;
  module.m_securityResult = E_ACCESSDENIED;
  CServiceThread service(module);
  ASSERT_TRUE(service.Finish());
  EXPECT_EQ(module.States(), (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_STOPPED}));
  EXPECT_EQ(module.LastExitCode(), static_cast<DWORD>(E_ACCESSDENIED));
  EXPECT_EQ(module.Journal(),
            (std::vector<std::wstring>{L"state 2", L"Service stopped", L"state 1"}));
}

TEST(ServiceModuleMain, WithoutAHandlerNothingIsReported) {
  CTestServiceModule module;
  // With no handler, ServiceMain reports no state and only logs that the handler was not
  // installed.
  module.m_handlerFails = true;
  CServiceThread service(module);
  ASSERT_TRUE(service.Finish());
  EXPECT_TRUE(module.States().empty());
  EXPECT_EQ(module.Events(), (std::vector<std::wstring>{L"Handler not installed"}));
}

TEST(ServiceModuleLock, TheLastUnlockEndsTheApplicationOnlyOutsideServiceMode) {
  MakeQueue();
  CTestServiceModule module;  // built on this thread: its main thread
  // Without delayed shutdown the last Unlock outside service mode posts WM_QUIT at once. The first
  // Lock/Unlock pair, made in service mode, posts nothing.
  module.SetDelayShutdown(false);
  module.Lock();
  module.Unlock();
  EXPECT_FALSE(TakeQuit()) << "service mode never watches the count";
  module.SetService(false);
  module.Lock();
  module.Lock();
  module.Unlock();
  EXPECT_FALSE(TakeQuit());
  module.Unlock();
  EXPECT_TRUE(TakeQuit());
}

}  // namespace
