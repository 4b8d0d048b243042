// The controller against the substitute SDK: servers, cameras and events.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "configuration/log_writers.h"
#include "mod_marvik/facade.h"
#include "mod_marvik/variant_list.h"
#include "tests/mod_marvik/scenarios.h"
#include "tests/mod_marvik/sim_fixture.h"

namespace {

using mmtest::CModuleRun;

// Walks the root's server list and returns the first server whose name equals name exactly, or
// null if there is none.
ATL::CComPtr<IDVRMarvikServer> FindSdkServer(CModuleRun& run, const wchar_t* name) {
  ATL::CComVariant list;
  run.Controller()->GetRoot()->GetServers(&list);
  for (const ATL::CComVariant& item : mod_marvik::ReadVariantList(list)) {
    ATL::CComPtr<IDVRMarvikServer> server;
    item.punkVal->QueryInterface(__uuidof(IDVRMarvikServer), reinterpret_cast<void**>(&server));
    ATL::CComBSTR serverName;
    server->GetName(&serverName);
    if (std::wstring(serverName.m_str) == name) return server;
  }
  return nullptr;
}

// Calls an event through IDispatch, as a source that does not use the vtable.
HRESULT InvokeEvent(IUnknown* sink, DISPID id, std::vector<ATL::CComVariant> args) {
  ATL::CComPtr<IDispatch> dispatch;
  sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  // IDispatch takes its arguments last first, so callers list them in natural order and they are
  // reversed here; no named arguments are passed.
  std::reverse(args.begin(), args.end());
  DISPPARAMS params = {args.data(), nullptr, static_cast<UINT>(args.size()), 0};
  return dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
}

// The five cameras of the three-server world in sorted order: two on Alpha, one on Beta and two on
// Gamma.
const std::vector<std::wstring> kAllCameras = {
    L"{A-01-A-CAM-1}", L"{A-01-A-CAM-2}", L"{B-01-B-CAM-1}", L"{G-01-G-CAM-1}", L"{G-01-G-CAM-2}"};

std::vector<std::wstring> Sorted(std::vector<std::wstring> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(Controller, OneCameraPerEnabledDeviceAndNoneTwice) {
  CModuleRun run(mmtest::kThreeServers, "alpha", 5000, "admin", "admin");
  ASSERT_TRUE(run.WaitForCameras(kAllCameras.size()));
  EXPECT_EQ(Sorted(run.CameraIds()), kAllCameras);
  EXPECT_EQ(run.Controller()->GetServerCount(), 3u);

  // The same server reported connected again, through both roads.
  std::vector<mod_marvik::CDVRMediaDevicePtr> before = run.Controller()->GetCameras();
  ATL::CComPtr<IDVRMarvikServer> alpha = FindSdkServer(run, L"Alpha");
  ASSERT_TRUE(alpha);
  mod_marvik::CDVRMarvikControllerPtr controller = run.Controller();
  // The connection is reported again, directly and then as DISPID 2 through IDispatch. Neither may
  // add cameras: afterwards the list holds the very same objects in the same order.
  EXPECT_EQ(controller->OnServerConnected(alpha, 0), S_OK);
  EXPECT_EQ(InvokeEvent(static_cast<IDVRMarvikEvents*>(controller.p), 2,
                        {ATL::CComVariant(static_cast<IUnknown*>(alpha.p)), ATL::CComVariant(0)}),
            S_OK);
  std::vector<mod_marvik::CDVRMediaDevicePtr> after = controller->GetCameras();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].p, before[i].p);
}

TEST(Controller, LostConnectionRemovesExactlyThatServersCameras) {
  CModuleRun run(mmtest::kThreeServers, "alpha", 5000, "admin", "admin");
  ASSERT_TRUE(run.WaitForCameras(kAllCameras.size()));
  EXPECT_TRUE(IsServerConnected("dvr"));
  std::vector<std::wstring> before = run.CameraIds();

  // Losing Beta removes only its single camera and keeps the others in their order.
  ASSERT_EQ(run.Control()->LoseConnection(ATL::CComBSTR(L"Beta")), S_OK);
  ASSERT_TRUE(run.WaitForCameras(kAllCameras.size() - 1));
  std::vector<std::wstring> expected = before;
  expected.erase(std::find(expected.begin(), expected.end(), L"{B-01-B-CAM-1}"));
  EXPECT_EQ(run.CameraIds(), expected);
  EXPECT_FALSE(IsServerConnected("dvr"));

  // A second loss of the same server, through IDispatch, changes nothing.
  ATL::CComPtr<IDVRMarvikServer> beta = FindSdkServer(run, L"Beta");
  // DISPID 3 through IDispatch, with a second loss of the already lost server.
  EXPECT_EQ(InvokeEvent(static_cast<IDVRMarvikEvents*>(run.Controller().p), 3,
                        {ATL::CComVariant(static_cast<IUnknown*>(beta.p)), ATL::CComVariant(3)}),
            S_OK);
  EXPECT_EQ(run.CameraIds(), expected);

  // After restoring, Beta's camera comes back at the end of the list, not in its old place.
  ASSERT_EQ(run.Control()->RestoreConnection(ATL::CComBSTR(L"Beta")), S_OK);
  ASSERT_TRUE(run.WaitForCameras(kAllCameras.size()));
  expected.push_back(L"{B-01-B-CAM-1}");
  EXPECT_EQ(run.CameraIds(), expected);
  EXPECT_TRUE(IsServerConnected("dvr"));
}

TEST(Controller, MediaSampleWithoutDeviceOrSampleQueuesNothing) {
  CModuleRun run(mmtest::kThreeServers, "alpha", 5000, "admin", "admin");
  ASSERT_TRUE(run.WaitForCameras(kAllCameras.size()));
  ATL::CComPtr<IDVRMarvikDevice> device = run.Controller()->GetCameras()[0]->GetDevice();
  ATL::CComPtr<IUnknown> sample;
  ASSERT_EQ(CoCreateInstance(CLSID_DVRMarvikMediaSample, nullptr, CLSCTX_ALL, IID_IUnknown,
                             reinterpret_cast<void**>(&sample)),
            S_OK);

  // A controller that is not started has no dispatch thread to empty its queue.
  mod_marvik::CDVRMarvikControllerObject* object = nullptr;
  ASSERT_EQ(mod_marvik::CDVRMarvikControllerObject::CreateInstance(&object), S_OK);
  mod_marvik::CDVRMarvikControllerPtr idle(object);
  // A null device or null sample is answered with S_OK and queues nothing, and so are DISPID 5
  // with two empty variants and DISPID 5 with no arguments at all.
  EXPECT_EQ(idle->OnMediaSample(nullptr, sample), S_OK);
  EXPECT_EQ(idle->OnMediaSample(device, nullptr), S_OK);
  EXPECT_EQ(InvokeEvent(static_cast<IDVRMarvikEvents*>(idle.p), 5,
                        {ATL::CComVariant(), ATL::CComVariant()}),
            S_OK);
  EXPECT_EQ(InvokeEvent(static_cast<IDVRMarvikEvents*>(idle.p), 5, {}), S_OK);
  EXPECT_EQ(idle->GetQueuedSampleCount(), 0u);
  // One valid pair through the vtable and one through IDispatch: two samples wait, since nothing
  // empties the queue of an idle controller.
  EXPECT_EQ(idle->OnMediaSample(device, sample), S_OK);
  EXPECT_EQ(InvokeEvent(static_cast<IDVRMarvikEvents*>(idle.p), 5,
                        {ATL::CComVariant(static_cast<IUnknown*>(device.p)),
                         ATL::CComVariant(static_cast<IUnknown*>(sample.p))}),
            S_OK);
  EXPECT_EQ(idle->GetQueuedSampleCount(), 2u);
}

TEST(Controller, DispatchGoesOnAfterAFailedHandOverAndDropsSamplesOfGoneCameras) {
  CModuleRun run(mmtest::kThreeServers, "alpha", 5000, "admin", "admin");
  ASSERT_TRUE(run.WaitForCameras(kAllCameras.size()));
  mod_marvik::CDVRMarvikControllerPtr controller = run.Controller();
  ATL::CComPtr<IDVRMarvikDevice> beta = controller->FindCameraById(L"{B-01-B-CAM-1}")->GetDevice();
  ATL::CComPtr<IDVRMarvikDevice> gamma = controller->FindCameraById(L"{G-01-G-CAM-1}")->GetDevice();

  // The first samples of the Gate camera fail to be handed over, each in its own way.
  std::mutex lock;
  std::vector<std::wstring> handedOver;
  int failures = 0;
  controller->SetHandOver(
      [&](mod_marvik::CDVRMediaDevice& camera, const mod_marvik::CDVRMediaDeviceSample& sample) {
        {
          std::lock_guard<std::mutex> guard(lock);
          handedOver.push_back(sample.GetCameraId());
          // The first four Gate samples fail in turn. Failure 1 throws an ATL exception with
          // E_FAIL, failure 2 std::bad_alloc, failure 3 E_FAIL and failure 4 bad_alloc; after
          // that, samples go on to the camera.
          if (sample.GetCameraId() == L"{A-01-A-CAM-1}" && failures < 4) {
            if (++failures % 2) ATL::AtlThrow(E_FAIL);
            throw std::bad_alloc();
          }
        }
        camera.OnSample(sample);
      });
  std::vector<unsigned char> body;
  int width = 0, height = 0;
  // The frame still arrives, so dispatch went on past all four failed hand-overs.
  EXPECT_TRUE(GetLiveFrame(L"{A-01-A-CAM-1}", 0, &body, width, height));
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(failures, 4);
  }

  // Beta's camera is gone: its sample is dropped, and the next one still arrives.
  ASSERT_EQ(run.Control()->LoseConnection(ATL::CComBSTR(L"Beta")), S_OK);
  ASSERT_TRUE(run.WaitForCameras(kAllCameras.size() - 1));
  ATL::CComPtr<IUnknown> sample;
  ASSERT_EQ(CoCreateInstance(CLSID_DVRMarvikMediaSample, nullptr, CLSCTX_ALL, IID_IUnknown,
                             reinterpret_cast<void**>(&sample)),
            S_OK);
  // Beta's device is gone, so its sample must be dropped. Gamma's sample, queued after it, must
  // still be handed over.
  EXPECT_EQ(controller->OnMediaSample(beta, sample), S_OK);
  EXPECT_EQ(controller->OnMediaSample(gamma, sample), S_OK);
  EXPECT_TRUE(mmtest::WaitUntil([&] {
    std::lock_guard<std::mutex> guard(lock);
    return std::find(handedOver.begin(), handedOver.end(), L"{G-01-G-CAM-1}") != handedOver.end();
  }));
  // The Gate camera still sends, so a sample of it may be waiting at any moment.
  EXPECT_TRUE(mmtest::WaitUntil([&] { return controller->GetQueuedSampleCount() == 0; }));
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(std::count(handedOver.begin(), handedOver.end(), L"{B-01-B-CAM-1}"), 0);
  }
  // The hand-over uses this test's locals, and the Gate camera still sends: it
  // goes before they do.
  controller->SetHandOver(nullptr);
}

// Collects trace lines.
class CTraceCapture : public ILogSink {
 public:
  CTraceCapture() : m_previous(SetLogSink(this)) {}
  ~CTraceCapture() { SetLogSink(m_previous); }
  void OnEvent(const std::string& message) override { Add(message); }
  void OnTrace(const std::string& line) override { Add(line); }
  std::string Text() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_text;
  }

 private:
  void Add(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_text += text + "\n";
  }
  std::mutex m_lock;
  std::string m_text;
  ILogSink* m_previous;
};

TEST(Controller, StatusTextsReportConnectionsAndProblemsWithoutPasswords) {
  // Made before the run, so it still collects while the run shuts down and the stop message is
  // logged.
  CTraceCapture trace;
  {
    // Wrong password: Alpha never connects; the status timer reports it.
    CModuleRun run(mmtest::kThreeServers, "alpha", 5000, "admin", "not-the-password");
    // Alpha's password is wrong, so only Beta's one camera and Gamma's two, three in all, appear.
    ASSERT_TRUE(run.WaitForCameras(3));
    ASSERT_TRUE(mmtest::WaitUntil([&] {
      return trace.Text().find("Following 1 servers has connection problems:") != std::string::npos;
    }));
    EXPECT_FALSE(IsServerConnected("dvr"));
    EXPECT_EQ(run.Controller()->ReportConnectionProblems(), 1);
  }
  // Read after the run's scope has ended, so the text includes the lines written during the stop;
  // the wrong password must appear nowhere in it.
  std::string text = trace.Text();
  EXPECT_NE(text.find("Starting MkClient"), std::string::npos);
  EXPECT_NE(text.find("Connected to \"Gamma\" server"), std::string::npos);
  EXPECT_NE(text.find("\tYard"), std::string::npos);
  EXPECT_NE(text.find("Controller has been stopped"), std::string::npos) << text;
  EXPECT_EQ(text.find("not-the-password"), std::string::npos);
}

}  // namespace
