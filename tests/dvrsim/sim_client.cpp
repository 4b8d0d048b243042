/*
 * Helpers and an event sink for tests that drive the simulated SDK through COM. SimTest starts the
 * multithreaded apartment and registers the class objects. MakeRoot then points the simulator at a
 * scenario file through an environment variable and advises a Recorder on the root's connection
 * point. Connect, Devices and Device drive a server from that root. The Recorder turns each
 * callback, whether by vtable or by Invoke, into an Event stored under its mutex, and wakes
 * WaitFor callers through a condition variable.
 */
#include "sim_client.h"

#include "dvrsim/class_factory.h"

namespace simtest {

std::wstring TestDir() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, n);
  // The trailing separator is kept, so a file name can be appended directly. With no separator,
  // find_last_of gives npos, npos + 1 wraps to 0, and the result is empty.
  return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

std::wstring Str(BSTR b) {
  std::wstring s = dvrsim::Text(b);
  SysFreeString(b);
  return s;
}

bool Recorder::WaitFor(const std::function<bool(const std::vector<Event>&)>& pred,
                       std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // pred runs with mutex_ held, so it must read only the vector it is given; calling Events or
  // Count from it would lock mutex_ again. The return value is pred's last result, so false means
  // it never held within timeout.
  return changed_.wait_for(lock, timeout, [&] { return pred(events_); });
}

std::vector<Event> Recorder::Events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<Event> Recorder::ServerEvents() {
  std::vector<Event> all = Events(), out;
  // Filters a copy taken under the lock. 2, 3 and 4 are the DISPIDs that OnServerConnected,
  // OnConnectionLost and OnDisconnected pass to Server.
  for (Event& e : all)
    if (e.id == 2 || e.id == 3 || e.id == 4) out.push_back(std::move(e));
  return out;
}

void Recorder::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

size_t Recorder::Count(DISPID id, const std::wstring& deviceId) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  // An empty deviceId counts every event with that id, and each match adds the bool as 0 or 1.
  // Server events carry no deviceId, so they match only the empty filter.
  for (const Event& e : events_) n += e.id == id && (deviceId.empty() || e.deviceId == deviceId);
  return n;
}

STDMETHODIMP Recorder::QueryInterface(REFIID iid, void** out) {
  // With dispatchOnly_ set, the IDVRMarvikEvents query fails, so the source can reach this sink
  // only through IDispatch::Invoke.
  if (iid == IID_IUnknown || iid == IID_IDispatch ||
      (!dispatchOnly_ && iid == IID_IDVRMarvikEvents)) {
    *out = static_cast<IDVRMarvikEvents*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP Recorder::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                              EXCEPINFO*, UINT*) {
  // Arguments arrive last first.
  if (!params || params->cArgs != 2) return DISP_E_BADPARAMCOUNT;
  // Any call without exactly two arguments, or whose first argument is not an IUnknown, is refused
  // before its DISPID is looked at.
  VARIANT& first = params->rgvarg[1];
  VARIANT& second = params->rgvarg[0];
  if (first.vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
  switch (id) {
    case 2:
    case 3:
    case 4:
      // Each case checks the second argument's type before reading that union member. DISPIDs not
      // listed are accepted and ignored.
      return second.vt == VT_I4 ? Server(id, first.punkVal, second.lVal) : DISP_E_TYPEMISMATCH;
    case 5:
      return second.vt == VT_UNKNOWN ? Sample(first.punkVal, second.punkVal) : DISP_E_TYPEMISMATCH;
    case 7:
      // The BSTR's text is not kept; only the fact that a text event arrived is recorded.
      return second.vt == VT_BSTR ? Text() : DISP_E_TYPEMISMATCH;
    default:
      return S_OK;
  }
}

HRESULT Recorder::Server(DISPID id, IUnknown* server, LONG reason) {
  Event e;
  e.id = id;
  e.reason = reason;
  ComPtr<IDVRMarvikServer> s;
  // A server that fails the query or GetName still yields an Event, with an empty server name.
  if (server) server->QueryInterface(IID_IDVRMarvikServer, reinterpret_cast<void**>(s.Put()));
  BSTR name = nullptr;
  if (s && SUCCEEDED(s->GetName(&name))) e.server = Str(name);
  return Add(e);
}

HRESULT Recorder::Sample(IUnknown* device, IUnknown* sample) {
  Event e;
  e.id = 5;
  if (device)
    device->QueryInterface(IID_IDVRMarvikDevice, reinterpret_cast<void**>(e.device.Put()));
  BSTR id = nullptr;
  // The id is read before the device may be released below, so Count by device works whether or
  // not keepSamples is set.
  if (e.device && SUCCEEDED(e.device->GetId(&id))) e.deviceId = Str(id);
  if (keepSamples && sample)
    sample->QueryInterface(IID_IDVRMarvikMediaSample, reinterpret_cast<void**>(e.sample.Put()));
  // Without keepSamples, no SDK object outlives the callback: the sample is never queried and the
  // device reference is dropped.
  if (!keepSamples) e.device.Reset();
  return Add(e);
}

HRESULT Recorder::Text() {
  Event e;
  e.id = 7;
  return Add(e);
}

HRESULT Recorder::Add(Event e) {
  e.thread = GetCurrentThreadId();
  // The hook is copied under the lock and run outside it, so it may call Events, Count or Clear
  // without locking mutex_ twice. It sees the event before it is stored.
  std::function<void(const Event&)> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hook = onEvent;
  }
  if (hook) hook(e);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
  }
  // Notified after the lock is released, so woken WaitFor callers find the new event in events_.
  changed_.notify_all();
  return S_OK;
}

void SimTest::SetUp() {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  ASSERT_EQ(S_OK, dvrsim::RegisterClassObjects());
}

void SimTest::TearDown() {
  if (point_) {
    // Unadvise runs while the class objects are still registered and COM is still initialized,
    // before both are undone below.
    EXPECT_EQ(S_OK, point_->Unadvise(cookie_));
  }
  point_.Reset();
  dvrsim::RevokeClassObjects();
  // Cleared so the next test's root does not pick up this test's scenario.
  SetEnvironmentVariableW(L"DVRSIM_SCENARIO", nullptr);
  CoUninitialize();
}

ComPtr<IDVRMarvikRoot> SimTest::MakeRoot(const wchar_t* file, Recorder& rec) {
  if (point_) {
    EXPECT_EQ(S_OK, point_->Unadvise(cookie_));
  }
  point_.Reset();
  // A null or empty name removes the variable. For example, L"a.ini" becomes TestDir() +
  // L"scenarios\\a.ini".
  std::wstring path = file && *file ? TestDir() + L"scenarios\\" + file : std::wstring();
  SetEnvironmentVariableW(L"DVRSIM_SCENARIO", path.empty() ? nullptr : path.c_str());
  ComPtr<IDVRMarvikRoot> root;
  HRESULT hr = CoCreateInstance(CLSID_DVRMarvikRoot, nullptr, 0x17, IID_IDVRMarvikRoot,
                                reinterpret_cast<void**>(root.Put()));
  EXPECT_EQ(S_OK, hr);
  // On failure no connection point is looked up, and point_ stays empty so TearDown skips
  // Unadvise.
  if (!root) return root;
  auto container = root.As<IConnectionPointContainer>(IID_IConnectionPointContainer);
  EXPECT_TRUE(container);
  EXPECT_EQ(S_OK, container->FindConnectionPoint(IID_IDVRMarvikEvents, point_.Put()));
  // cookie_ is kept for the Unadvise done by TearDown or by the next MakeRoot.
  EXPECT_EQ(S_OK, point_->Advise(static_cast<IDVRMarvikEvents*>(&rec), &cookie_));
  return root;
}

ComPtr<IDVRMarvikServer> SimTest::Connect(IDVRMarvikRoot* root, const std::wstring& connection,
                                          const std::wstring& address, const std::wstring& user,
                                          const std::wstring& password) {
  ComPtr<IDVRMarvikServer> server;
  BSTR text = SysAllocString(connection.c_str());
  EXPECT_EQ(S_OK, root->AddServer(text, server.Put()));
  SysFreeString(text);
  // If AddServer fails, the address, user and password are never set and an empty pointer is
  // returned.
  if (!server) return server;
  // Each pair joins a setter member pointer with its value; they run in this order before Connect,
  // and each BSTR is freed right after its call.
  for (auto step : {std::make_pair(&IDVRMarvikServer::SetAddress, address),
                    std::make_pair(&IDVRMarvikServer::SetUserName, user),
                    std::make_pair(&IDVRMarvikServer::SetPassword, password)}) {
    BSTR b = SysAllocString(step.second.c_str());
    EXPECT_EQ(S_OK, (server.Get()->*step.first)(b));
    SysFreeString(b);
  }
  EXPECT_EQ(S_OK, server->Connect());
  return server;
}

std::vector<ComPtr<IDVRMarvikDevice>> SimTest::Devices(IDVRMarvikServer* server) {
  std::vector<ComPtr<IDVRMarvikDevice>> out;
  VARIANT list;
  VariantInit(&list);
  // A failure, or a result that is not a SAFEARRAY of VARIANTs, gives an empty list.
  if (FAILED(server->GetDevices(&list)) || list.vt != (VT_ARRAY | VT_VARIANT)) return out;
  VARIANT* items = nullptr;
  SafeArrayAccessData(list.parray, reinterpret_cast<void**>(&items));
  // Only the first dimension's bound is read. An element whose object fails the device query is
  // kept as an empty pointer.
  for (ULONG i = 0; i < list.parray->rgsabound[0].cElements; ++i) {
    ComPtr<IDVRMarvikDevice> d;
    items[i].punkVal->QueryInterface(IID_IDVRMarvikDevice, reinterpret_cast<void**>(d.Put()));
    out.push_back(d);
  }
  SafeArrayUnaccessData(list.parray);
  // Frees the array and the references it held; the ComPtrs in out hold their own references from
  // QueryInterface.
  VariantClear(&list);
  return out;
}

ComPtr<IDVRMarvikDevice> SimTest::Device(IDVRMarvikServer* server, const std::wstring& id) {
  for (const ComPtr<IDVRMarvikDevice>& d : Devices(server)) {
    BSTR b = nullptr;
    // Str frees each id. The first device whose id matches wins, and an empty pointer means none
    // matched.
    if (SUCCEEDED(d->GetId(&b)) && Str(b) == id) return d;
  }
  return {};
}

}  // namespace simtest
