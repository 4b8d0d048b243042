// The process-wide thread that runs delayed calls. One daemon exists from the
// first timed event until the module's termination; CTimedEventT is its user.
#pragma once

#include <windows.h>

#include <list>

#include "atl/com_object.h"
#include "atl/com_ptr.h"
#include "atl/critical_section.h"
#include "support/thread.h"

namespace ATL {

// Timings of the daemon. Production uses the defaults; tests inject short
// periods, a tick counter of their own and a wait that can act in between.
struct CTimedEventTiming {
  using TickSource = DWORD (*)();
  using WaitFunction = DWORD (*)(DWORD count, const HANDLE* handles, DWORD milliseconds);

  DWORD period = 30000;         // from Schedule to the call, ms
  DWORD callWait = 5000;        // longest wait for a running call when it is removed or closed, ms
  TickSource tick = nullptr;    // null: GetTickCount
  WaitFunction wait = nullptr;  // null: WaitForMultipleObjects for any one handle
};

// What the daemon calls: a reference-counted target. The list holds a reference
// while the event is listed and the daemon another while the call runs, so a
// call never runs on a freed target.
class CTimedEventSink {
 public:
  CTimedEventSink() = default;
  CTimedEventSink(const CTimedEventSink&) = delete;
  CTimedEventSink& operator=(const CTimedEventSink&) = delete;

  void AddRef() noexcept { ::InterlockedIncrement(&m_refs); }
  void Release() noexcept {
    if (::InterlockedDecrement(&m_refs) == 0) delete this;
  }
  // Runs on the daemon thread, under no lock of the daemon; eventId names the
  // event that fell due.
  virtual void OnTimedEvent(ULONGLONG eventId) = 0;

 protected:
  virtual ~CTimedEventSink() = default;

 private:
  LONG m_refs = 1;
};

class CTimedEventDaemon : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IUnknown {
 public:
  // Events are named by a sequence number that is never reused, so a removed
  // event cannot be mistaken for a later one.
  using EventId = ULONGLONG;
  static constexpr DWORD kPeriodic = 1;

  BEGIN_COM_MAP(CTimedEventDaemon)
  COM_INTERFACE_ENTRY(IUnknown)
  END_COM_MAP()

  CTimedEventDaemon() = default;
  ~CTimedEventDaemon();
  HRESULT FinalConstruct();

  // A new reference to the daemon, made on first use; null once the module's
  // termination has begun or when the daemon cannot be made.
  static CComPtr<CTimedEventDaemon> GetInstance();
  static void SetTiming(const CTimedEventTiming& timing);
  static CTimedEventTiming GetTiming();
  // Waits for any one of the handles, through the injected wait when one is set.
  static DWORD Wait(DWORD count, const HANDLE* handles, DWORD milliseconds);

  // Lists a call of context, due one period from now.
  HRESULT AddEvent(CTimedEventSink* context, DWORD flags, EventId* id);
  // Unlists the event; when its call runs on another thread, waits for the call
  // up to the call wait. E_INVALIDARG when the event is not listed.
  HRESULT RemoveEvent(EventId id);
  // Stops the daemon thread and waits for its end.
  void Shutdown();

 private:
  struct CEvent {
    EventId id;
    DWORD period;
    CTimedEventSink* context;  // one reference held while listed
    DWORD flags;
    DWORD lastTick;
    BOOL hasRun;
    BOOL running;
  };
  using CThread = CComObject<CThreadT<CTimedEventDaemon>>;

  static void OnModuleTerm(DWORD_PTR daemon);
  void StartThread();
  DWORD ThreadProc(CThreadT<CTimedEventDaemon>* thread, HANDLE* started, HANDLE* stop);
  void Run(HANDLE stop);
  CEvent* Find(EventId id);
  // Finds the next due event; false when none is waiting. Called under the lock.
  bool NextDue(EventId* id, LONG* delay);
  void Fire(EventId id);

  CComCriticalSection m_lock;
  std::list<CEvent> m_events;
  HANDLE m_change = nullptr;
  CComPtr<CThread> m_thread;
  DWORD m_threadId = 0;
  HANDLE m_idle = nullptr;
  EventId m_lastId = 0;
};

}  // namespace ATL
