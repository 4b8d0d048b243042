/*
 * Tests a COM thread object that runs a worker's member procedure on its own thread, handing it a
 * started event and a stop event. Start's result depends on whether the procedure signals started
 * or returns first. Creating the object takes one module lock, and releasing the last reference
 * stops the thread, waits for it and then gives the lock back. This also holds when the procedure
 * drops that reference itself.
 */
#include "support/thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "atl/com_ptr.h"
#include "support/check_pointer.h"

namespace {

using ATL::CComObject;
using ATL::CComPtr;
using ATL::CThreadT;
using CThread = CComObject<CThreadT<class CWorker>>;

// Its two events are manual reset and start unset, so each case builds a fresh worker.
class CWorker {
 public:
  CWorker()
      : m_go(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        m_finished(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~CWorker() {
    ::CloseHandle(m_go);
    ::CloseHandle(m_finished);
  }

  // Sets started first so Start can return S_OK, then records whether stop arrived within ten
  // seconds, which shows that releasing the thread signals stop before waiting.
  DWORD SignalsAndWaitsForStop(CThreadT<CWorker>*, HANDLE* started, HANDLE* stop) {
    ::SetEvent(*started);
    m_sawStop = ::WaitForSingleObject(*stop, 10000) == WAIT_OBJECT_0;
    return 0;
  }
  // Returns without setting started; the case expects Start to pass this value back as its result.
  DWORD ReturnsFiveFirst(CThreadT<CWorker>*, HANDLE*, HANDLE*) { return 5; }
  DWORD FailsFirst(CThreadT<CWorker>*, HANDLE*, HANDLE*) { return static_cast<DWORD>(E_FAIL); }
  // As a camera worker does on its way out: drops the last reference itself.
  DWORD ReleasesItself(CThreadT<CWorker>* thread, HANDLE* started, HANDLE*) {
    ::SetEvent(*started);
    ::WaitForSingleObject(m_go, 10000);
    // Drops the reference the test detached to it; after this only worker members are touched.
    thread->Release();
    ::SetEvent(m_finished);  // still running after its object is gone
    return 0;
  }

  HANDLE m_go;
  HANDLE m_finished;
  bool m_sawStop = false;
};

TEST(ThreadT, StartHandshakeStopAndModuleLock) {
  struct Case {
    const char* name;
    CThreadT<CWorker>::Procedure procedure;  // null: never started
    HRESULT startResult;
    bool releasesItself;
  };
  const Case cases[] = {
      {"signals started and waits for stop", &CWorker::SignalsAndWaitsForStop, S_OK, false},
      {"returns 5 before signalling", &CWorker::ReturnsFiveFirst, 5, false},
      {"returns E_FAIL before signalling", &CWorker::FailsFirst, E_FAIL, false},
      {"releases its own object", &CWorker::ReleasesItself, S_OK, true},
      {"never started", nullptr, S_OK, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read per case so each case checks its own lock, whatever earlier cases left.
    const LONG locksBefore = ATL::AtlModule().GetLockCount();
    CWorker worker;
    CThread* raw = nullptr;
    ASSERT_EQ(CThread::CreateInstance(&raw), S_OK);
    CComPtr<CThread> thread(raw);
    EXPECT_EQ(ATL::AtlModule().GetLockCount(), locksBefore + 1);
    if (c.procedure) {
      EXPECT_EQ(thread->Start(&worker, c.procedure), c.startResult);
    }
    if (c.releasesItself) {
      // Detach keeps the pointer from releasing, when it leaves scope, the reference the procedure
      // already drops.
      thread.Detach();  // the reference now belongs to the procedure
      ::SetEvent(worker.m_go);
      // Finished is set after the procedure's Release, so the lock check below comes after that
      // Release.
      ASSERT_EQ(::WaitForSingleObject(worker.m_finished, 10000), WAIT_OBJECT_0);
    } else {
      thread.Release();  // stops and waits for the thread
    }
    if (c.procedure == &CWorker::SignalsAndWaitsForStop) {
      EXPECT_TRUE(worker.m_sawStop);
    }
    EXPECT_EQ(ATL::AtlModule().GetLockCount(), locksBefore);
  }
}

// The module lock is what the shell's shutdown waits on: it must still be held
// while the destructor stops the thread, and returned only after it has ended.
TEST(ThreadT, ModuleLockIsHeldUntilTheThreadHasStopped) {
  // Reads the module lock count from inside the thread at the moment stop arrives, which is while
  // the destructor waits.
  struct CLockReader {
    DWORD ReadsLockAtStop(CThreadT<CLockReader>*, HANDLE* started, HANDLE* stop) {
      ::SetEvent(*started);
      if (::WaitForSingleObject(*stop, 10000) == WAIT_OBJECT_0)
        locksAtStop = ATL::AtlModule().GetLockCount();
      return 0;
    }
    // Stays -1 if stop never arrived, so the check below fails.
    LONG locksAtStop = -1;
  };
  using CReaderThread = CComObject<CThreadT<CLockReader>>;
  const LONG locksBefore = ATL::AtlModule().GetLockCount();
  CLockReader reader;
  CReaderThread* raw = nullptr;
  ASSERT_EQ(CReaderThread::CreateInstance(&raw), S_OK);
  CComPtr<CReaderThread> thread(raw);
  ASSERT_EQ(thread->Start(&reader, &CLockReader::ReadsLockAtStop), S_OK);
  thread.Release();  // stops and waits for the thread
  EXPECT_EQ(reader.locksAtStop, locksBefore + 1);
  EXPECT_EQ(ATL::AtlModule().GetLockCount(), locksBefore);
}

TEST(CheckPointer, ReturnsTheInterfaceOrNullWithoutThrowing) {
  CComPtr<IUnknown> empty;
  EXPECT_EQ(ATL::CheckPointer(empty), nullptr);

  CWorker worker;
  CThread* raw = nullptr;
  ASSERT_EQ(CThread::CreateInstance(&raw), S_OK);
  CComPtr<IUnknown> held(static_cast<IUnknown*>(raw));
  EXPECT_EQ(ATL::CheckPointer(held), static_cast<IUnknown*>(raw));
}

}  // namespace
