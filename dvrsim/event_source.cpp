/*
 * Keeps the list of advised event sinks and delivers each event to them one after another. Advise
 * prefers the IDVRMarvikEvents vtable and falls back to IDispatch. Fire works on a snapshot of the
 * list. Around each call, Enter records the calling thread in the sink's callers, and Leave
 * removes that entry and wakes waiters. Unadvise removes the sink, marks it removed so no new call
 * starts, and waits on idle_ until only its own thread's calls remain; Clear marks and drops every
 * sink without waiting.
 */
#include "dvrsim/event_source.h"

#include <algorithm>

namespace dvrsim {

HRESULT EventSource::Advise(IUnknown* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  auto s = std::make_shared<Sink>();
  // If the sink lacks the vtable interface, events stays null and IDispatch is tried.
  sink->QueryInterface(IID_IDVRMarvikEvents, reinterpret_cast<void**>(s->events.Put()));
  if (!s->events) {
    sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(s->dispatch.Put()));
    if (!s->dispatch) return CONNECT_E_CANNOTCONNECT;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Cookies start at 1 and are handed out under the lock.
  s->cookie = *cookie = nextCookie_++;
  sinks_.push_back(s);
  return S_OK;
}

HRESULT EventSource::Unadvise(DWORD cookie) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = std::find_if(sinks_.begin(), sinks_.end(),
                         [&](const SinkPtr& s) { return s->cookie == cookie; });
  if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
  SinkPtr sink = *it;
  sinks_.erase(it);
  sink->removed = true;
  const DWORD me = GetCurrentThreadId();
  // The wait releases the mutex, and Leave notifies. If thread A is inside a call and thread B
  // unadvises, B waits until A leaves; if A's own callback unadvises, the only caller is A, so the
  // wait returns at once.
  idle_.wait(lock, [&] {
    return std::all_of(sink->callers.begin(), sink->callers.end(),
                       [me](DWORD caller) { return caller == me; });
  });
  return S_OK;
}

void EventSource::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const SinkPtr& s : sinks_) s->removed = true;
  sinks_.clear();
}

std::vector<EventSource::SinkPtr> EventSource::Snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sinks_;
}

bool EventSource::Enter(const SinkPtr& sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  // removed is read under the same mutex Unadvise sets it under, so once Unadvise has marked the
  // sink, no new call enters.
  if (sink->removed) return false;
  sink->callers.push_back(GetCurrentThreadId());
  return true;
}

void EventSource::Leave(const SinkPtr& sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<DWORD>& callers = sink->callers;
  // Only one entry for this thread is erased, so nested calls from the same thread each keep their
  // own entry.
  callers.erase(std::find(callers.begin(), callers.end(), GetCurrentThreadId()));
  idle_.notify_all();
}

template <class VtableCall>
void EventSource::Fire(DISPID id, VARIANT* args, UINT count, VtableCall call) {
  for (const SinkPtr& s : Snapshot()) {
    if (!Enter(s)) continue;
    try {
      if (s->events) {
        call(s->events.Get());
      } else {
        // IDispatch takes the arguments last first.
        std::vector<VARIANTARG> reversed(args, args + count);
        std::reverse(reversed.begin(), reversed.end());
        DISPPARAMS params = {reversed.data(), nullptr, count, 0};
        // Invoke's result is ignored.
        s->dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                            nullptr, nullptr);
      }
    } catch (...) {
      // a sink's failure is its own; the others still get the event
    }
    // Leave runs after the catch, so a sink that throws still leaves, and Unadvise is not blocked
    // by it.
    Leave(s);
  }
}

void EventSource::FireServer(DISPID id, IUnknown* server, LONG reason) {
  VARIANT args[2];
  args[0].vt = VT_UNKNOWN;
  args[0].punkVal = server;
  args[1].vt = VT_I4;
  args[1].lVal = reason;
  // Only dispids 2, 3 and 4 have vtable calls here; for any other id, vtable sinks get nothing
  // while IDispatch sinks still get Invoke.
  Fire(id, args, 2, [&](IDVRMarvikEvents* e) {
    switch (id) {
      case 2:
        e->OnServerConnected(server, reason);
        break;
      case 3:
        e->OnConnectionLost(server, reason);
        break;
      case 4:
        e->OnDisconnected(server, reason);
        break;
      default:
        break;
    }
  });
}

void EventSource::FireMediaSample(IUnknown* device, IUnknown* sample) {
  VARIANT args[2];
  args[0].vt = VT_UNKNOWN;
  args[0].punkVal = device;
  args[1].vt = VT_UNKNOWN;
  args[1].punkVal = sample;
  Fire(5, args, 2, [&](IDVRMarvikEvents* e) { e->OnMediaSample(device, sample); });
}

void EventSource::FireText(IUnknown* server, const std::wstring& text) {
  // The BSTR lives only until every sink has been called, so a sink that keeps the text must copy
  // it.
  BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  VARIANT args[2];
  args[0].vt = VT_UNKNOWN;
  args[0].punkVal = server;
  args[1].vt = VT_BSTR;
  args[1].bstrVal = b;
  Fire(7, args, 2, [&](IDVRMarvikEvents* e) { e->OnTextEvent(server, b); });
  SysFreeString(b);
}

}  // namespace dvrsim
