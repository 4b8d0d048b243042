#pragma once
// A small client of the SDK for the tests: COM set-up, a root made from a scenario file,
// and event sinks that record what arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "dvrsim/com_base.h"
#include "dvrsim/dvrmarvik.h"

namespace simtest {

using dvrsim::ComPtr;

std::wstring TestDir();
std::wstring Str(BSTR b);  // takes and frees b

struct Event {
  DISPID id = 0;
  std::wstring server;  // GetName of the server events' argument
  LONG reason = -1;
  ComPtr<IDVRMarvikDevice> device;
  ComPtr<IDVRMarvikMediaSample> sample;
  std::wstring deviceId;
  DWORD thread = 0;
};

// Records events; offers IDVRMarvikEvents (vtable) or, when dispatchOnly, IDispatch alone.
class Recorder : public IDVRMarvikEvents {
 public:
  explicit Recorder(bool dispatchOnly = false) : dispatchOnly_(dispatchOnly) {}

  // Waits up to timeout for pred over the events seen so far.
  bool WaitFor(const std::function<bool(const std::vector<Event>&)>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::vector<Event> Events();
  // Connected, lost and disconnected only: a text event of an earlier connection may
  // still arrive after Clear().
  std::vector<Event> ServerEvents();
  void Clear();
  size_t Count(DISPID id, const std::wstring& deviceId = L"");
  std::function<void(const Event&)> onEvent;  // runs inside the callback

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                      UINT*) override;

  STDMETHODIMP OnServerAdded(IUnknown*) override { return S_OK; }
  STDMETHODIMP OnServerConnected(IUnknown* s, LONG r) override { return Server(2, s, r); }
  STDMETHODIMP OnConnectionLost(IUnknown* s, LONG r) override { return Server(3, s, r); }
  STDMETHODIMP OnDisconnected(IUnknown* s, LONG r) override { return Server(4, s, r); }
  STDMETHODIMP OnMediaSample(IUnknown* d, IUnknown* s) override { return Sample(d, s); }
  STDMETHODIMP OnDeviceStatusChanged(IUnknown*, LONG) override { return S_OK; }
  STDMETHODIMP OnTextEvent(IUnknown*, BSTR) override { return Text(); }
  STDMETHODIMP OnAlarmStarted(IUnknown*, LONG) override { return S_OK; }
  STDMETHODIMP OnAlarmStopped(IUnknown*, LONG) override { return S_OK; }
  STDMETHODIMP OnRecordingStarted(IUnknown*) override { return S_OK; }
  STDMETHODIMP OnRecordingStopped(IUnknown*) override { return S_OK; }
  STDMETHODIMP OnMotionStarted(IUnknown*) override { return S_OK; }
  STDMETHODIMP OnMotionStopped(IUnknown*) override { return S_OK; }
  STDMETHODIMP OnPlaybackPosition(IUnknown*, DATE) override { return S_OK; }
  STDMETHODIMP OnServerTime(IUnknown*, DATE) override { return S_OK; }

  bool keepSamples = false;  // else only sample events without their objects are kept

 private:
  HRESULT Server(DISPID id, IUnknown* server, LONG reason);
  HRESULT Sample(IUnknown* device, IUnknown* sample);
  HRESULT Text();
  HRESULT Add(Event e);

  const bool dispatchOnly_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// COM in the multithreaded apartment and the SDK's classes registered in-process.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A root over scenarios/<file> (empty: the built-in default), with rec advised; a root
  // made before is unadvised and left to go.
  ComPtr<IDVRMarvikRoot> MakeRoot(const wchar_t* file, Recorder& rec);
  // AddServer + SetAddress/SetUserName/SetPassword + Connect.
  ComPtr<IDVRMarvikServer> Connect(IDVRMarvikRoot* root, const std::wstring& connection,
                                   const std::wstring& address, const std::wstring& user,
                                   const std::wstring& password);
  std::vector<ComPtr<IDVRMarvikDevice>> Devices(IDVRMarvikServer* server);
  ComPtr<IDVRMarvikDevice> Device(IDVRMarvikServer* server, const std::wstring& id);

  // Declared before the point: the point keeps the root, whose threads call them.
  Recorder rec_;
  Recorder dispatchRec_{true};
  DWORD cookie_ = 0;
  ComPtr<IConnectionPoint> point_;
};

}  // namespace simtest
