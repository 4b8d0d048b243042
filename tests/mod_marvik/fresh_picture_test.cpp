// A camera serves the newest picture: never one that lags behind what the SDK
// has delivered, never one smeared by a lost key frame, and never one from
// before a stop. The served picture is told apart by its sample's delivery time
// and by its content, which the SDK draws per frame number.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "atl/com_object.h"
#include "dvrsim/test_picture.h"
#include "mod_marvik/media_device.h"
#include "mod_marvik/mk_client.h"
#include "tests/mod_marvik/scenarios.h"
#include "tests/mod_marvik/jpeg_decode.h"
#include "tests/mod_marvik/sim_fixture.h"

namespace {

using mmtest::CModuleRun;

const int kWidth = 352, kHeight = 288;

LONGLONG Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// The luma plane of a JPEG; empty when it does not decode.
std::vector<uint8_t> DecodeLuma(const std::vector<unsigned char>& jpeg, int& width, int& height) {
  std::vector<uint8_t> luma;
  const CDecodedFrame frame = DecodeJpeg(jpeg);
  if (!frame) return luma;
  width = frame->width;
  height = frame->height;
  luma.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    std::copy_n(frame->data[0] + y * frame->linesize[0], width, &luma[y * width]);
  return luma;
}

// Mean absolute luma difference between a JPEG and the SDK's test picture of a
// frame number; large when the JPEG shows another frame or a smeared one.
double DifferenceFromFrame(const std::vector<unsigned char>& jpeg, int frameNumber) {
  int width = 0, height = 0;
  std::vector<uint8_t> luma = DecodeLuma(jpeg, width, height);
  if (luma.empty()) return 1e9;
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  std::vector<uint8_t> y(luma.size()), u(static_cast<size_t>(cw) * ch), v(u.size());
  dvrsim::DrawTestPicture(frameNumber, width, height,
                          {y.data(), width, u.data(), cw, v.data(), cw});
  double sum = 0;
  for (size_t i = 0; i < luma.size(); ++i) sum += std::abs(int(luma[i]) - int(y[i]));
  return sum / luma.size();
}

// Far below the difference between two neighbouring frames, far above coding loss.
const double kSamePicture = 12;

// One line of the SDK's sample log.
struct CLogged {
  LONGLONG ticks = 0;
  std::string what;  // "video", "raw", "audio", "injected", "start", "stop"
  int frame = -1;
  bool IsPicture() const { return what == "video" || what == "raw"; }
  bool IsSample() const { return what != "start" && what != "stop"; }
};

std::vector<CLogged> ReadSampleLog(CModuleRun& run, const wchar_t* device) {
  ATL::CComBSTR text;
  EXPECT_EQ(run.Control()->GetSampleLog(ATL::CComBSTR(device), &text), S_OK);
  std::wstring wide = text.m_str ? text.m_str : L"";
  std::istringstream lines(std::string(wide.begin(), wide.end()));
  std::vector<CLogged> log;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    CLogged entry;
    fields >> entry.ticks >> entry.what >> entry.frame;
    log.push_back(entry);
  }
  return log;
}

struct CServed {
  LONGLONG requested = 0, answered = 0, arrival = 0;
  std::vector<unsigned char> jpeg;
};

CServed Request(mod_marvik::CMkClientT& client, const std::wstring& cameraId) {
  CServed served;
  int width = 0, height = 0;
  served.requested = Now();
  EXPECT_TRUE(client.GetFrame(cameraId, videocodec::EResolutionT(1), width, height, served.jpeg,
                              &served.arrival));
  served.answered = Now();
  return served;
}

// Checks one answer against the log: the served sample is a picture, none
// newer was delivered before the request, and the JPEG shows that very frame.
void CheckServed(const std::vector<CLogged>& log, const CServed& served, LONGLONG notBefore,
                 int index) {
  SCOPED_TRACE("request " + std::to_string(index));
  const CLogged* sample = nullptr;
  const CLogged* newestBefore = nullptr;
  for (const CLogged& entry : log) {
    if (entry.IsSample() && entry.ticks <= served.arrival) sample = &entry;
    if (entry.IsPicture() && entry.ticks < served.requested) newestBefore = &entry;
  }
  ASSERT_TRUE(sample) << "no delivered sample before the served one's arrival";
  ASSERT_TRUE(sample->IsPicture()) << "served a " << sample->what << " sample";
  if (newestBefore) {
    EXPECT_GE(sample->ticks, newestBefore->ticks)
        << "served frame " << sample->frame << " while frame " << newestBefore->frame
        << " had been delivered before the request";
  }
  EXPECT_LE(sample->ticks, served.answered);
  EXPECT_GT(sample->ticks, notBefore) << "a sample from before the stop";
  EXPECT_LT(DifferenceFromFrame(served.jpeg, sample->frame), kSamePicture)
      << "the picture is not " << sample->what << " frame " << sample->frame;
}

TEST(FreshPicture, Mpeg4WithRawAndAudioServesTheNewestVideoSampleAlsoAfterARestart) {
  CModuleRun run(mmtest::kOneServer, "alpha", 5000, "admin", "admin");
  ASSERT_TRUE(run.WaitForCameras(3));
  const std::wstring cameraId = L"{A-01-A-CAM-2}";
  mod_marvik::CMkClientT& client = run.Module().GetClient();

  std::vector<CServed> first;
  for (int i = 0; i < 40; ++i) first.push_back(Request(client, cameraId));

  // Unasked, the camera stops; the next requests start it again.
  mod_marvik::CDVRMediaDevicePtr camera = run.Controller()->FindCameraById(cameraId);
  ASSERT_TRUE(mmtest::WaitUntil([&] { return run.Counters(L"A-CAM-2").StopLive == 1; }));
  ASSERT_TRUE(mmtest::WaitUntil([&] { return !camera->IsStarted(); }));
  std::vector<CServed> second;
  for (int i = 0; i < 20; ++i) second.push_back(Request(client, cameraId));
  EXPECT_EQ(run.Counters(L"A-CAM-2").StartLive, 2);

  std::vector<CLogged> log = ReadSampleLog(run, L"A-CAM-2");
  LONGLONG stopped = 0;
  for (const CLogged& entry : log)
    if (entry.what == "stop") stopped = entry.ticks;
  ASSERT_NE(stopped, 0);
  for (size_t i = 0; i < first.size(); ++i) CheckServed(log, first[i], 0, static_cast<int>(i));
  for (size_t i = 0; i < second.size(); ++i)
    CheckServed(log, second[i], stopped, static_cast<int>(first.size() + i));
}

// A device that hands a sample to its camera while the camera stops it.
class CStoppingDevice : public ATL::CComObjectRootEx<ATL::CComMultiThreadModelNoCS>,
                        public IDVRMarvikDevice {
 public:
  BEGIN_COM_MAP(CStoppingDevice)
  COM_INTERFACE_ENTRY(IDVRMarvikDevice)
  END_COM_MAP()

  ATL::CComPtr<IDVRMarvikDevice> Real;  // answers the texts and the server
  std::function<void()> OnStopLive;

  STDMETHOD(GetId)(BSTR* id) override { return Real->GetId(id); }
  STDMETHOD(GetName)(BSTR* name) override { return Real->GetName(name); }
  STDMETHOD(GetServer)(IDVRMarvikServer** server) override { return Real->GetServer(server); }
  STDMETHOD(IsEnabled)(VARIANT_BOOL* enabled) override { return Real->IsEnabled(enabled); }
  STDMETHOD(IsRecording)(VARIANT_BOOL* recording) override { return Real->IsRecording(recording); }
  STDMETHOD(StartLive)() override { return S_OK; }
  STDMETHOD(StopLive)() override {
    if (OnStopLive) OnStopLive();
    return S_OK;
  }
};

// A raw picture of the SDK's test picture with this frame number.
mod_marvik::CDVRMediaDeviceSample RawPicture(const std::wstring& cameraId, int frameNumber) {
  const int cw = (kWidth + 1) / 2, ch = (kHeight + 1) / 2;
  std::vector<BYTE> raw(static_cast<size_t>(kWidth) * kHeight + 2 * static_cast<size_t>(cw) * ch);
  BYTE* y = raw.data();
  BYTE* v = y + kWidth * kHeight;  // YV12: V before U
  BYTE* u = v + cw * ch;
  dvrsim::DrawTestPicture(frameNumber, kWidth, kHeight, {y, kWidth, u, cw, v, cw});
  ATL::CComPtr<IDVRMarvikSampleWriter> writer;
  EXPECT_EQ(CoCreateInstance(CLSID_DVRMarvikMediaSample, nullptr, CLSCTX_ALL,
                             __uuidof(IDVRMarvikSampleWriter), reinterpret_cast<void**>(&writer)),
            S_OK);
  const GUID video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  writer->Assign(&video, DVRMARVIK_FORMAT_RAW_YV12, DVRMARVIK_SAMPLE_KEY, kWidth, kHeight,
                 raw.data(), static_cast<LONG>(raw.size()));
  return mod_marvik::CDVRMediaDeviceSample(cameraId, writer);
}

TEST(FreshPicture, SampleArrivingWhileTheCameraStopsIsNeverServedAfterTheRestart) {
  CModuleRun run(mmtest::kOneServer, "alpha", 5000, "admin", "admin");
  ASSERT_TRUE(run.WaitForCameras(3));
  ATL::CComObject<CStoppingDevice>* device = nullptr;
  ASSERT_EQ(ATL::CComObject<CStoppingDevice>::CreateInstance(&device), S_OK);
  ATL::CComPtr<IDVRMarvikDevice> held(device);
  device->Real = run.Controller()->FindCameraById(L"{A-01-A-CAM-3}")->GetDevice();

  mod_marvik::CDVRMediaDeviceObject* object = nullptr;
  ASSERT_EQ(mod_marvik::CDVRMediaDeviceObject::CreateInstance(&object), S_OK);
  mod_marvik::CDVRMediaDevicePtr camera(object);
  camera->Init(run.Controller()->GetRoot(), L"Alpha", device, mmtest::ShortTimings());
  const std::wstring id = camera->GetId();
  device->OnStopLive = [&] { camera->OnSample(RawPicture(id, 13)); };

  auto serve = [&](int frameNumber, std::vector<unsigned char>& jpeg) {
    uint64_t seen = camera->GetFrameSequence();
    if (!camera->IsStarted()) camera->Start();
    camera->OnSample(RawPicture(id, frameNumber));
    ASSERT_TRUE(mmtest::WaitUntil([&] { return camera->GetFrameSequence() != seen; }));
    int width = 0, height = 0;
    ASSERT_TRUE(camera->EncodeLatestFrame(videocodec::EResolutionT(1), width, height, jpeg));
  };
  std::vector<unsigned char> jpeg;
  ASSERT_NO_FATAL_FAILURE(serve(7, jpeg));
  EXPECT_LT(DifferenceFromFrame(jpeg, 7), kSamePicture);

  // No request for a while: the next sample stops the camera, and frame 13
  // arrives in the middle of that stop.
  ASSERT_TRUE(mmtest::WaitUntil([&] {
    camera->OnSample(RawPicture(id, 9));
    return !camera->IsStarted();
  }));
  jpeg.clear();
  ASSERT_NO_FATAL_FAILURE(serve(21, jpeg));
  EXPECT_LT(DifferenceFromFrame(jpeg, 21), kSamePicture)
      << "frame 13 differs by " << DifferenceFromFrame(jpeg, 13) << ", frame 9 by "
      << DifferenceFromFrame(jpeg, 9);
  // The camera's destruction stops it once more; the hook must not outlive it.
  device->OnStopLive = nullptr;
}

}  // namespace
