#pragma once
// A camera of a connected server. Each connection hands out new device objects; an old
// one still answers its texts but can no longer go live.
#include <mutex>

#include "dvrsim/com_base.h"
#include "dvrsim/dvrmarvik.h"
#include "dvrsim/world.h"

namespace dvrsim {

class CServer;

class CDevice final : public IDVRMarvikDevice {
 public:
  static ComPtr<CDevice> Create(std::shared_ptr<World> world, CServer* server,
                                const CameraDef* def);

  const CameraDef& Def() const { return *def_; }
  // Stops the pacer without waiting for it (a sample may be on its way).
  void StopStream();
  // Delivers one sample from an SDK thread.
  void Inject(const ComPtr<IUnknown>& sample);

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return refs_.AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return refs_.Release(this); }

  STDMETHODIMP GetId(BSTR* id) override;
  STDMETHODIMP GetName(BSTR* name) override;
  STDMETHODIMP GetServer(IDVRMarvikServer** server) override;
  STDMETHODIMP IsEnabled(VARIANT_BOOL* enabled) override;
  STDMETHODIMP IsRecording(VARIANT_BOOL* recording) override;
  STDMETHODIMP StartLive() override;
  STDMETHODIMP StopLive() override;

 private:
  // The pacer waits on a kernel event: cheaper under Wine than a timed condition wait.
  struct Stream {
    Stream() : stop(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Stream() {
      if (stop) CloseHandle(stop);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    const HANDLE stop;  // manual reset, set by StopStream
  };

  CDevice(std::shared_ptr<World> world, CServer* server, const CameraDef* def);
  ~CDevice() = default;
  friend class RefCount;

  void Pace(const std::shared_ptr<Stream> stream);
  // what: the sample's line in the sample log.
  void Deliver(IUnknown* sample, const std::wstring& what);

  RefCount refs_;
  const std::shared_ptr<World> world_;
  const ComPtr<CServer> server_;
  const CameraDef* const def_;
  std::mutex mutex_;
  std::shared_ptr<Stream> stream_;  // null while not live
};

}  // namespace dvrsim
