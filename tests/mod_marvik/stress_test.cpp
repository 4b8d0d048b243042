// Many requesters for the same and for different cameras while connections are
// lost and restored and cameras stop for idleness: no crash, no deadlock, and no
// camera left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mod_marvik/facade.h"
#include "mod_marvik/media_device.h"
#include "tests/mod_marvik/sim_fixture.h"

namespace {

const char kStressWorld[] = R"(
server name="Alpha" id=A-01 address=alpha:5000
user name=admin password=admin cameras=*
camera id=A-CAM-1 name="One" codec=mjpeg size=176x144 fps=25
camera id=A-CAM-2 name="Two" codec=mpeg4 size=176x144 fps=25 key=5
camera id=A-CAM-3 name="Three" codec=mjpeg size=352x288 fps=25 raw=3
server name="Beta" id=B-01 address=beta:5000 preset=yes
user name=b password=b cameras=*
camera id=B-CAM-1 name="Four" codec=mjpeg size=176x144 fps=25
camera id=B-CAM-2 name="Five" codec=mjpeg size=176x144 fps=25
)";

// The same cameras at a high rate: every live video is an SDK thread of its own,
// and here they start and end by the hundred while samples are on their way.
const char kFastWorld[] = R"(
server name="Alpha" id=A-01 address=alpha:5000
user name=admin password=admin cameras=*
camera id=A-CAM-1 name="One" codec=mjpeg size=176x144 fps=120
camera id=A-CAM-2 name="Two" codec=mpeg4 size=176x144 fps=120 key=5
camera id=A-CAM-3 name="Three" codec=mjpeg size=176x144 fps=120 raw=3 audio=2
server name="Beta" id=B-01 address=beta:5000 preset=yes
user name=b password=b cameras=*
camera id=B-CAM-1 name="Four" codec=mjpeg size=176x144 fps=120
camera id=B-CAM-2 name="Five" codec=mjpeg size=176x144 fps=120
)";

const wchar_t* const kCameras[] = {L"{A-01-A-CAM-1}", L"{A-01-A-CAM-2}", L"{A-01-A-CAM-3}",
                                   L"{B-01-B-CAM-1}", L"{B-01-B-CAM-2}"};
const wchar_t* const kDevices[] = {L"A-CAM-1", L"A-CAM-2", L"A-CAM-3", L"B-CAM-1", L"B-CAM-2"};

struct CStressCase {
  const char* name;
  const char* world;
  double idleSeconds;  // a camera nobody asks stops after this long
  DWORD lostMs, restoredMs;
  DWORD runMs;
};

const CStressCase kCases[] = {
    {"lost and restored connections", kStressWorld, 0.5, 150, 250, 6000},
    {"cameras stopping all the time", kFastWorld, 0.02, 40, 60, 8000},
};

void RunStress(const CStressCase& c) {
  SCOPED_TRACE(c.name);
  const int kRequesters = 16;
  // Ends the process if anything deadlocks, rather than hang the test run.
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 1200 && !finished; ++i) Sleep(100);
    if (!finished) {
      fprintf(stderr, "stress test deadlocked: %s\n", c.name);
      fflush(stderr);
      TerminateProcess(GetCurrentProcess(), 3);
    }
  });

  using mod_marvik::CDVRMediaDevice;
  LONG camerasBefore = CDVRMediaDevice::GetInstanceCount();
  LONG startsBefore = CDVRMediaDevice::GetLiveStartCount();
  LONG stopsBefore = CDVRMediaDevice::GetLiveStopCount();
  mod_marvik::CModuleTimings timings = mmtest::ShortTimings();
  timings.PictureWaitMs = 300;
  timings.IdleSeconds = c.idleSeconds;
  mmtest::CModuleRun run(c.world, "alpha", 5000, "admin", "admin", timings);
  ASSERT_TRUE(run.WaitForCameras(5));
  ATL::CComPtr<IDVRMarvikSimControl> control = run.Control();

  std::atomic<bool> stop{false};
  std::atomic<long> pictures{0}, failures{0};
  std::vector<std::thread> requesters;
  for (int t = 0; t < kRequesters; ++t) {
    requesters.emplace_back([&, t] {
      unsigned seed = 12345u + static_cast<unsigned>(t);
      while (!stop) {
        seed = seed * 1103515245u + 12345u;
        // Half the requesters share one camera, the rest spread over all.
        const wchar_t* id = t % 2 ? kCameras[0] : kCameras[(seed >> 16) % 5];
        std::vector<unsigned char> body;
        int width = 0, height = 0;
        if (GetLiveFrame(id, static_cast<int>((seed >> 8) % 3), &body, width, height))
          ++pictures;
        else
          ++failures, Sleep(5);  // the camera is gone or silent for now
        if (t % 4 == 3) {
          DeviceList devices;
          GetAuthorizedDevices("admin", devices);
          IsServerConnected("dvr");
        }
      }
    });
  }
  std::thread timeline([&] {
    for (int i = 0; !stop; ++i) {
      const wchar_t* server = i % 2 ? L"Alpha" : L"Beta";
      control->LoseConnection(ATL::CComBSTR(server));
      Sleep(c.lostMs);
      control->RestoreConnection(ATL::CComBSTR(server));
      Sleep(c.restoredMs);
    }
  });
  Sleep(c.runMs);
  stop = true;
  for (std::thread& requester : requesters) requester.join();
  timeline.join();
  EXPECT_GT(pictures.load(), 0);

  run.Destroy();
  finished = true;
  watchdog.join();

  // No camera lives on, every live video the module started it stopped again,
  // and the SDK saw exactly those stops. (The SDK also counts refused starts.)
  EXPECT_EQ(CDVRMediaDevice::GetInstanceCount(), camerasBefore);
  LONG starts = CDVRMediaDevice::GetLiveStartCount() - startsBefore;
  LONG stops = CDVRMediaDevice::GetLiveStopCount() - stopsBefore;
  EXPECT_EQ(starts, stops);
  LONG sdkStarts = 0, sdkStops = 0;
  for (const wchar_t* device : kDevices) {
    mmtest::CSimCounters counters = run.Counters(device);
    EXPECT_GT(counters.StartLive, 0) << device;
    sdkStarts += counters.StartLive;
    sdkStops += counters.StopLive;
  }
  EXPECT_EQ(sdkStops, stops);
  EXPECT_GE(sdkStarts, starts);
  printf("stress, %s: %ld pictures, %ld unanswered requests, %ld live videos started\n", c.name,
         pictures.load(), failures.load(), starts);
}

TEST(Stress, RequestsDuringLostAndRestoredConnections) { RunStress(kCases[0]); }

TEST(Stress, LiveVideosStartingAndEndingByTheHundredWhileSamplesAreInFlight) {
  RunStress(kCases[1]);
}

}  // namespace
