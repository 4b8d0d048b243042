/*
 * Keeps one process-wide daemon, made lazily under the module's static-data lock and stopped by a
 * module termination function. Its thread runs Run, which sleeps until m_change or the stop event
 * and then asks NextDue, under m_lock, for the earliest due event. Run waits out that event's
 * delay, and Fire then calls the sink outside the lock while holding an extra reference. AddEvent
 * and RemoveEvent edit the list under m_lock and set m_change to wake the loop.
 */
#include "support/timed_event_daemon.h"

#include <atomic>
#include <new>

#include "atl/module.h"

namespace ATL {
namespace {

// AddEvent copies the period into each event, so a new period applies only to events added after
// SetTiming.
std::atomic<DWORD> g_period{30000};
std::atomic<DWORD> g_callWait{5000};
std::atomic<CTimedEventTiming::TickSource> g_tick{nullptr};
std::atomic<CTimedEventTiming::WaitFunction> g_wait{nullptr};

// The one daemon; guarded by the module's static-data lock.
CComObject<CTimedEventDaemon>* g_instance = nullptr;

DWORD Tick() {
  const auto tick = g_tick.load();
  return tick ? tick() : ::GetTickCount();
}

}  // namespace

DWORD CTimedEventDaemon::Wait(DWORD count, const HANDLE* handles, DWORD milliseconds) {
  const auto wait = g_wait.load();
  return wait ? wait(count, handles, milliseconds)
              : ::WaitForMultipleObjects(count, handles, FALSE, milliseconds);
}

void CTimedEventDaemon::SetTiming(const CTimedEventTiming& timing) {
  g_period = timing.period;
  g_callWait = timing.callWait;
  g_tick = timing.tick;
  g_wait = timing.wait;
}

CTimedEventTiming CTimedEventDaemon::GetTiming() {
  return CTimedEventTiming{g_period.load(), g_callWait.load(), g_tick.load(), g_wait.load()};
}

// m_change starts reset, so the loop sleeps until the first AddEvent; m_idle starts set, meaning
// no call is running.
HRESULT CTimedEventDaemon::FinalConstruct() {
  HRESULT hr = m_lock.Init();
  if (FAILED(hr)) return hr;
  m_change = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!m_change) return AtlHresultFromLastError();
  m_idle = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
  if (!m_idle) return AtlHresultFromLastError();
  return S_OK;
}

CTimedEventDaemon::~CTimedEventDaemon() {
  if (m_idle) ::CloseHandle(m_idle);
  m_thread.Release();
  if (m_change) ::CloseHandle(m_change);
  for (CEvent& event : m_events) event.context->Release();
  m_events.clear();
  m_lock.Term();
}

CComPtr<CTimedEventDaemon> CTimedEventDaemon::GetInstance() {
  CAtlModule& module = AtlModule();
  // Under the static-data lock, two first callers cannot both create a daemon, and none is made
  // once termination has begun.
  CComCritSecLock<CComCriticalSection> lock(module.StaticDataLock());
  if (module.IsTerminating()) return nullptr;
  if (!g_instance) {
    CComObject<CTimedEventDaemon>* created = nullptr;
    if (FAILED(CComObject<CTimedEventDaemon>::CreateInstance(&created))) return nullptr;
    CComPtr<CComObject<CTimedEventDaemon>> daemon(created);
    try {
      daemon->StartThread();
    } catch (const CAtlException&) {
      return nullptr;
    }
    if (FAILED(module.AddTermFunc(&CTimedEventDaemon::OnModuleTerm,
                                  reinterpret_cast<DWORD_PTR>(created)))) {
      // With no termination function, nothing would stop the running thread, so it is stopped here
      // before the daemon is dropped.
      daemon->Shutdown();
      return nullptr;
    }
    g_instance = daemon.Detach();
  }
  return CComPtr<CTimedEventDaemon>(g_instance);
}

void CTimedEventDaemon::OnModuleTerm(DWORD_PTR) {
  try {
    CComPtr<CComObject<CTimedEventDaemon>> daemon;
    {
      CComCritSecLock<CComCriticalSection> lock(AtlModule().StaticDataLock());
      daemon.Attach(g_instance);
      g_instance = nullptr;
    }
    // Shutdown runs after the static-data lock is left because it waits for the thread, and a
    // callback on that thread may call GetInstance.
    if (daemon) daemon->Shutdown();
  } catch (...) {
    // Termination goes on whatever happens here.
  }
}

void CTimedEventDaemon::StartThread() {
  CThread* created = nullptr;
  AtlCheck(CThread::CreateInstance(&created));
  CComPtr<CThread> thread(created);
  {
    CComCritSecLock<CComCriticalSection> lock(m_lock);
    m_thread = thread;
  }
  AtlCheck(thread->Start(this, &CTimedEventDaemon::ThreadProc));
}

void CTimedEventDaemon::Shutdown() {
  CComPtr<CThread> thread;
  {
    CComCritSecLock<CComCriticalSection> lock(m_lock);
    // The thread is stopped outside m_lock because its loop takes m_lock, so waiting for it under
    // m_lock could deadlock. A second call finds null and does nothing.
    thread = std::move(m_thread);
  }
  if (thread) thread->Stop();
}

HRESULT CTimedEventDaemon::AddEvent(CTimedEventSink* context, DWORD flags, EventId* id) {
  if (!context || !id) return E_POINTER;
  CComCritSecLock<CComCriticalSection> lock(m_lock);
  try {
    // m_lastId starts at 0, so ids begin at 1. The reference is taken only after the push
    // succeeded.
    m_events.push_back(CEvent{++m_lastId, g_period.load(), context, flags, Tick(), FALSE, FALSE});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  context->AddRef();
  ::SetEvent(m_change);
  *id = m_lastId;
  return S_OK;
}

HRESULT CTimedEventDaemon::RemoveEvent(EventId id) {
  CTimedEventSink* context = nullptr;
  bool wait = false;
  {
    CComCritSecLock<CComCriticalSection> lock(m_lock);
    auto it = m_events.begin();
    while (it != m_events.end() && it->id != id) ++it;
    if (it == m_events.end()) return E_INVALIDARG;
    // A callback that removes its own event must not wait for itself.
    wait = it->running && m_thread && ::GetCurrentThreadId() != m_threadId;
    context = it->context;
    m_events.erase(it);
    ::SetEvent(m_change);
  }
  context->Release();
  // After Shutdown, m_thread is null and nothing waits. The wait runs outside m_lock because the
  // running call may itself add or remove events. callWait bounds the wait (5000 ms by default).
  if (wait) Wait(1, &m_idle, g_callWait.load());
  return S_OK;
}

CTimedEventDaemon::CEvent* CTimedEventDaemon::Find(EventId id) {
  for (CEvent& event : m_events)
    if (event.id == id) return &event;
  return nullptr;
}

bool CTimedEventDaemon::NextDue(EventId* id, LONG* delay) {
  const CEvent* candidate = nullptr;
  for (const CEvent& event : m_events) {
    if (!(event.flags & kPeriodic) && event.hasRun) continue;
    // Signed difference of the due times: right across the wrap of the tick
    // counter; ties keep the event added first.
    if (!candidate || static_cast<LONG>((event.lastTick + event.period) -
                                        (candidate->lastTick + candidate->period)) < 0)
      candidate = &event;
  }
  ::ResetEvent(m_change);
  if (!candidate) return false;
  *id = candidate->id;
  *delay = static_cast<LONG>(candidate->lastTick + candidate->period - Tick());
  return true;
}

void CTimedEventDaemon::Fire(EventId id) {
  CTimedEventSink* context = nullptr;
  {
    CComCritSecLock<CComCriticalSection> lock(m_lock);
    CEvent* event = Find(id);
    if (!event) return;  // removed while the daemon waited
    // lastTick counts the next period from the start of this call. hasRun keeps a one-shot event
    // from being picked again, and running tells RemoveEvent to wait.
    event->lastTick = Tick();
    event->hasRun = TRUE;
    event->running = TRUE;
    context = event->context;
    context->AddRef();  // held for the call: a remover may stop waiting before it ends
    ::ResetEvent(m_idle);
  }
  try {
    // The sink is called outside m_lock so the callback can schedule or cancel events itself.
    context->OnTimedEvent(id);
  } catch (...) {
    // A failing callback does not stop the daemon.
  }
  context->Release();
  ::SetEvent(m_idle);
  CComCritSecLock<CComCriticalSection> lock(m_lock);
  if (CEvent* event = Find(id)) event->running = FALSE;
}

void CTimedEventDaemon::Run(HANDLE stop) {
  const HANDLE handles[] = {stop, m_change};
  for (;;) {
    if (Wait(2, handles, INFINITE) != WAIT_OBJECT_0 + 1) return;
    for (;;) {
      EventId id = 0;
      LONG delay = 0;
      {
        CComCritSecLock<CComCriticalSection> lock(m_lock);
        if (!NextDue(&id, &delay)) break;
      }
      if (delay > 0) {
        const DWORD woken = Wait(2, handles, static_cast<DWORD>(delay));
        if (woken == WAIT_OBJECT_0) return;
        // A change during the delay restarts the search, since an earlier event may have been
        // added or this one removed; a time-out goes on to fire it.
        if (woken == WAIT_OBJECT_0 + 1) continue;
      }
      Fire(id);
    }
  }
}

DWORD CTimedEventDaemon::ThreadProc(CThreadT<CTimedEventDaemon>* thread, HANDLE* started,
                                    HANDLE* stop) {
  // Callbacks run in the multithreaded apartment. CoUninitialize is called only when
  // initialization succeeded, S_FALSE included.
  const HRESULT co = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // The thread's own references; they may be the last ones, so nothing of
  // either object is touched after they go. The thread object's keeps the stop
  // event open even when a callback shuts the daemon down from this thread.
  CComPtr<CThreadT<CTimedEventDaemon>> threadRef(thread);
  CComPtr<CTimedEventDaemon> self(this);
  const HANDLE stopEvent = *stop;
  {
    CComCritSecLock<CComCriticalSection> lock(m_lock);
    // The id is set before started is signalled, so it is known once StartThread returns, and
    // RemoveEvent can recognise a callback on this thread.
    m_threadId = ::GetCurrentThreadId();
  }
  ::SetEvent(*started);
  try {
    Run(stopEvent);
  } catch (...) {
    // Ends the loop; the daemon's users find their events simply not called.
  }
  self.Release();
  threadRef.Release();
  if (SUCCEEDED(co)) ::CoUninitialize();
  return 0;
}

}  // namespace ATL
