// Cameras: the backlog rule, starting on request, the idle rules and encoding.
#include <gtest/gtest.h>

#include "mod_marvik/facade.h"
#include "mod_marvik/media_device.h"
#include "tests/mod_marvik/jpeg_size.h"
#include "tests/mod_marvik/scenarios.h"
#include "tests/mod_marvik/sim_fixture.h"

namespace {

using mmtest::CModuleRun;

// MakeSample uses these two as the major type of its samples: only the AudioKey kind gets kAudio,
// every other kind gets kVideo.
const GUID kVideo = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID kAudio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Delta is a compressed video sample without the key flag, Key a compressed video key frame,
// RawKey a raw YV12 picture flagged key, and AudioKey a PCM sample flagged key.
enum class EKind { Delta, Key, RawKey, AudioKey };

// Builds a one-byte sample through the SDK's sample writer, with width and height 0, wrapped as a
// sample of camera "{S-D}"; a failed creation is only recorded by EXPECT_EQ, so the test goes on.
mod_marvik::CDVRMediaDeviceSample MakeSample(EKind kind) {
  ATL::CComPtr<IDVRMarvikSampleWriter> writer;
  EXPECT_EQ(CoCreateInstance(CLSID_DVRMarvikMediaSample, nullptr, CLSCTX_ALL,
                             __uuidof(IDVRMarvikSampleWriter), reinterpret_cast<void**>(&writer)),
            S_OK);
  BYTE byte = 0;
  const GUID* major = kind == EKind::AudioKey ? &kAudio : &kVideo;
  // RawKey gets raw YV12, AudioKey gets PCM and both video kinds get MPEG4; only Delta is written
  // without the key flag.
  LONG format = kind == EKind::RawKey     ? DVRMARVIK_FORMAT_RAW_YV12
                : kind == EKind::AudioKey ? DVRMARVIK_FORMAT_PCM
                                          : DVRMARVIK_FORMAT_MPEG4;
  writer->Assign(major, format, kind == EKind::Delta ? 0 : DVRMARVIK_SAMPLE_KEY, 0, 0, &byte, 1);
  return mod_marvik::CDVRMediaDeviceSample(L"{S-D}", writer);
}

// Only a video key frame drops the backlog: raw pictures and audio are flagged
// key too, but dropping on them loses the key frame that the rest decode on.
TEST(Camera, BacklogRule) {
  // Each case queues `waiting` Delta samples, then one of kind `added`, and expects `after`
  // samples in the queue. For example, {8, Key, 1} drops all eight and keeps only the key frame,
  // while {7, Key, 8} keeps everything, so only a backlog of eight or more is dropped. RawKey and
  // AudioKey never drop, even at twelve.
  struct Case {
    size_t waiting;
    EKind added;
    size_t after;
  } cases[] = {{8, EKind::Delta, 9},    {8, EKind::Key, 1},     {7, EKind::Key, 8},
               {12, EKind::Key, 1},     {0, EKind::Key, 1},     {8, EKind::RawKey, 9},
               {8, EKind::AudioKey, 9}, {12, EKind::RawKey, 13}};
  for (const Case& c : cases) {
    mod_marvik::CDVRMediaDeviceObject* object = nullptr;
    // A new camera object for each case, so no queue length carries over from the case before.
    ASSERT_EQ(mod_marvik::CDVRMediaDeviceObject::CreateInstance(&object), S_OK);
    mod_marvik::CDVRMediaDevicePtr camera(object);
    for (size_t i = 0; i < c.waiting; ++i) camera->QueueSample(MakeSample(EKind::Delta));
    camera->QueueSample(MakeSample(c.added));
    EXPECT_EQ(camera->GetQueueLength(), c.after)
        << c.waiting << " + kind " << static_cast<int>(c.added);
  }
}

// The first request starts live video once. With no further requests, the worker stops it:
// StopLive reaches 1 and IsStarted turns false. The next request starts it again, so StartLive
// becomes 2.
TEST(Camera, RequestStartsLiveVideoAndIdleCameraStopsUntilTheNextRequest) {
  CModuleRun run(mmtest::kOneServer, "alpha", 5000, "admin", "admin");
  ASSERT_TRUE(run.WaitForCameras(3));
  std::vector<unsigned char> body;
  int width = 0, height = 0;
  // width and height report the camera's own 352x288, while the JPEG is scaled to the asked
  // resolution: 0 gives 176x144.
  ASSERT_TRUE(GetLiveFrame(L"{A-01-A-CAM-1}", 0, &body, width, height));
  EXPECT_EQ(width, 352);
  EXPECT_EQ(height, 288);
  EXPECT_EQ(mmtest::JpegSize(body), std::make_pair(176, 144));
  EXPECT_EQ(run.Counters(L"A-CAM-1").StartLive, 1);

  // Samples keep coming, but nobody asks: the worker stops the live video.
  mod_marvik::CDVRMediaDevicePtr camera = run.Controller()->FindCameraById(L"{A-01-A-CAM-1}");
  ASSERT_TRUE(mmtest::WaitUntil([&] { return run.Counters(L"A-CAM-1").StopLive == 1; }));
  EXPECT_TRUE(mmtest::WaitUntil([&] { return !camera->IsStarted(); }));

  body.clear();
  ASSERT_TRUE(GetLiveFrame(L"{A-01-A-CAM-1}", 1, &body, width, height));
  EXPECT_EQ(mmtest::JpegSize(body), std::make_pair(352, 288));
  EXPECT_EQ(run.Counters(L"A-CAM-1").StartLive, 2);
}

TEST(Camera, EverySizeFromOneCameraAndEncodersMadeAgainAfterAStop) {
  CModuleRun run(mmtest::kOneServer, "alpha", 5000, "admin", "admin");
  ASSERT_TRUE(run.WaitForCameras(3));
  // Indexed by resolution number: 0 is 176x144, 1 and 4 are 352x288, 2 is 704x576 and 3 is
  // 1920x1200.
  const std::pair<int, int> sizes[] = {
      {176, 144}, {352, 288}, {704, 576}, {1920, 1200}, {352, 288}};
  // The second round runs only after the camera has stopped, so every size there comes from
  // encoders made again after the stop.
  for (int round = 0; round < 2; ++round) {
    for (int res : {3, 1, 0, 2, 4}) {
      std::vector<unsigned char> body;
      int width = 0, height = 0;
      ASSERT_TRUE(GetLiveFrame(L"{A-01-A-CAM-1}", res, &body, width, height)) << res;
      EXPECT_EQ(mmtest::JpegSize(body), sizes[res]) << res;
    }
    mod_marvik::CDVRMediaDevicePtr camera = run.Controller()->FindCameraById(L"{A-01-A-CAM-1}");
    ASSERT_TRUE(mmtest::WaitUntil([&] { return !camera->IsStarted(); }));
  }
}

// Thirty requests at resolution 1 from camera 2 must all give 352x288 without the camera ever
// being stopped.
TEST(Camera, CompressedRawAndAudioSamplesMixedKeepTheCameraRunning) {
  CModuleRun run(mmtest::kOneServer, "alpha", 5000, "admin", "admin");
  ASSERT_TRUE(run.WaitForCameras(3));
  // Raw pictures become the latest picture as they are; the conversion target
  // is never a sample that the SDK handed out.
  for (int i = 0; i < 30; ++i) {
    std::vector<unsigned char> body;
    int width = 0, height = 0;
    ASSERT_TRUE(GetLiveFrame(L"{A-01-A-CAM-2}", 1, &body, width, height)) << i;
    EXPECT_EQ(mmtest::JpegSize(body), std::make_pair(352, 288));
  }
  EXPECT_EQ(run.Counters(L"A-CAM-2").StopLive, 0);
}

// A muted camera sends nothing: the request waits out the picture wait, answers false with an
// empty body, and leaves the camera started with no StopLive. After unmuting, the same camera
// answers again.
TEST(Camera, SilentCameraAnswersFalseAfterThePictureWaitAndKeepsRunning) {
  CModuleRun run(mmtest::kOneServer, "alpha", 5000, "admin", "admin");
  ASSERT_TRUE(run.WaitForCameras(3));
  ASSERT_EQ(run.Control()->MuteCamera(ATL::CComBSTR(L"A-CAM-3"), VARIANT_TRUE), S_OK);
  std::vector<unsigned char> body;
  int width = 0, height = 0;
  EXPECT_FALSE(GetLiveFrame(L"{A-01-A-CAM-3}", 1, &body, width, height));
  EXPECT_TRUE(body.empty());
  mod_marvik::CDVRMediaDevicePtr camera = run.Controller()->FindCameraById(L"{A-01-A-CAM-3}");
  EXPECT_TRUE(camera->IsStarted());
  EXPECT_EQ(run.Counters(L"A-CAM-3").StopLive, 0);

  ASSERT_EQ(run.Control()->MuteCamera(ATL::CComBSTR(L"A-CAM-3"), VARIANT_FALSE), S_OK);
  EXPECT_TRUE(GetLiveFrame(L"{A-01-A-CAM-3}", 1, &body, width, height));
}

TEST(Camera, IdentifierLookup) {
  CModuleRun run(mmtest::kOneServer, "alpha", 5000, "admin", "admin");
  ASSERT_TRUE(run.WaitForCameras(3));
  // The first identifier is 14 characters, a NUL and "junk", 19 in all; it is found because the
  // lookup ends at the NUL. Lookup is case-sensitive, a missing closing brace fails, as do an
  // unknown number and an empty identifier.
  struct Case {
    std::wstring id;
    bool found;
  } cases[] = {
      {std::wstring(L"{A-01-A-CAM-1}\0junk", 19), true},
      {L"{a-01-a-cam-1}", false},
      {L"{A-01-A-CAM-1", false},
      {L"{A-01-A-CAM-9}", false},
      {L"", false},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> body;
    int width = 0, height = 0;
    EXPECT_EQ(GetLiveFrame(c.id, 0, &body, width, height), c.found) << c.id.c_str();
  }
}

}  // namespace
