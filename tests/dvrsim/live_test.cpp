// Live samples: their rate, their contents, the converter's raw pictures, mute and inject.

#include <numeric>
#include <sstream>

#include "dvrsim/test_picture.h"
#include "sim_client.h"

namespace simtest {
namespace {

// Fixture for the live tests: SetUp loads live.scn and connects to the demo server, and later
// calls go through server_ for cameras and control_ for counters, mute, inject and the sample log.
class DvrsimLive : public SimTest {
 protected:
  // The base SetUp has to run before MakeRoot. The first recorded event must be id 2, which the
  // registration test maps to OnServerConnected, so every test starts connected. A failed ASSERT
  // here stops the test before its body runs.
  void SetUp() override {
    SimTest::SetUp();
    root_ = MakeRoot(L"live.scn", rec_);
    server_ = Connect(root_.Get(), L"demo@localhost:5000", L"localhost", L"demo", L"demo");
    ASSERT_TRUE(rec_.WaitFor([](const std::vector<Event>& ev) { return !ev.empty(); }));
    ASSERT_EQ(2, rec_.Events()[0].id);
    control_ = root_.As<IDVRMarvikSimControl>(IID_IDVRMarvikSimControl);
  }
  // Releases in the reverse order of SetUp, so the control and server pointers go before the root
  // they came from, and the base TearDown runs last.
  void TearDown() override {
    control_.Reset();
    server_.Reset();
    root_.Reset();
    SimTest::TearDown();
  }
  // Counts every id 5 event (OnMediaSample) for this device since the recorder was last cleared,
  // not just those after the call. Returns false if fewer than n have arrived after 20 seconds.
  bool WaitSamples(const std::wstring& id, size_t n) {
    return rec_.WaitFor(
        [&](const std::vector<Event>& ev) {
          size_t k = 0;
          for (const Event& e : ev) k += e.id == 5 && e.deviceId == id;
          return k >= n;
        },
        std::chrono::seconds(20));
  }
  // Returns only events that carry a sample pointer, in arrival order. The tests that read samples
  // set rec_.keepSamples before recording.
  std::vector<ComPtr<IDVRMarvikMediaSample>> Samples(const std::wstring& id) {
    std::vector<ComPtr<IDVRMarvikMediaSample>> out;
    for (const Event& e : rec_.Events())
      if (e.id == 5 && e.deviceId == id && e.sample) out.push_back(e.sample);
    return out;
  }
  // Plays a camera until n samples have arrived, then stops it.
  void Record(const wchar_t* id, size_t n) {
    // Samples still on their way when StopLive is called may arrive after the wait, so Samples()
    // can hold more than n entries.
    ComPtr<IDVRMarvikDevice> cam = Device(server_.Get(), id);
    ASSERT_EQ(S_OK, cam->StartLive());
    ASSERT_TRUE(WaitSamples(id, n));
    cam->StopLive();
  }
  // Reports failure with EXPECT rather than ASSERT because gtest's ASSERT macros need a function
  // that returns void.
  static ComPtr<IDVRMarvikSampleConverter> NewConverter() {
    ComPtr<IDVRMarvikSampleConverter> c;
    EXPECT_EQ(S_OK,
              CoCreateInstance(CLSID_DVRMarvikSampleConverter, nullptr, 0x17,
                               IID_IDVRMarvikSampleConverter, reinterpret_cast<void**>(c.Put())));
    return c;
  }
  // A fresh sample serves as the converter's output target or as a sample to inject.
  static ComPtr<IDVRMarvikMediaSample> NewSample() {
    ComPtr<IDVRMarvikMediaSample> s;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_DVRMarvikMediaSample, nullptr, 0x17,
                                     IID_IDVRMarvikMediaSample, reinterpret_cast<void**>(s.Put())));
    return s;
  }

  // root_ owns the simulated world and server_ is the connected demo server.
  ComPtr<IDVRMarvikRoot> root_;
  ComPtr<IDVRMarvikServer> server_;
  ComPtr<IDVRMarvikSimControl> control_;
};

TEST_F(DvrsimLive, StartLiveDeliversAtAboutTheFrameRateUntilStopLive) {
  ComPtr<IDVRMarvikDevice> cam = Device(server_.Get(), L"MJ");
  // The second call still returns S_OK. The counters below expect two starts but only one stop, so
  // both calls are counted while a single stream runs.
  ASSERT_EQ(S_OK, cam->StartLive());
  ASSERT_EQ(S_OK, cam->StartLive());  // already live: no second stream
  ASSERT_TRUE(WaitSamples(L"MJ", 3));
  // Measures a one-second window that begins once the stream is flowing, after at least three
  // samples.
  const size_t before = rec_.Count(5, L"MJ");
  Sleep(1000);
  const size_t perSecond = rec_.Count(5, L"MJ") - before;
  EXPECT_GE(perSecond, 15u);  // 25 fps, with room for a busy machine
  EXPECT_LE(perSecond, 40u);

  ASSERT_EQ(S_OK, cam->StopLive());
  // The 100 ms pause lets a sample already on its way land. After that the count must stay flat
  // for 300 ms.
  Sleep(100);
  const size_t stopped = rec_.Count(5, L"MJ");
  Sleep(300);
  EXPECT_EQ(stopped, rec_.Count(5, L"MJ"));

  BSTR id = SysAllocString(L"MJ");
  LONG starts = 0, stops = 0, delivered = 0;
  ASSERT_EQ(S_OK, control_->GetCounters(id, &starts, &stops, &delivered));
  SysFreeString(id);
  EXPECT_EQ(2, starts);
  EXPECT_EQ(1, stops);
  // The simulator's delivered counter must match the number of events the sink actually received
  // up to the stop.
  EXPECT_EQ(static_cast<LONG>(stopped), delivered);
}

// Each camera goes through converter, size and colour checks. ODD has odd dimensions, which
// exercises the rounded-up chroma planes.
TEST_F(DvrsimLive, ConvertedPicturesAreYv12WithTheRedPatch) {
  rec_.keepSamples = true;
  const struct {
    const wchar_t* id;
    LONG format;
    int width, height;
  } cams[] = {
      {L"MJ", DVRMARVIK_FORMAT_MJPEG, 176, 144},
      {L"M4", DVRMARVIK_FORMAT_MPEG4, 352, 288},
      {L"ODD", DVRMARVIK_FORMAT_MJPEG, 175, 143},
  };
  for (const auto& c : cams) {
    SCOPED_TRACE(c.id);
    // rec_ is not cleared between cameras, and Samples() filters by id.
    ASSERT_NO_FATAL_FAILURE(Record(c.id, 12));
    ComPtr<IDVRMarvikSampleConverter> converter = NewConverter();
    ComPtr<IDVRMarvikMediaSample> out = NewSample();
    auto samples = Samples(c.id);
    LONG flags = 0, format = 0;
    samples[0]->GetFlags(&flags);
    EXPECT_EQ(DVRMARVIK_SAMPLE_KEY, flags & DVRMARVIK_SAMPLE_KEY);
    // All 12 samples go in order into one converter and one output, so predicted samples decode
    // against the earlier ones. out ends up holding the picture of the 12th sample.
    for (size_t i = 0; i < 12; ++i) {
      samples[i]->GetFormat(&format);
      ASSERT_EQ(c.format, format);
      ASSERT_EQ(S_OK, converter->Convert(DVRMARVIK_FORMAT_RAW_YV12, samples[i].Get(), out.Get()))
          << "sample " << i;
    }

    ASSERT_EQ(S_OK, out->GetFormat(&format));
    EXPECT_EQ(DVRMARVIK_FORMAT_RAW_YV12, format);
    auto pic = out.As<IDVRMarvikRawPicture>(IID_IDVRMarvikRawPicture);
    ASSERT_TRUE(pic);
    LONG w = 0, h = 0;
    pic->GetWidth(&w);
    pic->GetHeight(&h);
    EXPECT_EQ(c.width, w);
    EXPECT_EQ(c.height, h);
    BYTE* data = nullptr;
    LONG size = 0;
    ASSERT_EQ(S_OK, out->GetData(&data, &size));
    // Chroma planes are half size, rounded up. For 175x143: cw=88, ch=72, size = 25025 + 2*6336 =
    // 37697.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    ASSERT_EQ(w * h + 2 * cw * ch, size);

    // The patch's inner part, away from the edges that compression blurs.
    const dvrsim::PatchRect r = dvrsim::PatchOf(w, h);
    // YV12 stores V before U, so V starts right after Y at w*h and U follows one chroma plane
    // later.
    const BYTE* planes[3] = {data, data + w * h + cw * ch, data + w * h};  // Y, U, V
    const int strides[3] = {w, cw, cw};
    const int expected[3] = {dvrsim::kPatchY, dvrsim::kPatchU, dvrsim::kPatchV};
    for (int p = 0; p < 3; ++p) {
      // Chroma coordinates are halved, so the 4-pixel margin shrinks to about 2 in those planes.
      const int s = p ? 2 : 1;
      long sum = 0, n = 0;
      for (int y = (r.y + 4) / s; y < (r.y + r.height - 4) / s; ++y)
        for (int x = (r.x + 4) / s; x < (r.x + r.width - 4) / s; ++x, ++n)
          sum += planes[p][y * strides[p] + x];
      // Guards the division below if the patch is too small for the margins.
      ASSERT_GT(n, 0);
      // sum / n is an integer average, compared with the patch colour within 8 levels. "YUV"[p]
      // prints the plane letter.
      EXPECT_NEAR(expected[p], sum / n, 8) << "plane "
                                           << "YUV"[p];
    }
  }
}

TEST_F(DvrsimLive, PredictedSampleBeforeAnyKeySampleIsRefused) {
  rec_.keepSamples = true;
  // The second M4 sample is a predicted one, with flags 0, as checked below.
  ASSERT_NO_FATAL_FAILURE(Record(L"M4", 2));
  ComPtr<IDVRMarvikSampleConverter> converter = NewConverter();
  ComPtr<IDVRMarvikMediaSample> out = NewSample();
  LONG flags = -1;
  Samples(L"M4")[1]->GetFlags(&flags);
  ASSERT_EQ(0, flags);
  // A new converter has no key sample yet, so it refuses a predicted sample.
  EXPECT_EQ(DVRMARVIK_E_NEED_KEY_SAMPLE,
            converter->Convert(DVRMARVIK_FORMAT_RAW_YV12, Samples(L"M4")[1].Get(), out.Get()));
  // An output format other than RAW_YV12, here 1, is refused with E_INVALIDARG.
  EXPECT_EQ(E_INVALIDARG, converter->Convert(1, Samples(L"M4")[0].Get(), out.Get()));
}

// MIX delivers PCM audio, raw YV12 video and compressed video in one stream. Audio cannot be
// converted, while raw video passes through the converter with S_OK.
TEST_F(DvrsimLive, RawAndAudioSamplesAreMixedIn) {
  rec_.keepSamples = true;
  ASSERT_NO_FATAL_FAILURE(Record(L"MIX", 8));
  ComPtr<IDVRMarvikSampleConverter> converter = NewConverter();
  ComPtr<IDVRMarvikMediaSample> out = NewSample();
  int raw = 0, audio = 0;
  for (const auto& s : Samples(L"MIX")) {
    GUID major;
    LONG format = 0;
    s->GetMediaType(&major);
    s->GetFormat(&format);
    if (major == MEDIATYPE_Audio) {
      ++audio;
      EXPECT_EQ(DVRMARVIK_FORMAT_PCM, format);
      EXPECT_EQ(E_INVALIDARG, converter->Convert(DVRMARVIK_FORMAT_RAW_YV12, s.Get(), out.Get()));
      continue;
    }
    EXPECT_EQ(MEDIATYPE_Video, major);
    raw += format == DVRMARVIK_FORMAT_RAW_YV12;
    EXPECT_EQ(S_OK, converter->Convert(DVRMARVIK_FORMAT_RAW_YV12, s.Get(), out.Get()));
  }
  EXPECT_GE(raw, 2);
  EXPECT_GE(audio, 2);
}

// The sample log is what tests compare served pictures with: one line per
// delivered sample, in delivery order, stamped before its event fires.
TEST_F(DvrsimLive, SampleLogListsEachDeliveryInOrderBetweenStartAndStop) {
  rec_.keepSamples = true;
  ASSERT_NO_FATAL_FAILURE(Record(L"MIX", 12));
  BSTR id = SysAllocString(L"MIX");
  std::vector<std::string> kinds;
  std::vector<long long> ticks;
  std::string first;
  // A sample on its way when StopLive came may still be logged and fired.
  ASSERT_TRUE(rec_.WaitFor([&](const std::vector<Event>& events) {
    BSTR text = nullptr;
    if (control_->GetSampleLog(id, &text) != S_OK) return false;
    std::wstring wide = Str(text);
    // Narrows each wide character to char, which assumes the log is ASCII.
    std::istringstream lines(std::string(wide.begin(), wide.end()));
    kinds.clear();
    ticks.clear();
    std::string line;
    for (int n = 0; std::getline(lines, line); ++n) {
      std::istringstream fields(line);
      long long t = 0;
      std::string what;
      fields >> t >> what;
      if (n == 0) first = what;
      // The start and stop markers have no event, so they are left out of the one-to-one match
      // with delivered samples.
      if (what == "start" || what == "stop") continue;
      kinds.push_back(what);
      ticks.push_back(t);
    }
    size_t delivered = 0;
    for (const Event& e : events) delivered += e.id == 5 && e.deviceId == L"MIX";
    // Succeeds once every delivered sample has a log line.
    return kinds.size() == delivered;
  }));
  SysFreeString(id);
  EXPECT_EQ("start", first);
  std::vector<ComPtr<IDVRMarvikMediaSample>> samples = Samples(L"MIX");
  ASSERT_EQ(kinds.size(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    GUID major;
    LONG format = 0;
    samples[i]->GetMediaType(&major);
    samples[i]->GetFormat(&format);
    // Classifies each delivered sample the way the log names it: audio by media type, raw by
    // format, and any other video as video.
    const char* expected = major == MEDIATYPE_Audio              ? "audio"
                           : format == DVRMARVIK_FORMAT_RAW_YV12 ? "raw"
                                                                 : "video";
    EXPECT_EQ(expected, kinds[i]) << i;
    if (i > 0) {
      // Ticks may repeat but never go backwards.
      EXPECT_GE(ticks[i], ticks[i - 1]) << i;
    }
  }
}

TEST_F(DvrsimLive, MutedCameraStaysQuietAndInjectedSamplesArrive) {
  ComPtr<IDVRMarvikDevice> cam = Device(server_.Get(), L"MJ");
  BSTR id = SysAllocString(L"MJ");
  // Muting before StartLive means the stream runs without delivering anything for 300 ms.
  ASSERT_EQ(S_OK, control_->MuteCamera(id, VARIANT_TRUE));
  ASSERT_EQ(S_OK, cam->StartLive());
  Sleep(300);
  EXPECT_EQ(0u, rec_.Count(5, L"MJ"));
  // Unmuting resumes delivery without another StartLive.
  ASSERT_EQ(S_OK, control_->MuteCamera(id, VARIANT_FALSE));
  ASSERT_TRUE(WaitSamples(L"MJ", 2));
  cam->StopLive();

  rec_.keepSamples = true;
  // Clears the recorder so that the injected sample is the first MJ event.
  rec_.Clear();
  ComPtr<IDVRMarvikMediaSample> injected = NewSample();
  auto writer = injected.As<IDVRMarvikSampleWriter>(IID_IDVRMarvikSampleWriter);
  // Every byte is 128. 176*144*3/2 = 38016, which is the YV12 size w*h + 2*cw*ch for even
  // dimensions.
  std::vector<BYTE> bytes(176 * 144 * 3 / 2, 128);
  ASSERT_EQ(S_OK, writer->Assign(&MEDIATYPE_Video, DVRMARVIK_FORMAT_RAW_YV12, DVRMARVIK_SAMPLE_KEY,
                                 176, 144, bytes.data(), static_cast<LONG>(bytes.size())));
  // Injection delivers even though the camera was stopped above.
  ASSERT_EQ(S_OK, control_->InjectSample(id, injected.Get()));
  ASSERT_TRUE(WaitSamples(L"MJ", 1));
  // The sink receives the very object that was injected, compared by pointer.
  EXPECT_EQ(injected.Get(), Samples(L"MJ")[0].Get());
  BSTR none = SysAllocString(L"NOPE");
  // An unknown device id is rejected with DVRMARVIK_E_NO_DEVICE.
  EXPECT_EQ(DVRMARVIK_E_NO_DEVICE, control_->InjectSample(none, injected.Get()));
  SysFreeString(none);
  SysFreeString(id);
}

}  // namespace
}  // namespace simtest
