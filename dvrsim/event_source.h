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
  // Waits for the sink's calls in flight, except those of the calling thread.
  HRESULT Unadvise(DWORD cookie);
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
    int inFlight = 0;
  };
  typedef std::shared_ptr<Sink> SinkPtr;

  std::vector<SinkPtr> Enter();
  void Leave(const SinkPtr& sink);
  template <class VtableCall>
  void Fire(DISPID id, VARIANT* args, UINT count, VtableCall call);

  std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<SinkPtr> sinks_;
  DWORD nextCookie_ = 1;
};

}  // namespace dvrsim
