/*
 * Declares the root object, which gives the root interface, a connection-point container for the
 * event interface and the simulator control interface as one object. Its nested Point keeps no
 * count of its own: AddRef and Release forward to the root, so a client holding only the
 * connection point keeps the root and its World alive. The root is made only through Create, and
 * the private destructor is reached only through RefCount.
 */
#pragma once
// The root object: servers, the event connection point and the test control.
#include "dvrsim/com_base.h"
#include "dvrsim/dvrmarvik.h"
#include "dvrsim/world.h"

namespace dvrsim {

class CRoot final : public IDVRMarvikRoot,
                    public IConnectionPointContainer,
                    public IDVRMarvikSimControl {
 public:
  // Loads the scenario, builds the world and returns the requested interface of a new root in out.
  static HRESULT Create(REFIID iid, void** out);

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return refs_.AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return refs_.Release(this); }

  STDMETHODIMP AddServer(BSTR connection, IDVRMarvikServer** server) override;
  STDMETHODIMP GetServers(VARIANT* servers) override;

  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** e) override;
  STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

  STDMETHODIMP LoseConnection(BSTR server) override;
  STDMETHODIMP RestoreConnection(BSTR server) override;
  STDMETHODIMP MuteCamera(BSTR device, VARIANT_BOOL mute) override;
  STDMETHODIMP InjectSample(BSTR device, IUnknown* sample) override;
  STDMETHODIMP GetCounters(BSTR device, LONG* startLive, LONG* stopLive,
                           LONG* samplesDelivered) override;
  STDMETHODIMP GetJournal(BSTR* journal) override;
  STDMETHODIMP GetSampleLog(BSTR device, BSTR* log) override;

 private:
  // The connection point lives inside the root and shares its reference count.
  class Point final : public IConnectionPoint {
   public:
    explicit Point(CRoot* root) : root_(root) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return root_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return root_->Release(); }
    STDMETHODIMP GetConnectionInterface(IID* iid) override;
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** c) override;
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
    STDMETHODIMP Unadvise(DWORD cookie) override;
    STDMETHODIMP EnumConnections(IEnumConnections** e) override;

   private:
    // Back pointer to the owning root; the point never owns it.
    CRoot* root_;
  };

  explicit CRoot(std::shared_ptr<World> world);
  ~CRoot();
  // Lets RefCount delete the root through the private destructor when the count reaches zero.
  friend class RefCount;

  RefCount refs_;
  // Shared with every server the root creates.
  std::shared_ptr<World> world_;
  // Declared after world_ and refs_, so it is built last; its constructor only stores this.
  Point point_{this};
};

}  // namespace dvrsim
