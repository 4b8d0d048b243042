// The SDK's pictures carry a pure red patch at a fixed place. Through conversion,
// scaling and JPEG encoding it must come out red: chroma planes swapped anywhere
// on the way turn it blue.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "dvrsim/test_picture.h"
#include "mod_marvik/facade.h"
#include "tests/mod_marvik/jpeg_decode.h"
#include "tests/mod_marvik/sim_fixture.h"

namespace {

const char kColourWorld[] = R"(
server name="Alpha" id=A-01 address=alpha:5000
user name=admin password=admin cameras=*
camera id=JPEG name="Jpeg" codec=mjpeg size=352x288 fps=25
camera id=MPEG4 name="Mpeg4" codec=mpeg4 size=352x288 fps=25 key=5
camera id=RAW name="Raw" codec=mjpeg size=352x288 fps=25
)";
const int kSourceWidth = 352, kSourceHeight = 288;

struct CRgb {
  int R = -1, G = -1, B = -1;
};

// Decodes jpeg and reads the colour at (fx, fy), given as fractions of its size,
// averaged over a 3x3 block.
CRgb ColourAt(const std::vector<unsigned char>& jpeg, double fx, double fy) {
  CRgb rgb;
  const CDecodedFrame frame = DecodeJpeg(jpeg);
  if (!frame) return rgb;

  const int w = frame->width, h = frame->height;
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 3);
  SwsContext* scaler = sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), w, h,
                                      AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
  if (!scaler) return rgb;
  uint8_t* out[1] = {pixels.data()};
  const int stride[1] = {w * 3};
  sws_scale(scaler, frame->data, frame->linesize, 0, h, out, stride);
  sws_freeContext(scaler);

  const int cx = static_cast<int>(fx * w), cy = static_cast<int>(fy * h);
  int sum[3] = {0, 0, 0};
  for (int y = cy - 1; y <= cy + 1; ++y)
    for (int x = cx - 1; x <= cx + 1; ++x)
      for (int c = 0; c < 3; ++c) sum[c] += pixels[(static_cast<size_t>(y) * w + x) * 3 + c];
  rgb.R = sum[0] / 9;
  rgb.G = sum[1] / 9;
  rgb.B = sum[2] / 9;
  return rgb;
}

// The SDK's raw picture format: Y, then V, then U.
ATL::CComPtr<IUnknown> MakeRawSample() {
  const int w = kSourceWidth, h = kSourceHeight, cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> raw(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
  uint8_t* y = raw.data();
  uint8_t* v = y + w * h;
  uint8_t* u = v + cw * ch;
  dvrsim::DrawTestPicture(0, w, h, {y, w, u, cw, v, cw});
  ATL::CComPtr<IDVRMarvikSampleWriter> writer;
  EXPECT_EQ(CoCreateInstance(CLSID_DVRMarvikMediaSample, nullptr, CLSCTX_ALL,
                             __uuidof(IDVRMarvikSampleWriter), reinterpret_cast<void**>(&writer)),
            S_OK);
  const GUID video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  if (writer) {
    EXPECT_EQ(writer->Assign(&video, DVRMARVIK_FORMAT_RAW_YV12, DVRMARVIK_SAMPLE_KEY, w, h,
                             raw.data(), static_cast<LONG>(raw.size())),
              S_OK);
  }
  return ATL::CComPtr<IUnknown>(writer.p);
}

TEST(Colour, PatchStaysRedFromEveryKindOfSampleToJpegOfEverySize) {
  mmtest::CModuleRun run(kColourWorld, "alpha", 5000, "admin", "admin");
  ASSERT_TRUE(run.WaitForCameras(3));
  ATL::CComPtr<IDVRMarvikSimControl> control = run.Control();
  ASSERT_TRUE(control);

  // The raw camera delivers only raw pictures made here, so that its JPEG
  // comes from a raw sample and never from a conversion.
  ASSERT_EQ(control->MuteCamera(ATL::CComBSTR(L"RAW"), VARIANT_TRUE), S_OK);
  ATL::CComPtr<IUnknown> rawSample = MakeRawSample();
  ASSERT_TRUE(rawSample);
  std::atomic<bool> stop{false};
  std::thread injector([&] {
    while (!stop) {
      control->InjectSample(ATL::CComBSTR(L"RAW"), rawSample);
      Sleep(20);
    }
  });

  const dvrsim::PatchRect patch = dvrsim::PatchOf(kSourceWidth, kSourceHeight);
  const double fx = (patch.x + patch.width / 2.0) / kSourceWidth;
  const double fy = (patch.y + patch.height / 2.0) / kSourceHeight;
  const wchar_t* const cameras[] = {L"{A-01-JPEG}", L"{A-01-MPEG4}", L"{A-01-RAW}"};
  for (const wchar_t* camera : cameras) {
    for (int resolution : {0, 1, 2, 4}) {
      std::vector<unsigned char> body;
      int width = 0, height = 0;
      ASSERT_TRUE(GetLiveFrame(camera, resolution, &body, width, height))
          << camera << " " << resolution;
      CRgb rgb = ColourAt(body, fx, fy);
      EXPECT_GT(rgb.R, 200) << camera << " " << resolution;
      EXPECT_LT(rgb.G, 60) << camera << " " << resolution;
      EXPECT_LT(rgb.B, 60) << camera << " " << resolution;
      // Just left of the patch the picture is grey-ish, not red.
      CRgb outside = ColourAt(body, (patch.x - 4.0) / kSourceWidth, fy);
      EXPECT_LT(outside.R - outside.G, 100) << camera << " " << resolution;
    }
  }
  stop = true;
  injector.join();
}

}  // namespace
