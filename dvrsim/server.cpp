/*
 * Implements a simulated server: it keeps the address, user and password a client sets, and on
 * Connect checks them against the scenario before making a CDevice for each camera of the matched
 * server. Connect and Disconnect only write the journal and post work to the world; DoConnect and
 * DoDisconnect then change state_ and devices_ under mutex_, release the lock, and fire events
 * through the world. Lose and Restore reach the same two steps from the test control. def_ points
 * into the world's scenario and is set on each successful login.
 */
#include "dvrsim/server.h"

#include "dvrsim/credentials.h"
#include "dvrsim/device.h"

namespace dvrsim {
namespace {
// Connect answers after this delay, as a server across a network would.
constexpr double kConnectDelay = 0.02;
}  // namespace

ComPtr<CServer> CServer::Create(std::shared_ptr<World> world, const std::wstring& name,
                                const std::wstring& address, const std::wstring& user) {
  // The user is set here; the password is set apart through SetPasswordText or SetPassword.
  ComPtr<CServer> s = ComPtr<CServer>::Adopt(new CServer(std::move(world), name));
  s->address_ = address;
  s->user_ = user;
  return s;
}

CServer::CServer(std::shared_ptr<World> world, const std::wstring& name)
    : world_(std::move(world)), name_(name) {}

STDMETHODIMP CServer::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDVRMarvikServer)
    *out = static_cast<IDVRMarvikServer*>(this);
  else if (iid == IID_IDVRMarvikRights)
    *out = static_cast<IDVRMarvikRights*>(this);
  else
    return *out = nullptr, E_NOINTERFACE;
  AddRef();
  return S_OK;
}

std::wstring CServer::Id() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Before any login the id is looked up by the current address, so it follows SetAddress; after
  // one it is the id of the accepted server.
  if (def_) return def_->id;
  const ServerDef* s = FindServerByAddress(world_->GetScenario(), address_);
  return s ? s->id : std::wstring();
}

bool CServer::IsCurrent(const CDevice* device) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A device is current only while connected and still listed; a disconnect empties devices_, so
  // earlier devices report false.
  if (state_ != State::Connected) return false;
  for (const ComPtr<CDevice>& d : devices_)
    if (d.Get() == device) return true;
  return false;
}

ComPtr<CDevice> CServer::FindDevice(const std::wstring& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const ComPtr<CDevice>& d : devices_)
    if (d->Def().id == id) return d;
  return {};
}

const ServerDef* CServer::ConnectedDef() { return state_ == State::Connected ? def_ : nullptr; }

void CServer::SetPasswordText(const std::wstring& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  password_ = password;
}

STDMETHODIMP CServer::SetAddress(BSTR address) {
  return Guard([&] {
    world_->Journal(L"SetAddress \"" + name_ + L"\" " + Text(address));
    std::lock_guard<std::mutex> lock(mutex_);
    address_ = Text(address);
    return S_OK;
  });
}

STDMETHODIMP CServer::SetUserName(BSTR user) {
  return Guard([&] {
    world_->Journal(L"SetUserName \"" + name_ + L"\" " + Text(user));
    std::lock_guard<std::mutex> lock(mutex_);
    user_ = Text(user);
    return S_OK;
  });
}

STDMETHODIMP CServer::SetPassword(BSTR password) {
  return Guard([&] {
    world_->Journal(L"SetPassword \"" + name_ + L"\"");  // the text itself is never kept
    SetPasswordText(Text(password));
    return S_OK;
  });
}

STDMETHODIMP CServer::GetName(BSTR* name) {
  return Guard([&] { return ReturnText(name_, name); });
}

STDMETHODIMP CServer::GetId(BSTR* id) {
  return Guard([&] { return ReturnText(Id(), id); });
}

STDMETHODIMP CServer::GetAddress(BSTR* address) {
  return Guard([&] {
    std::lock_guard<std::mutex> lock(mutex_);
    return ReturnText(address_, address);
  });
}

STDMETHODIMP CServer::GetUserName(BSTR* user) {
  return Guard([&] {
    std::lock_guard<std::mutex> lock(mutex_);
    return ReturnText(user_, user);
  });
}

STDMETHODIMP CServer::Connect() {
  return Guard([&] {
    world_->Journal(L"Connect \"" + name_ + L"\"");
    // self keeps the server alive until the posted call runs, even if the client releases it
    // first.
    ComPtr<CServer> self(this);
    // Connect returns at once; success or failure arrives later as an event, kConnectDelay after
    // the call.
    world_->Post(kConnectDelay, [self] { self->DoConnect(); });
    return S_OK;
  });
}

STDMETHODIMP CServer::Disconnect() {
  return Guard([&] {
    world_->Journal(L"Disconnect \"" + name_ + L"\"");
    ComPtr<CServer> self(this);
    // A requested disconnect goes to Idle with event 4; Lose goes to Lost with event 3, which is
    // how Restore tells the two apart.
    world_->Post(0, [self] { self->DoDisconnect(State::Idle, 4, DVRMARVIK_REASON_REQUESTED); });
    return S_OK;
  });
}

void CServer::Lose() {
  world_->Journal(L"LoseConnection \"" + name_ + L"\"");
  DoDisconnect(State::Lost, 3, DVRMARVIK_REASON_LOST);
}

void CServer::Restore() {
  bool lost;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the state is read under the lock; DoConnect runs outside it because it takes mutex_
    // itself.
    lost = state_ == State::Lost;
  }
  world_->Journal(L"RestoreConnection \"" + name_ + L"\"");
  if (lost) DoConnect();
}

void CServer::DoConnect() {
  LONG reason = DVRMARVIK_REASON_NONE;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An unknown address is unreachable; a known one with a missing user or a wrong password is
    // bad credentials.
    const ServerDef* def = FindServerByAddress(world_->GetScenario(), address_);
    const UserDef* user = def ? FindUser(*def, user_) : nullptr;
    if (!def)
      reason = DVRMARVIK_REASON_UNREACHABLE;
    else if (!user || !PasswordMatches(*user, password_))
      reason = DVRMARVIK_REASON_BAD_CREDENTIALS;
    if (reason == DVRMARVIK_REASON_NONE) {
      // Connected again to the same server: the devices handed out stay valid.
      if (state_ != State::Connected || def_ != def) {
        for (ComPtr<CDevice>& d : devices_) d->StopStream();
        devices_.clear();
        for (const CameraDef& c : def->cameras)
          devices_.push_back(CDevice::Create(world_, this, &c));
      }
      def_ = def;
      state_ = State::Connected;
    }
  }
  // Events fire after the lock is released, so a handler calling back into this server does not
  // wait on mutex_.
  world_->Journal(L"Event " + std::wstring(reason ? L"OnDisconnected" : L"OnServerConnected") +
                  L" \"" + name_ + L"\" " + std::to_wstring(reason));
  IUnknown* me = static_cast<IDVRMarvikServer*>(this);
  // A failed login fires event 4 with the reason and leaves state_ and devices_ as they were.
  if (reason) {
    world_->Events().FireServer(4, me, reason);
    return;
  }
  // The timeline is started only on a successful login.
  world_->StartTimeline();
  world_->Events().FireServer(2, me, reason);
  world_->Events().FireText(me, L"Connected to " + name_);
}

void CServer::DoDisconnect(State next, DISPID event, LONG reason) {
  std::vector<ComPtr<CDevice>> devices;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A server that is not connected does nothing and fires no event, so a repeated Lose or
    // Disconnect is silent.
    if (state_ != State::Connected) return;
    state_ = next;
    // Devices are taken out under the lock and stopped after it, as in Shutdown.
    devices.swap(devices_);
  }
  for (ComPtr<CDevice>& d : devices) d->StopStream();
  devices.clear();
  world_->Journal(L"Event " + std::wstring(event == 3 ? L"OnConnectionLost" : L"OnDisconnected") +
                  L" \"" + name_ + L"\" " + std::to_wstring(reason));
  world_->Events().FireServer(event, static_cast<IDVRMarvikServer*>(this), reason);
}

void CServer::Shutdown() {
  std::vector<ComPtr<CDevice>> devices;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Sets Idle from any state and fires no event.
    state_ = State::Idle;
    devices.swap(devices_);
  }
  for (ComPtr<CDevice>& d : devices) d->StopStream();
}

STDMETHODIMP CServer::GetDevices(VARIANT* devices) {
  if (!devices) return E_POINTER;
  return Guard([&] {
    // The lock is held across MakeObjectList, so the list reflects devices_ at one moment.
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<IUnknown*> items;
    for (const ComPtr<CDevice>& d : devices_)
      items.push_back(static_cast<IDVRMarvikDevice*>(d.Get()));
    return MakeObjectList(items, devices);
  });
}

}  // namespace dvrsim
