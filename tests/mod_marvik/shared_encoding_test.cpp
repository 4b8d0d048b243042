// Requests for the same picture at the same size share one JPEG encoding; a
// stream's next part is the picture after the one it showed; the waiters of a
// camera lost with its connection are answered at once.
#include <winsock2.h>  // before windows.h, for Asio

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "mod_marvik/facade.h"
#include "mod_marvik/frame_waiters.h"
#include "mod_marvik/media_device.h"
#include "tests/mod_marvik/jpeg_size.h"
#include "tests/mod_marvik/scenarios.h"
#include "tests/mod_marvik/sim_fixture.h"
#include "tests/mod_marvik/waiter_run.h"

namespace {

using mmtest::CModuleRun;

const wchar_t kCameraId[] = L"{A-01-A-CAM-1}";
const wchar_t kDevice[] = L"A-CAM-1";

// Lets one new picture in, then holds the camera on it: muted, and the
// picture counter still for a few polls.
bool NextPictureAndHold(CModuleRun& run, mod_marvik::CDVRMediaDevice& camera) {
  uint64_t seen = camera.GetFrameSequence();
  if (run.Control()->MuteCamera(ATL::CComBSTR(kDevice), VARIANT_FALSE) != S_OK) return false;
  if (!mmtest::WaitUntil([&] { return camera.GetFrameSequence() != seen; }, 3000)) return false;
  if (run.Control()->MuteCamera(ATL::CComBSTR(kDevice), VARIANT_TRUE) != S_OK) return false;
  uint64_t last = camera.GetFrameSequence();
  int still = 0;
  return mmtest::WaitUntil(
      [&] {
        uint64_t now = camera.GetFrameSequence();
        still = now == last ? still + 1 : 0;
        last = now;
        return still >= 5;
      },
      3000);
}

// The module with one server, and its camera started by a first picture.
class SharedEncoding : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run.WaitForCameras(3));
    ASSERT_TRUE(GetLiveFrame(kCameraId, 1, &first, width, height));
    camera = run.Controller()->FindCameraById(kCameraId);
    ASSERT_TRUE(camera);
  }

  CModuleRun run{mmtest::kOneServer, "alpha", 5000, "admin", "admin"};
  std::vector<unsigned char> first;
  int width = 0, height = 0;
  mod_marvik::CDVRMediaDevicePtr camera;
};

TEST_F(SharedEncoding, ConcurrentRequestersOfOnePictureCostOneEncodingPerSize) {
  const std::pair<int, int> sizes[] = {{176, 144}, {352, 288}, {704, 576}};
  struct Case {
    const char* name;
    std::vector<int> sizes;  // one requester each
    uint64_t encodings;
  } cases[] = {
      {"eight of one size", {1, 1, 1, 1, 1, 1, 1, 1}, 1},
      {"three sizes", {0, 1, 2, 0, 1, 2, 0, 1, 2}, 3},
      {"one requester", {1}, 1},
  };
  for (const Case& c : cases) {
    // Each case starts on a new picture, so the sizes encoded before count again.
    ASSERT_TRUE(NextPictureAndHold(run, *camera)) << c.name;
    uint64_t picture = camera->GetFrameSequence();
    uint64_t before = camera->GetEncodeCount();

    std::atomic<bool> go{false};
    std::vector<std::vector<unsigned char>> bodies(c.sizes.size());
    std::vector<int> answered(c.sizes.size(), 0);
    std::vector<std::thread> requesters;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      requesters.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        int w = 0, h = 0;
        answered[i] = camera->EncodeLatestFrame(static_cast<videocodec::EResolutionT>(c.sizes[i]),
                                                w, h, bodies[i]);
      });
    }
    go = true;
    for (std::thread& requester : requesters) requester.join();
    ASSERT_EQ(camera->GetFrameSequence(), picture) << c.name << ": a picture slipped in";

    EXPECT_EQ(camera->GetEncodeCount() - before, c.encodings) << c.name;
    std::map<int, const std::vector<unsigned char>*> bySize;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      ASSERT_TRUE(answered[i]) << c.name << " #" << i;
      EXPECT_EQ(mmtest::JpegSize(bodies[i]), sizes[c.sizes[i]]) << c.name << " #" << i;
      const std::vector<unsigned char>*& same = bySize[c.sizes[i]];
      if (!same) same = &bodies[i];
      EXPECT_TRUE(*same == bodies[i]) << c.name << " #" << i << ": other bytes for one size";
    }

    // A later request for the same picture appends the same bytes once more.
    std::vector<unsigned char> again(3, 0xAB);
    ASSERT_TRUE(camera->EncodeLatestFrame(static_cast<videocodec::EResolutionT>(c.sizes[0]), width,
                                          height, again));
    EXPECT_EQ(camera->GetEncodeCount() - before, c.encodings) << c.name;
    ASSERT_EQ(again.size(), 3 + bodies[0].size()) << c.name;
    EXPECT_TRUE(std::equal(bodies[0].begin(), bodies[0].end(), again.begin() + 3)) << c.name;
  }
}

// The tests' waiters are all for the one camera.
class CWaiterRun : public mmtest::CWaiterRun {
 public:
  bool Wait(videocodec::EResolutionT size, std::atomic<int>* answer,
            std::vector<unsigned char>* jpeg, mod_marvik::PictureStamp shown = 0,
            std::atomic<mod_marvik::PictureStamp>* stamp = nullptr) {
    return mmtest::CWaiterRun::Wait(kCameraId, size, answer, jpeg, shown, stamp);
  }
};

TEST_F(SharedEncoding, WaitersOfOnePictureCostOneEncodingPerSizeAndHoldNoThread) {
  CWaiterRun waiters;

  // Forty waiters of two sizes on a silent camera; then one picture serves them all.
  ASSERT_TRUE(NextPictureAndHold(run, *camera));
  constexpr int kCount = 40, kLarge = 32;
  const auto sizeOf = [](int i) { return i < kLarge ? 1 : 0; };
  std::atomic<int> answers[kCount];
  std::vector<unsigned char> jpegs[kCount];
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(waiters.Wait(sizeOf(i), &answers[i], &jpegs[i]));
  EXPECT_EQ(static_cast<std::size_t>(kCount), waiters.Waiters().PendingCount());
  const uint64_t before = camera->GetEncodeCount();
  ASSERT_EQ(S_OK, run.Control()->MuteCamera(ATL::CComBSTR(kDevice), VARIANT_FALSE));
  ASSERT_TRUE(mmtest::WaitUntil([&] {
    for (const auto& answer : answers)
      if (answer < 0) return false;
    return true;
  }));
  EXPECT_EQ(2u, camera->GetEncodeCount() - before);
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(1, answers[i]) << i;
    EXPECT_EQ(mmtest::JpegSize(jpegs[i]),
              (sizeOf(i) ? std::make_pair(352, 288) : std::make_pair(176, 144)))
        << i;
    EXPECT_TRUE(jpegs[i] == jpegs[sizeOf(i) ? 0 : kLarge]) << i << ": other bytes for one size";
  }

  // A silent camera: the wait runs out, and the waiter hears "no picture".
  ASSERT_TRUE(NextPictureAndHold(run, *camera));
  std::atomic<int> late;
  std::vector<unsigned char> none;
  ASSERT_TRUE(waiters.Wait(1, &late, &none));
  ASSERT_TRUE(mmtest::WaitUntil([&] { return late >= 0; }, 10000));
  EXPECT_EQ(0, late);
  EXPECT_TRUE(none.empty());

  // Closed with a waiter pending: it is dropped unrun, even when a picture comes.
  std::atomic<int> dropped;
  ASSERT_TRUE(waiters.Wait(1, &dropped, &none));
  waiters.Waiters().Close();
  EXPECT_EQ(0u, waiters.Waiters().PendingCount());
  ASSERT_EQ(S_OK, run.Control()->MuteCamera(ATL::CComBSTR(kDevice), VARIANT_FALSE));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(GetLiveFrame(kCameraId, 1, &first, width, height));
  EXPECT_EQ(-1, dropped);
  // An unknown camera is refused at once.
  EXPECT_FALSE(WaitForLiveFrame(
      L"{nobody}", [](std::chrono::milliseconds) { return mod_marvik::FrameWaiterPtr(); }));
}

// A stream asks for the picture after the one it showed. One served late in a
// busy round, after its camera stored the next picture, gets that picture at
// once instead of skipping it; a single picture waits for a new one.
TEST_F(SharedEncoding, AStreamBehindItsCameraGetsThePictureStoredMeanwhile) {
  CWaiterRun waiters;
  using mod_marvik::PictureStamp;
  std::atomic<int> answer;
  std::vector<unsigned char> jpeg;
  std::atomic<PictureStamp> older{0}, newer{0};
  // The stamps of two pictures in a row, as a stream gets them.
  ASSERT_TRUE(NextPictureAndHold(run, *camera));
  ASSERT_TRUE(waiters.Wait(1, &answer, &jpeg, 0, &older));
  ASSERT_TRUE(NextPictureAndHold(run, *camera));
  ASSERT_TRUE(mmtest::WaitUntil([&] { return answer >= 0; }));
  ASSERT_TRUE(waiters.Wait(1, &answer, &jpeg, older, &newer));
  ASSERT_TRUE(NextPictureAndHold(run, *camera));
  ASSERT_TRUE(mmtest::WaitUntil([&] { return answer >= 0; }));
  ASSERT_EQ(1, answer);
  ASSERT_GT(older, 0);
  ASSERT_GT(newer, older);
  ASSERT_TRUE(NextPictureAndHold(run, *camera));

  // Held on a third picture, which nobody has had yet.
  struct Case {
    const char* name;
    PictureStamp shown;
    bool atOnce;
  } const cases[] = {
      {"behind by one picture", newer, true},
      {"behind by two", older, true},
      {"behind, one more", older, true},
      {"a single picture", 0, false},
  };
  constexpr std::size_t kCount = sizeof cases / sizeof cases[0];
  std::atomic<int> answers[kCount];
  std::vector<unsigned char> jpegs[kCount];
  std::atomic<PictureStamp> stamps[kCount];
  const uint64_t held = camera->GetFrameSequence();
  const uint64_t encodings = camera->GetEncodeCount();
  for (std::size_t i = 0; i < kCount; ++i)
    ASSERT_TRUE(waiters.Wait(1, &answers[i], &jpegs[i], cases[i].shown, &stamps[i]))
        << cases[i].name;
  ASSERT_TRUE(mmtest::WaitUntil([&] {
    for (std::size_t i = 0; i < kCount; ++i)
      if (cases[i].atOnce && answers[i] < 0) return false;
    return true;
  })) << "a stream behind its camera waited for a new picture";
  ASSERT_EQ(held, camera->GetFrameSequence()) << "a picture slipped in";
  // The single picture still waits for a new one.
  PictureStamp third = 0;
  for (std::size_t i = 0; i < kCount; ++i) {
    if (!cases[i].atOnce) {
      // Still waiting, or (on a slow machine) its wait ran out: never the held picture.
      EXPECT_NE(1, answers[i]) << cases[i].name;
      continue;
    }
    EXPECT_EQ(1, answers[i]) << cases[i].name;
    EXPECT_EQ(mmtest::JpegSize(jpegs[i]), std::make_pair(352, 288)) << cases[i].name;
    EXPECT_GT(stamps[i], newer) << cases[i].name;
    if (!third) third = stamps[i];
    EXPECT_EQ(third, stamps[i]) << cases[i].name << ": not the picture held";
  }
  EXPECT_EQ(1u, camera->GetEncodeCount() - encodings) << "late waiters share one encoding";

  // The hand-over that served them is done: one more late stream is served by a new one.
  std::atomic<int> again{-1};
  std::atomic<PictureStamp> againStamp{0};
  ASSERT_TRUE(waiters.Wait(1, &again, &jpeg, newer, &againStamp));
  ASSERT_TRUE(mmtest::WaitUntil([&] { return again >= 0; })) << "a later late stream was not served";
  EXPECT_EQ(1, again);
  EXPECT_EQ(third, againStamp);
}


// Viewers waiting on a camera whose connection is lost hear at once that no
// picture comes, rather than at the end of their picture wait, and find the
// new camera after the restore.
TEST(LostCamera, ItsWaitersHearAtOnceThatNoPictureComes) {
  mod_marvik::CModuleTimings timings = mmtest::ShortTimings();
  timings.PictureWaitMs = 60000;  // far beyond the wait below: only the loss can answer
  CModuleRun run(mmtest::kOneServer, "alpha", 5000, "admin", "admin", timings);
  ASSERT_TRUE(run.WaitForCameras(3));
  CWaiterRun waiters;
  ASSERT_EQ(S_OK, run.Control()->MuteCamera(ATL::CComBSTR(kDevice), VARIANT_TRUE));
  constexpr int kCount = 6;
  std::atomic<int> answers[kCount];
  std::vector<unsigned char> jpegs[kCount];
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(waiters.Wait(i % 2, &answers[i], &jpegs[i]));
  EXPECT_EQ(static_cast<std::size_t>(kCount), waiters.Waiters().PendingCount());

  ASSERT_EQ(S_OK, run.Control()->LoseConnection(ATL::CComBSTR(L"Alpha")));
  ASSERT_TRUE(mmtest::WaitUntil([&] {
    for (const auto& answer : answers)
      if (answer < 0) return false;
    return true;
  })) << "the waiters of a lost camera waited for their picture wait to run out";
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(0, answers[i]) << i;
    EXPECT_TRUE(jpegs[i].empty()) << i;
  }
  EXPECT_EQ(0u, waiters.Waiters().PendingCount());

  ASSERT_EQ(S_OK, run.Control()->RestoreConnection(ATL::CComBSTR(L"Alpha")));
  ASSERT_TRUE(run.WaitForCameras(3));
  ASSERT_EQ(S_OK, run.Control()->MuteCamera(ATL::CComBSTR(kDevice), VARIANT_FALSE));
  std::atomic<int> again;
  std::vector<unsigned char> jpeg;
  ASSERT_TRUE(waiters.Wait(1, &again, &jpeg));
  ASSERT_TRUE(mmtest::WaitUntil([&] { return again >= 0; }));
  EXPECT_EQ(1, again);
  EXPECT_EQ(mmtest::JpegSize(jpeg), std::make_pair(352, 288));
}

}  // namespace
