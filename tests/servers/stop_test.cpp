// The servers' stop, with the DVR module on the simulated SDK: once StopServers
// has returned, no camera is alive and every live video started was stopped, also
// when a camera's picture hand-over was left queued in the stopped I/O service and
// its reference goes to the system's pool only as the HTTP server is destroyed.
#include <gtest/gtest.h>

#include <winsock2.h>  // before windows.h, for Asio
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "dvrsim/class_factory.h"
#include "dvrsim/dvrmarvik.h"
#include "httpd/server.h"
#include "mod_marvik/camera_reference.h"
#include "mod_marvik/facade_access.h"
#include "mod_marvik/media_device.h"
#include "mod_marvik/mk_client.h"
#include "mod_marvik/mod_marvik_server.h"
#include "servers/servers.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/http_client.h"
#include "tests/servers/wait_until.h"

namespace {

using mod_marvik::CDVRMediaDevice;

const char kScenario[] = R"(
server name="Alpha" id=A-01 address=alpha:5000
user name=admin password=admin cameras=*
camera id=A-CAM-1 name="Gate" codec=mjpeg size=352x288 fps=25
camera id=A-CAM-2 name="Dock" codec=mjpeg size=352x288 fps=25
camera id=A-CAM-3 name="Quiet" codec=mjpeg size=176x144 fps=25
)";
const wchar_t kCameraId[] = L"{A-01-A-CAM-1}";
const wchar_t kDevice[] = L"A-CAM-1";

// The references the camera has now.
ULONG References(CDVRMediaDevice& camera) {
  IUnknown* const counted = static_cast<IUnknown*>(&camera);
  counted->AddRef();
  return counted->Release();
}

// The module's controller, while the servers thread has a module.
mod_marvik::CDVRMarvikControllerPtr Controller() {
  std::shared_lock<support::CSlimLock> lock(mod_marvik::ModuleLock());
  mod_marvik::CModMarvikServer* const module = mod_marvik::g_ModMarvikServer;
  return module ? module->GetClient().GetController() : mod_marvik::CDVRMarvikControllerPtr();
}

// The substitute SDK's classes, registered in this process for the test's length,
// and the world its root reads.
class CSimulatedSdk {
 public:
  CSimulatedSdk() {
    m_com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    wchar_t folder[MAX_PATH], path[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    GetTempFileNameW(folder, L"scn", 0, path);
    m_scenario = path;
    if (FILE* file = _wfopen(path, L"wb")) {
      fwrite(kScenario, 1, sizeof kScenario - 1, file);
      fclose(file);
    }
    _wputenv_s(L"DVRSIM_SCENARIO", m_scenario.c_str());
    m_registered = dvrsim::RegisterClassObjects();
  }
  ~CSimulatedSdk() {
    if (SUCCEEDED(m_registered)) dvrsim::RevokeClassObjects();
    _wputenv_s(L"DVRSIM_SCENARIO", L"");
    DeleteFileW(m_scenario.c_str());
    if (SUCCEEDED(m_com)) CoUninitialize();
  }
  HRESULT Registered() const { return m_registered; }

 private:
  HRESULT m_com = E_FAIL;
  HRESULT m_registered = E_FAIL;
  std::wstring m_scenario;
};

// A viewer's picture waits in the camera (muted, it has none); the camera's picture
// comes only once the I/O service has been stopped and all of its workers have
// ended, and the module's stop waits for that sample's hand-over to the camera (the
// controller's dispatch thread is held in it). So the camera's worker posts its
// hand-over job into the stopped service, and the job, which holds the camera, is
// destroyed with the HTTP server after the module has stopped. Every release on the
// pool is held back three seconds.
TEST(ServersStop, WaitsForTheCameraOfAHandOverLeftInTheStoppedService) {
  const LONG cameras = CDVRMediaDevice::GetInstanceCount();
  const LONG starts = CDVRMediaDevice::GetLiveStartCount();
  const LONG stops = CDVRMediaDevice::GetLiveStopCount();
  const LONG poolReleases = mod_marvik::CCameraReference::PoolReleaseCount();
  CSimulatedSdk sdk;
  ASSERT_EQ(S_OK, sdk.Registered());
  std::atomic<int> liveWorkers{0};
  httpd::CServer::SetWorkerStarter([&](std::function<void()> body) {
    ++liveWorkers;
    return std::thread([&liveWorkers, body] {
      body();
      --liveWorkers;
    });
  });
  const CConfigFiles files = WriteConfigFiles("admin=admin\n", "alpha=alpha:5000:admin:admin\n");
  StartServers(files.httpdConfig);

  std::atomic<bool> armed{false}, held{false}, handedOver{false};
  // Whatever fails here, the servers are stopped below.
  [&] {
    mod_marvik::CDVRMarvikControllerPtr controller;
    ASSERT_TRUE(WaitUntil([&] {
      controller = Controller();
      return controller && controller->GetCameras().size() == 3;
    }));
    ATL::CComPtr<IDVRMarvikSimControl> control;
    ASSERT_EQ(S_OK, controller->GetRoot()->QueryInterface(__uuidof(IDVRMarvikSimControl),
                                                          reinterpret_cast<void**>(&control)));
    ASSERT_EQ(S_OK, control->MuteCamera(ATL::CComBSTR(kDevice), VARIANT_TRUE));
    controller->SetHandOver(
        [&](CDVRMediaDevice& camera, const mod_marvik::CDVRMediaDeviceSample& sample) {
          if (camera.GetId() != kCameraId || !armed.exchange(false)) {
            camera.OnSample(sample);
            return;
          }
          held = true;
          if (!WaitUntil([&] { return liveWorkers == 0; })) return;
          camera.OnSample(sample);
          // The hand-over holds a reference besides the controller's list.
          handedOver =
              WaitUntil([&] { return camera.GetWaiterCount() == 0 && References(camera) > 1; });
        });

    CHttpClient signIn(files.port);
    const CHttpReply signedIn = signIn.Get("/login.dyn?u=admin&p=admin");
    ASSERT_EQ(302, signedIn.status);
    const std::string cookie =
        "Cookie: WSID=" + CookieValue(signedIn.Header("Set-Cookie")) + "\r\n";
    CHttpClient viewer(files.port);
    viewer.Send(
        "GET /live-video-frame.dyn?device=%7BA-01-A-CAM-1%7D&res=CIF HTTP/1.1\r\n"
        "Host: 127.0.0.1\r\n" +
        cookie + "\r\n");
    {
      mod_marvik::CDVRMediaDevicePtr camera = controller->FindCameraById(kCameraId);
      ASSERT_TRUE(camera);
      ASSERT_TRUE(WaitUntil([&] { return camera->GetWaiterCount() == 1; }));
    }
    armed = true;
    ASSERT_EQ(S_OK, control->MuteCamera(ATL::CComBSTR(kDevice), VARIANT_FALSE));
    // The camera's first picture waits in the dispatch thread for the stop.
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
  }();
  mod_marvik::CCameraReference::SetPoolReleaseHook([] { Sleep(3000); });
  StopServers();
  const LONG alive = CDVRMediaDevice::GetInstanceCount() - cameras;
  const LONG started = CDVRMediaDevice::GetLiveStartCount() - starts;
  const LONG stopped = CDVRMediaDevice::GetLiveStopCount() - stops;
  const LONG pending = mod_marvik::CCameraReference::PendingPoolReleases();
  // Whatever the stop left behind ends before the SDK's classes go.
  mod_marvik::CCameraReference::WaitForPoolReleases();
  mod_marvik::CCameraReference::SetPoolReleaseHook(nullptr);
  httpd::CServer::SetWorkerStarter(nullptr);

  EXPECT_TRUE(handedOver) << "no hand-over was posted to the stopped service";
  EXPECT_EQ(0, alive) << alive << " cameras still alive after StopServers";
  EXPECT_EQ(started, stopped) << "live videos started " << started << ", stopped " << stopped;
  EXPECT_EQ(0, pending) << pending << " releases still pending on the pool";
  // The hand-over's reference was the camera's last, and went to the pool.
  EXPECT_EQ(poolReleases + 1, mod_marvik::CCameraReference::PoolReleaseCount());
}

}  // namespace
