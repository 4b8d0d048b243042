// A member of class T called once, one period (30 s) after Schedule, on the
// timed-event daemon's thread. An owner holds one CTimedEventT per delayed call.
//
//   CTimedEventT<CFoo> m_timer;
//   m_timer.Schedule(this, &CFoo::OnTimer);  // HRESULT CFoo::OnTimer(CTimedEventT<CFoo>*)
#pragma once

#include <windows.h>

#include <new>
#include <utility>

#include "atl/com_ptr.h"
#include "atl/critical_section.h"
#include "support/timed_event_daemon.h"

namespace ATL {

template <class T>
class CTimedEventT {
 public:
  // The result is not used.
  using Member = HRESULT (T::*)(CTimedEventT<T>* event);

  CTimedEventT() : m_core(new CCore(this)) { m_core->daemon = CTimedEventDaemon::GetInstance(); }
  ~CTimedEventT() { Close(); }
  CTimedEventT(const CTimedEventT&) = delete;
  CTimedEventT& operator=(const CTimedEventT&) = delete;

  // Cancels what was scheduled and schedules member on target. S_FALSE when no
  // daemon exists (made after the module's termination began) or after Close:
  // nothing is scheduled.
  HRESULT Schedule(T* target, Member member) {
    if (!m_core) return S_FALSE;  // closed
    Cancel();
    CComCritSecLock<CComCriticalSection> lock(m_core->lock);
    if (!m_core->daemon) return S_FALSE;
    CTimedEventDaemon::EventId id = 0;
    const HRESULT hr = m_core->daemon->AddEvent(m_core, 0, &id);
    if (FAILED(hr)) return hr;
    m_core->node = id;
    m_core->target = target;
    m_core->member = member;
    return S_OK;
  }

  // Takes the scheduled call back; waits (up to the call wait) when it runs on
  // another thread. Always S_OK; cancelling twice does nothing the second time.
  HRESULT Cancel() {
    if (!m_core) return S_OK;
    CComPtr<CTimedEventDaemon> daemon;
    CTimedEventDaemon::EventId node = 0;
    {
      CComCritSecLock<CComCriticalSection> lock(m_core->lock);
      daemon = m_core->daemon;
      node = std::exchange(m_core->node, 0);
    }
    if (daemon && node) daemon->RemoveEvent(node);
    return S_OK;
  }

  // Cancels, waits up to the call wait for a running call, and lets go of the
  // daemon. A call that runs on past the wait keeps the shared state alive and
  // sees no target afterwards; the member itself must not outlive its owner.
  void Close() {
    if (!m_core) return;
    Cancel();
    CTimedEventDaemon::Wait(1, &m_core->done, CTimedEventDaemon::GetTiming().callWait);
    CComPtr<CTimedEventDaemon> daemon;
    {
      CComCritSecLock<CComCriticalSection> lock(m_core->lock);
      daemon = std::move(m_core->daemon);
      m_core->target = nullptr;
      m_core->owner = nullptr;
    }
    daemon.Release();
    std::exchange(m_core, nullptr)->Release();
  }

 private:
  // The state the daemon calls into, shared between this object and the daemon.
  class CCore : public CTimedEventSink {
   public:
    explicit CCore(CTimedEventT* event) : owner(event) {
      AtlCheck(lock.Init());
      done = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
      if (!done) {
        lock.Term();
        AtlThrowLastWin32();
      }
    }
    ~CCore() override {
      ::CloseHandle(done);
      lock.Term();
    }

    void OnTimedEvent(CTimedEventDaemon::EventId id) override {
      T* callTarget = nullptr;
      Member callMember = nullptr;
      CTimedEventT* callOwner = nullptr;
      {
        CComCritSecLock<CComCriticalSection> guard(lock);
        // Only the event scheduled last is called; the node stays recorded.
        if (node != id || !target) return;
        callTarget = target;
        callMember = member;
        callOwner = owner;
        ::ResetEvent(done);
      }
      try {
        (callTarget->*callMember)(callOwner);
      } catch (...) {
        // The daemon goes on with its next event.
      }
      ::SetEvent(done);
    }

    CComCriticalSection lock;
    CComPtr<CTimedEventDaemon> daemon;
    CTimedEventDaemon::EventId node = 0;
    T* target = nullptr;
    Member member = nullptr;
    CTimedEventT* owner;
    HANDLE done = nullptr;
  };

  CCore* m_core;  // one reference
};

}  // namespace ATL
