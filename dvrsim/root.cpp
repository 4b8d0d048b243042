/*
 * Builds the simulated root object and implements its methods: listing and adding servers, handing
 * out the event connection point, and the test-control calls that lose or restore connections,
 * mute cameras, inject samples and read counters and logs. Create loads the scenario into one
 * shared World, registers each preset server logged in as its first user, and wraps the world in a
 * CRoot; the root and every server it makes share that World. Most bodies run inside Guard, and
 * the calls that change connection state post their work to the world with no delay instead of
 * calling the server directly.
 */
#include "dvrsim/root.h"

#include "dvrsim/credentials.h"
#include "dvrsim/device.h"
#include "dvrsim/server.h"

namespace dvrsim {

HRESULT CRoot::Create(REFIID iid, void** out) {
  // out is cleared first, so each failing path leaves the caller with null.
  if (!out) return E_POINTER;
  *out = nullptr;
  return Guard([&]() -> HRESULT {
    std::shared_ptr<World> world;
    try {
      // A malformed scenario goes to the debugger output and becomes ERROR_BAD_FORMAT; no root is
      // made.
      world = std::make_shared<World>(LoadScenario());
    } catch (const ScenarioError& e) {
      OutputDebugStringA(e.what());
      return HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
    }
    for (const ServerDef& s : world->GetScenario().servers) {
      // ParseScenario has already rejected a preset server without a first user that has a
      // password, so users[0] and its password exist here.
      if (!s.preset) continue;
      ComPtr<CServer> server = CServer::Create(world, s.name, s.address, s.users[0].name);
      server->SetPasswordText(s.users[0].password);
      world->AddServer(server);
    }
    // Adopt takes the reference from new; QueryInterface adds the caller's and the local one is
    // dropped on return, leaving the caller's as the only one.
    ComPtr<CRoot> root = ComPtr<CRoot>::Adopt(new CRoot(world));
    return root->QueryInterface(iid, out);
  });
}

CRoot::CRoot(std::shared_ptr<World> world) : world_(std::move(world)) {}

// Runs when the last reference goes, including any held through the connection point, since the
// point counts on the root.
CRoot::~CRoot() { world_->Shutdown(); }

STDMETHODIMP CRoot::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDVRMarvikRoot)
    *out = static_cast<IDVRMarvikRoot*>(this);
  else if (iid == IID_IConnectionPointContainer)
    *out = static_cast<IConnectionPointContainer*>(this);
  else if (iid == IID_IDVRMarvikSimControl)
    *out = static_cast<IDVRMarvikSimControl*>(this);
  else
    return *out = nullptr, E_NOINTERFACE;
  AddRef();
  return S_OK;
}

STDMETHODIMP CRoot::AddServer(BSTR connection, IDVRMarvikServer** server) {
  if (!server) return E_POINTER;
  *server = nullptr;
  return Guard([&]() -> HRESULT {
    // "[user@]host:port"
    const std::wstring text = Text(connection);
    // rfind takes the last '@', so a user name containing '@' stays whole: "a@b@host:1" gives user
    // "a@b" and address "host:1"; with no '@' the user is empty.
    const size_t at = text.rfind(L'@');
    const std::wstring user = at == std::wstring::npos ? std::wstring() : text.substr(0, at);
    const std::wstring address = at == std::wstring::npos ? text : text.substr(at + 1);
    // Only an empty address is refused, as in "user@".
    if (address.empty()) return E_INVALIDARG;
    world_->Journal(L"AddServer " + text);
    // A known address maps to the scenario's server name, so adding the same address twice returns
    // the one existing server; an unknown address is used as its own name.
    const ServerDef* def = FindServerByAddress(world_->GetScenario(), address);
    const std::wstring name = def ? def->name : address;
    ComPtr<CServer> s = world_->FindServer(name);
    // An existing server keeps its earlier user name; the user given in connection is then
    // ignored.
    if (!s) {
      s = CServer::Create(world_, name, address, user);
      world_->AddServer(s);
    }
    *server = static_cast<IDVRMarvikServer*>(s.Detach());
    return S_OK;
  });
}

STDMETHODIMP CRoot::GetServers(VARIANT* servers) {
  if (!servers) return E_POINTER;
  return Guard([&] {
    std::vector<ComPtr<CServer>> list = world_->Servers();
    std::vector<IUnknown*> items;
    // The raw pointers stay valid because list keeps its references until MakeObjectList has
    // returned.
    for (const ComPtr<CServer>& s : list) items.push_back(static_cast<IDVRMarvikServer*>(s.Get()));
    return MakeObjectList(items, servers);
  });
}

STDMETHODIMP CRoot::EnumConnectionPoints(IEnumConnectionPoints** e) {
  if (e) *e = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CRoot::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  // Only the events interface has a connection point.
  if (iid != IID_IDVRMarvikEvents) return CONNECT_E_NOCONNECTION;
  *point = &point_;
  point_.AddRef();
  return S_OK;
}

STDMETHODIMP CRoot::Point::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid != IID_IUnknown && iid != IID_IConnectionPoint) return *out = nullptr, E_NOINTERFACE;
  *out = static_cast<IConnectionPoint*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP CRoot::Point::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = IID_IDVRMarvikEvents;
  return S_OK;
}

STDMETHODIMP CRoot::Point::GetConnectionPointContainer(IConnectionPointContainer** c) {
  if (!c) return E_POINTER;
  *c = static_cast<IConnectionPointContainer*>(root_);
  root_->AddRef();
  return S_OK;
}

STDMETHODIMP CRoot::Point::Advise(IUnknown* sink, DWORD* cookie) {
  // Sinks are kept by the world's event list, not by the point.
  return Guard([&] { return root_->world_->Events().Advise(sink, cookie); });
}

STDMETHODIMP CRoot::Point::Unadvise(DWORD cookie) {
  return Guard([&] { return root_->world_->Events().Unadvise(cookie); });
}

STDMETHODIMP CRoot::Point::EnumConnections(IEnumConnections** e) {
  if (e) *e = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CRoot::LoseConnection(BSTR server) {
  return Guard([&]() -> HRESULT {
    ComPtr<CServer> s = world_->FindServer(Text(server));
    if (!s) return E_INVALIDARG;
    // The lambda's copy of s keeps the server alive until the posted loss runs.
    world_->Post(0, [s] { s->Lose(); });
    return S_OK;
  });
}

STDMETHODIMP CRoot::RestoreConnection(BSTR server) {
  return Guard([&]() -> HRESULT {
    ComPtr<CServer> s = world_->FindServer(Text(server));
    if (!s) return E_INVALIDARG;
    // Restore only reconnects a server whose state is Lost; otherwise it only writes the journal.
    world_->Post(0, [s] { s->Restore(); });
    return S_OK;
  });
}

STDMETHODIMP CRoot::MuteCamera(BSTR device, VARIANT_BOOL mute) {
  return Guard([&] {
    world_->Journal(std::wstring(mute ? L"Mute " : L"Unmute ") + Text(device));
    // Any VARIANT_BOOL other than VARIANT_FALSE counts as muted.
    world_->SetMuted(Text(device), mute != VARIANT_FALSE);
    return S_OK;
  });
}

STDMETHODIMP CRoot::InjectSample(BSTR device, IUnknown* sample) {
  if (!sample) return E_POINTER;
  return Guard([&]() -> HRESULT {
    // The first server listing a device with this id gets the sample; a disconnect empties a
    // server's list, so devices of disconnected servers are not found.
    for (const ComPtr<CServer>& s : world_->Servers())
      if (ComPtr<CDevice> d = s->FindDevice(Text(device))) {
        world_->Journal(L"InjectSample " + Text(device));
        d->Inject(ComPtr<IUnknown>(sample));
        return S_OK;
      }
    return DVRMARVIK_E_NO_DEVICE;
  });
}

STDMETHODIMP CRoot::GetCounters(BSTR device, LONG* startLive, LONG* stopLive,
                                LONG* samplesDelivered) {
  if (!startLive || !stopLive || !samplesDelivered) return E_POINTER;
  return Guard([&] {
    Counters c = world_->GetCounters(Text(device));
    *startLive = c.startLive;
    *stopLive = c.stopLive;
    *samplesDelivered = c.delivered;
    return S_OK;
  });
}

STDMETHODIMP CRoot::GetJournal(BSTR* journal) {
  return Guard([&] { return ReturnText(world_->JournalText(), journal); });
}

STDMETHODIMP CRoot::GetSampleLog(BSTR device, BSTR* log) {
  return Guard([&] { return ReturnText(world_->SampleLogText(Text(device)), log); });
}

}  // namespace dvrsim
