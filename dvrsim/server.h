#pragma once
// A DVR server as the root lists it; also its rights object.
#include <mutex>

#include "dvrsim/com_base.h"
#include "dvrsim/dvrmarvik.h"
#include "dvrsim/world.h"

namespace dvrsim {

class CDevice;

class CServer final : public IDVRMarvikServer, public IDVRMarvikRights {
 public:
  static ComPtr<CServer> Create(std::shared_ptr<World> world, const std::wstring& name,
                                const std::wstring& address, const std::wstring& user);

  const std::wstring& Name() const { return name_; }
  // The scenario server's id (the one connected to, else the one the address names).
  std::wstring Id();
  // True for a device of the current connection.
  bool IsCurrent(const CDevice* device);
  ComPtr<CDevice> FindDevice(const std::wstring& id);  // of the current connection
  void Lose();                                         // dispatcher task: connection lost
  void Restore();  // dispatcher task: connection back, with the last credentials
  void Shutdown();
  void SetPasswordText(const std::wstring& password);

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return refs_.AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return refs_.Release(this); }

  STDMETHODIMP SetAddress(BSTR address) override;
  STDMETHODIMP SetUserName(BSTR user) override;
  STDMETHODIMP SetPassword(BSTR password) override;
  STDMETHODIMP GetName(BSTR* name) override;
  STDMETHODIMP GetId(BSTR* id) override;
  STDMETHODIMP GetAddress(BSTR* address) override;
  STDMETHODIMP GetUserName(BSTR* user) override;
  STDMETHODIMP Connect() override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP GetDevices(VARIANT* devices) override;

  STDMETHODIMP Authenticate(BSTR user, VARIANT method, VARIANT* challenge, VARIANT reserved,
                            VARIANT password, VARIANT_BOOL* ok) override;
  STDMETHODIMP CheckRights(IUnknown* device, BSTR user, VARIANT question, VARIANT* answer) override;

 private:
  enum class State { Idle, Connected, Lost };

  CServer(std::shared_ptr<World> world, const std::wstring& name);
  ~CServer() = default;
  friend class RefCount;

  // Dispatcher tasks.
  void DoConnect();
  void DoDisconnect(State next, DISPID event, LONG reason);
  // The scenario server and user while connected, else null (under mutex_).
  const ServerDef* ConnectedDef();

  RefCount refs_;
  const std::shared_ptr<World> world_;
  const std::wstring name_;
  std::mutex mutex_;  // guards the fields below; never held while an event fires
  std::wstring address_, user_, password_;
  State state_ = State::Idle;
  const ServerDef* def_ = nullptr;  // bound by the last successful connect
  std::vector<ComPtr<CDevice>> devices_;
};

}  // namespace dvrsim
