#pragma once
// The sinks advised on the root's connection point, and the firing of events to them.
// Firing copies the sink list under the lock and calls the sinks with no lock held.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "dvrsim/com_base.h"
#include "dvrsim/dvrmarvik.h"

namespace dvrsim {

class EventSource {
 public:
  HRESULT Advise(IUnknown* sink, DWORD* cookie);
  // Returns once no call to the sink runs and none will start, except calls of the
  // calling thread (an Unadvise from inside a callback cannot wait for itself).
  HRESULT Unadvise(DWORD cookie);
  // Drops every sink without waiting (the root's end, maybe on an event thread).
  void Clear();

  // dispid 1..15 of IDVRMarvikEvents; args in declaration order.
  void FireServer(DISPID id, IUnknown* server, LONG reason);
  void FireMediaSample(IUnknown* device, IUnknown* sample);
  void FireText(IUnknown* server, const std::wstring& text);

 private:
  struct Sink {
    DWORD cookie = 0;
    ComPtr<IDVRMarvikEvents> events;  // null: the sink is called through IDispatch
    ComPtr<IDispatch> dispatch;
    // Under the source's mutex. The threads inside a call to this sink, one entry
    // per call (a thread id rather than thread-local state: an SDK thread's
    // thread-local objects are torn down after their storage on this platform).
    std::vector<DWORD> callers;
    bool removed = false;
  };
  typedef std::shared_ptr<Sink> SinkPtr;

  std::vector<SinkPtr> Snapshot();
  // False when the sink was unadvised meanwhile: it is not called.
  bool Enter(const SinkPtr& sink);
  void Leave(const SinkPtr& sink);
  template <class VtableCall>
  void Fire(DISPID id, VARIANT* args, UINT count, VtableCall call);

  std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<SinkPtr> sinks_;
  DWORD nextCookie_ = 1;
};

}  // namespace dvrsim
