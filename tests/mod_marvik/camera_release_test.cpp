// A camera lost while a request still holds it: the request's handler returns
// before the camera's waiters are answered, and the camera goes elsewhere than
// on the request's thread, which its destruction (waiting for its worker) would hold.
#include <winsock2.h>  // before windows.h, for Asio

#include <gtest/gtest.h>

#include <atomic>

#include "mod_marvik/camera_reference.h"
#include "mod_marvik/facade.h"
#include "mod_marvik/media_device.h"
#include "mod_marvik/mk_client.h"
#include "tests/mod_marvik/scenarios.h"
#include "tests/mod_marvik/sim_fixture.h"
#include "tests/mod_marvik/waiter_run.h"

namespace {

using mmtest::CModuleRun;
using mod_marvik::CDVRMediaDevice;

const wchar_t kCameraId[] = L"{A-01-A-CAM-1}";
const wchar_t kDevice[] = L"A-CAM-1";

// Returns once the caller holds the camera's only reference.
bool KeepOnlyOurs(CDVRMediaDevice& camera) {
  IUnknown* const counted = static_cast<IUnknown*>(&camera);
  return mmtest::WaitUntil([&] {
    counted->AddRef();
    return counted->Release() == 1;
  });
}

// The camera counters as a test begins: after the module's stop they are back,
// no camera alive and every live video started stopped.
struct CCameraCounts {
  LONG cameras = CDVRMediaDevice::GetInstanceCount();
  LONG starts = CDVRMediaDevice::GetLiveStartCount();
  LONG stops = CDVRMediaDevice::GetLiveStopCount();

  void ExpectBack() const {
    EXPECT_EQ(0, mod_marvik::CCameraReference::PendingPoolReleases());
    EXPECT_EQ(cameras, CDVRMediaDevice::GetInstanceCount());
    EXPECT_EQ(CDVRMediaDevice::GetLiveStartCount() - starts,
              CDVRMediaDevice::GetLiveStopCount() - stops);
  }
};

// Loses the server and returns once the caller holds the camera's only reference.
bool LoseAndKeepOnlyOurs(IDVRMarvikSimControl* control, CDVRMediaDevice& camera) {
  if (control->LoseConnection(ATL::CComBSTR(L"Alpha")) != S_OK) return false;
  return KeepOnlyOurs(camera);
}

TEST(LostCamera, AWaitRegisteredAsItsCameraGoesIsAnsweredAfterTheRequest) {
  mod_marvik::CModuleTimings timings = mmtest::ShortTimings();
  timings.PictureWaitMs = 60000;  // only the loss can answer within the test
  const LONG cameras = CDVRMediaDevice::GetInstanceCount();
  CModuleRun run(mmtest::kOneServer, "alpha", 5000, "admin", "admin", timings);
  ASSERT_TRUE(run.WaitForCameras(3));
  ATL::CComPtr<IDVRMarvikSimControl> control = run.Control();
  ASSERT_TRUE(control);
  // No picture comes to answer the waiter first.
  ASSERT_EQ(S_OK, control->MuteCamera(ATL::CComBSTR(kDevice), VARIANT_TRUE));
  const LONG poolReleases = mod_marvik::CCameraReference::PoolReleaseCount();
  std::atomic<bool> lost{false};
  run.Module().GetClient().SetRegistrationHook(
      [&](CDVRMediaDevice& camera) { lost = LoseAndKeepOnlyOurs(control, camera); });

  // The request runs on its connection's strand, as the live page does.
  mmtest::CWaiterRun io;
  auto strand = boost::asio::make_strand(io.Io());
  std::atomic<bool> inRequest{false}, requestDone{false}, registered{false};
  std::atomic<bool> answeredInside{false};
  std::atomic<int> answer{-1};
  boost::asio::post(strand, [&] {
    inRequest = true;
    registered = WaitForLiveFrame(kCameraId, [&](std::chrono::milliseconds wait) {
      return io.Waiters().Add(
          videocodec::EResolutionT(1), wait, strand,
          [&](bool fetched, const mod_marvik::JpegPtr&, mod_marvik::PictureStamp) {
            answeredInside = inRequest.load();
            answer = fetched ? 1 : 0;
          });
    });
    inRequest = false;
    requestDone = true;
  });
  ASSERT_TRUE(mmtest::WaitUntil([&] { return requestDone && answer >= 0; }, 20000))
      << "request done " << requestDone << ", answer " << answer;
  ASSERT_TRUE(lost);
  EXPECT_TRUE(registered);
  EXPECT_FALSE(answeredInside) << "the waiter was answered inside the request that registered it";
  EXPECT_EQ(0, answer);
  EXPECT_TRUE(mmtest::WaitUntil([&] { return CDVRMediaDevice::GetInstanceCount() == cameras; }))
      << CDVRMediaDevice::GetInstanceCount() - cameras << " cameras still alive";
  // The request's reference was the last: it went to the pool, not down on its thread.
  EXPECT_EQ(poolReleases + 1, mod_marvik::CCameraReference::PoolReleaseCount());
}

// Right after the module's stop no camera is alive and every live video started
// was stopped, also when a camera's last reference went to the pool just before
// and its release there has not run yet.
TEST(CameraRelease, TheModulesStopWaitsForReleasesOnThePool) {
  const CCameraCounts counts;
  CModuleRun run(mmtest::kOneServer, "alpha", 5000, "admin", "admin");
  ASSERT_TRUE(run.WaitForCameras(3));
  std::vector<unsigned char> jpeg;
  int width = 0, height = 0;
  ASSERT_TRUE(GetLiveFrame(kCameraId, 1, &jpeg, width, height));  // the camera runs
  // Holds every release on the pool back past the module's stop, unless the stop waits.
  mod_marvik::CCameraReference::SetPoolReleaseHook([] { Sleep(1500); });
  {
    mod_marvik::CCameraReference held(run.Controller()->FindCameraById(kCameraId));
    ASSERT_TRUE(held);
    ASSERT_TRUE(LoseAndKeepOnlyOurs(run.Control(), *held));
  }
  EXPECT_EQ(1, mod_marvik::CCameraReference::PendingPoolReleases());
  run.Destroy();
  mod_marvik::CCameraReference::SetPoolReleaseHook(nullptr);
  counts.ExpectBack();
}

// A last reference that the pool refuses is not released where it is dropped
// (on an I/O thread that would join the camera's worker inside a request, on the
// worker itself never): the camera is kept, and the module's stop releases it.
TEST(CameraRelease, AReleaseThePoolRefusesIsKeptForTheModulesStop) {
  const CCameraCounts counts;
  CModuleRun run(mmtest::kOneServer, "alpha", 5000, "admin", "admin");
  ASSERT_TRUE(run.WaitForCameras(3));
  std::vector<unsigned char> jpeg;
  int width = 0, height = 0;
  ASSERT_TRUE(GetLiveFrame(kCameraId, 1, &jpeg, width, height));  // the camera runs
  mod_marvik::CCameraReference::SetPoolRefuses(true);
  {
    mod_marvik::CCameraReference held(run.Controller()->FindCameraById(kCameraId));
    ASSERT_TRUE(held);
    ASSERT_TRUE(LoseAndKeepOnlyOurs(run.Control(), *held));
    // The other cameras go with the controller's list.
    ASSERT_TRUE(mmtest::WaitUntil(
        [&] { return CDVRMediaDevice::GetInstanceCount() - counts.cameras == 1; }));
  }
  EXPECT_EQ(1, CDVRMediaDevice::GetInstanceCount() - counts.cameras) << "released in place";
  EXPECT_EQ(1, mod_marvik::CCameraReference::PendingPoolReleases());
  run.Destroy();
  mod_marvik::CCameraReference::SetPoolRefuses(false);
  counts.ExpectBack();
}

// A camera kept because the pool refused its release goes with the next release
// that the pool takes, without waiting for the module's stop.
TEST(CameraRelease, AKeptReleaseGoesWithTheNextReleaseOnThePool) {
  const LONG cameras = CDVRMediaDevice::GetInstanceCount();
  CModuleRun run(mmtest::kOneServer, "alpha", 5000, "admin", "admin");
  ASSERT_TRUE(run.WaitForCameras(3));
  mod_marvik::CDVRMarvikControllerPtr controller = run.Controller();
  mod_marvik::CCameraReference first(controller->FindCameraById(L"{A-01-A-CAM-1}"));
  mod_marvik::CCameraReference second(controller->FindCameraById(L"{A-01-A-CAM-2}"));
  controller.Release();
  ASSERT_TRUE(first && second);
  ASSERT_EQ(S_OK, run.Control()->LoseConnection(ATL::CComBSTR(L"Alpha")));
  ASSERT_TRUE(KeepOnlyOurs(*first));
  ASSERT_TRUE(KeepOnlyOurs(*second));
  mod_marvik::CCameraReference::SetPoolRefuses(true);
  first.Reset();
  mod_marvik::CCameraReference::SetPoolRefuses(false);
  EXPECT_EQ(1, mod_marvik::CCameraReference::PendingPoolReleases());
  second.Reset();
  EXPECT_TRUE(mmtest::WaitUntil([&] {
    return mod_marvik::CCameraReference::PendingPoolReleases() == 0 &&
           CDVRMediaDevice::GetInstanceCount() == cameras;
  })) << CDVRMediaDevice::GetInstanceCount() - cameras
      << " cameras still alive";
}

}  // namespace
