// Runs the built-in world (four cameras at 25 fps) in-process and reports the SDK's CPU
// per delivered sample, then the converter's CPU per raw picture for each camera.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dvrsim/class_factory.h"
#include "dvrsim/com_base.h"
#include "dvrsim/dvrmarvik.h"

using dvrsim::ComPtr;

namespace {

// This many samples per camera are kept and later fed to the converter.
constexpr size_t kKeptSamples = 50;

// A FILETIME counts 100-ns units, so dividing by 1e7 gives seconds; for example, 25,000,000 units
// is 2.5 s.
double Seconds(const FILETIME& f) {
  return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32 | f.dwLowDateTime) / 1e7;
}

// This is the kernel plus user time of every thread in the process, so the SDK's own threads are
// included.
double ProcessCpu() {
  FILETIME c, e, k, u;
  GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
  return Seconds(k) + Seconds(u);
}

// Only the calling thread is measured, so time spent on other threads is not charged to the
// converter.
double ThreadCpu() {
  FILETIME c, e, k, u;
  GetThreadTimes(GetCurrentThread(), &c, &e, &k, &u);
  return Seconds(k) + Seconds(u);
}

// Returns an empty string when the object lacks the device interface or GetId fails. The BSTR is
// freed once its text has been copied.
std::wstring IdOf(IUnknown* device) {
  ComPtr<IDVRMarvikDevice> d;
  device->QueryInterface(IID_IDVRMarvikDevice, reinterpret_cast<void**>(d.Put()));
  BSTR b = nullptr;
  if (!d || FAILED(d->GetId(&b))) return L"";
  std::wstring id = dvrsim::Text(b);
  SysFreeString(b);
  return id;
}

// Counts samples and keeps each camera's first ones (from its key sample on).
class Sink : public IDVRMarvikEvents {
 public:
  // These members are atomic because callbacks update them while main polls and reads them.
  std::atomic<long> samples{0};
  std::atomic<bool> connected{false};
  std::mutex mutex;
  // This map is keyed by device id and is read and written only under mutex.
  std::map<std::wstring, std::vector<ComPtr<IDVRMarvikMediaSample>>> kept;
  std::map<std::wstring, ComPtr<IDVRMarvikDevice>> devices;

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IDVRMarvikEvents) {
      *out = static_cast<IDVRMarvikEvents*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // These counts are fixed because the sink lives in main's stack frame and is unadvised before
  // main returns; its lifetime does not depend on references.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                      UINT*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP OnServerAdded(IUnknown*) override { return S_OK; }
  // main polls this flag to know when Connect has finished.
  STDMETHODIMP OnServerConnected(IUnknown*, LONG) override {
    connected = true;
    return S_OK;
  }
  STDMETHODIMP OnConnectionLost(IUnknown*, LONG) override { return S_OK; }
  STDMETHODIMP OnDisconnected(IUnknown*, LONG) override { return S_OK; }
  STDMETHODIMP OnMediaSample(IUnknown* device, IUnknown* sample) override {
    // The counter is incremented before the lock is taken, so counting never waits on the mutex.
    ++samples;
    std::lock_guard<std::mutex> lock(mutex);
    // Identity of the device object tells the camera without an SDK call per sample.
    auto& list = kept[Key(device)];
    // Only the first kKeptSamples samples per camera are kept; later ones are just counted.
    if (list.size() < kKeptSamples) {
      ComPtr<IDVRMarvikMediaSample> s;
      sample->QueryInterface(IID_IDVRMarvikMediaSample, reinterpret_cast<void**>(s.Put()));
      list.push_back(s);
    }
    return S_OK;
  }
  STDMETHODIMP OnDeviceStatusChanged(IUnknown*, LONG) override { return S_OK; }
  STDMETHODIMP OnTextEvent(IUnknown*, BSTR) override { return S_OK; }
  STDMETHODIMP OnAlarmStarted(IUnknown*, LONG) override { return S_OK; }
  STDMETHODIMP OnAlarmStopped(IUnknown*, LONG) override { return S_OK; }
  STDMETHODIMP OnRecordingStarted(IUnknown*) override { return S_OK; }
  STDMETHODIMP OnRecordingStopped(IUnknown*) override { return S_OK; }
  STDMETHODIMP OnMotionStarted(IUnknown*) override { return S_OK; }
  STDMETHODIMP OnMotionStopped(IUnknown*) override { return S_OK; }
  STDMETHODIMP OnPlaybackPosition(IUnknown*, DATE) override { return S_OK; }
  STDMETHODIMP OnServerTime(IUnknown*, DATE) override { return S_OK; }

 private:
  std::map<IUnknown*, std::wstring> ids_;
  // Ids are cached by object pointer, so IdOf runs once per device object. ids_ is reached only
  // through OnMediaSample, under the mutex.
  std::wstring Key(IUnknown* device) {
    auto it = ids_.find(device);
    if (it != ids_.end()) return it->second;
    return ids_[device] = IdOf(device);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The optional argument sets the measuring time in seconds; it defaults to 5, and atof gives 0
  // for text that is not a number.
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(dvrsim::RegisterClassObjects())) return 1;
  // The variable is deleted before any object is created, so the caller's environment does not
  // steer the run.
  SetEnvironmentVariableW(L"DVRSIM_SCENARIO", nullptr);

  Sink sink;
  ComPtr<IDVRMarvikRoot> root;
  ComPtr<IConnectionPoint> point;
  DWORD cookie = 0;
  if (FAILED(CoCreateInstance(CLSID_DVRMarvikRoot, nullptr, 0x17, IID_IDVRMarvikRoot,
                              reinterpret_cast<void**>(root.Put()))))
    return 1;
  root.As<IConnectionPointContainer>(IID_IConnectionPointContainer)
      ->FindConnectionPoint(IID_IDVRMarvikEvents, point.Put());
  point->Advise(static_cast<IDVRMarvikEvents*>(&sink), &cookie);

  ComPtr<IDVRMarvikServer> server;
  BSTR text = SysAllocString(L"demo@localhost:5000");
  root->AddServer(text, server.Put());
  SysFreeString(text);
  // Each setter is paired with its value; each value goes into a fresh BSTR that is freed after
  // the call.
  for (auto step : {std::make_pair(&IDVRMarvikServer::SetAddress, L"localhost"),
                    std::make_pair(&IDVRMarvikServer::SetUserName, L"demo"),
                    std::make_pair(&IDVRMarvikServer::SetPassword, L"demo")}) {
    BSTR b = SysAllocString(step.second);
    (server.Get()->*step.first)(b);
    SysFreeString(b);
  }
  // The connection completes when OnServerConnected sets the flag that the next line polls.
  server->Connect();
  while (!sink.connected) Sleep(10);

  VARIANT list;
  server->GetDevices(&list);
  std::vector<ComPtr<IDVRMarvikDevice>> devices;
  // The device list is read as one-dimensional. SafeArrayGetElement fills item with a copy, so
  // item is cleared on each pass.
  for (LONG i = 0; i < static_cast<LONG>(list.parray->rgsabound[0].cElements); ++i) {
    VARIANT item;
    VariantInit(&item);
    SafeArrayGetElement(list.parray, &i, &item);
    devices.push_back(ComPtr<IUnknown>(item.punkVal).As<IDVRMarvikDevice>(IID_IDVRMarvikDevice));
    VariantClear(&item);
  }
  VariantClear(&list);

  // What the process spends with nothing live (Wine's own threads included).
  const double idleCpu0 = ProcessCpu();
  // This is a one-second baseline of process CPU with nothing live, turned into CPU seconds per
  // wall second and subtracted later.
  const ULONGLONG idleWall0 = GetTickCount64();
  Sleep(1000);
  const double idlePerSecond =
      (ProcessCpu() - idleCpu0) / ((GetTickCount64() - idleWall0) / 1000.0);

  // The first StartLive encodes each camera's clip once; that is set-up, not delivery.
  const double setupCpu0 = ProcessCpu();
  const ULONGLONG setupWall0 = GetTickCount64();
  for (auto& d : devices) d->StartLive();
  // The wait ends once every camera has an entry in kept, which the first sample from each device
  // creates.
  for (;;) {
    Sleep(20);
    std::lock_guard<std::mutex> lock(sink.mutex);
    if (sink.kept.size() == devices.size()) break;
  }
  std::printf("clip encoding (once per camera kind): %.2f s CPU, %.2f s wall\n",
              ProcessCpu() - setupCpu0, (GetTickCount64() - setupWall0) / 1000.0);

  // A further half second passes before the measured window starts.
  Sleep(500);
  const long samples0 = sink.samples;
  const double cpu0 = ProcessCpu();
  const ULONGLONG wall0 = GetTickCount64();
  Sleep(static_cast<DWORD>(seconds * 1000));
  const long delivered = sink.samples - samples0;
  const double cpu = ProcessCpu() - cpu0, wall = (GetTickCount64() - wall0) / 1000.0;
  std::printf("delivery: %ld samples in %.2f s (%.1f per second, 4 cameras at 25 fps)\n", delivered,
              wall, delivered / wall);
  // Example: 0.5 s of CPU with an idle rate of 0.02 over 5 s leaves 0.4 s net; over 500 samples
  // that is 800 us per sample.
  const double net = cpu - idlePerSecond * wall;
  std::printf(
      "delivery: %.1f us CPU per delivered sample (%.2f%% of one core); "
      "idle process %.2f%%, net of it %.1f us per sample\n",
      delivered ? cpu * 1e6 / delivered : 0.0, cpu * 100 / wall, idlePerSecond * 100,
      delivered ? net * 1e6 / delivered : 0.0);
  for (auto& d : devices) d->StopLive();

  // The kept samples are taken under the lock and converted outside it.
  std::map<std::wstring, std::vector<ComPtr<IDVRMarvikMediaSample>>> kept;
  {
    std::lock_guard<std::mutex> lock(sink.mutex);
    kept = sink.kept;
  }
  for (auto& entry : kept) {
    ComPtr<IDVRMarvikSampleConverter> converter;
    ComPtr<IDVRMarvikMediaSample> out;
    CoCreateInstance(CLSID_DVRMarvikSampleConverter, nullptr, 0x17, IID_IDVRMarvikSampleConverter,
                     reinterpret_cast<void**>(converter.Put()));
    CoCreateInstance(CLSID_DVRMarvikMediaSample, nullptr, 0x17, IID_IDVRMarvikMediaSample,
                     reinterpret_cast<void**>(out.Put()));
    // Each kept sample is converted four times, so a camera gives up to 4 × 50 = 200 pictures.
    const int passes = 4;
    int pictures = 0, failures = 0;
    const double t0 = ThreadCpu();
    for (int pass = 0; pass < passes; ++pass)
      for (auto& s : entry.second) {
        if (SUCCEEDED(converter->Convert(DVRMARVIK_FORMAT_RAW_YV12, s.Get(), out.Get())))
          ++pictures;
        else
          ++failures;
      }
    const double t = ThreadCpu() - t0;
    LONG w = 0, h = 0, format = 0;
    // The width and height come from the last output picture.
    out.As<IDVRMarvikRawPicture>(IID_IDVRMarvikRawPicture)->GetWidth(&w);
    out.As<IDVRMarvikRawPicture>(IID_IDVRMarvikRawPicture)->GetHeight(&h);
    // The first kept sample's format labels the row; any format other than MPEG-4 prints as MJPEG.
    entry.second[0]->GetFormat(&format);
    std::printf("convert %ls (%ldx%ld %s): %.2f ms CPU per picture over %d pictures%s\n",
                entry.first.c_str(), w, h, format == DVRMARVIK_FORMAT_MPEG4 ? "MPEG-4" : "MJPEG",
                pictures ? t * 1000 / pictures : 0.0, pictures, failures ? " (FAILURES)" : "");
  }

  // The sink is unadvised and SDK objects are released before the class objects are revoked and
  // COM is uninitialised.
  point->Unadvise(cookie);
  point.Reset();
  devices.clear();
  server.Reset();
  root.Reset();
  dvrsim::RevokeClassObjects();
  CoUninitialize();
  return 0;
}
