/*
 * Checks an FFmpeg-based encoder that scales YV12 pictures and turns each into one JPEG. Every
 * test builds a picture with a coloured patch over the middle half using the probe helpers,
 * encodes it and reads back the frame header, the Huffman tables or the decoded colours. The tests
 * cover the output size for each resolution index, the 4:2:2 sampling, refusal of bad sizes and
 * buffers, reuse of one encoder across pictures and sizes, and encoders running side by side on
 * threads.
 */
#include "videocodec/ffmpeg_video_encoder.h"
#include "videocodec/resolution.h"
#include "tests/videocodec/jpeg_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace videocodec;
using namespace videocodec_test;

namespace {

// Background and patch colours as Yuv values; ToRgb gives the RGB that decoded samples are
// compared against.
constexpr Yuv kGrey{126, 128, 128};
constexpr Yuv kRed{81, 90, 240};
constexpr Yuv kGreen{145, 54, 34};
constexpr Yuv kBlue{41, 240, 110};

struct Size {
  int width, height;
};
// The odd 175 x 143 source gives chroma planes whose sizes are rounded up, at 88 x 72.
const Size kSources[] = {{704, 576}, {1920, 1080}, {175, 143}};

// JPEG at quantiser 3, scaling and chroma subsampling: a few levels off at most.
constexpr int kTolerance = 20;

std::string Describe(Size source, int index) {
  return std::to_string(source.width) + "x" + std::to_string(source.height) + " at index " +
         std::to_string(index);
}

// GetResolutionSize returning a zero width means keep the source size, so the expected output is
// the source itself.
Size ExpectedSize(Size source, int index) {
  const auto target = GetResolutionSize(index);
  return target.first ? Size{target.first, target.second} : source;
}

// The position is a fraction of the decoded picture's size, so one check works for every output
// size.
void ExpectColour(const DecodedPicture& picture, double fx, double fy, Rgb expected,
                  const std::string& where) {
  const Rgb got = picture.At(fx, fy);
  EXPECT_NEAR(got.r, expected.r, kTolerance) << where << " at " << fx << "," << fy;
  EXPECT_NEAR(got.g, expected.g, kTolerance) << where << " at " << fx << "," << fy;
  EXPECT_NEAR(got.b, expected.b, kTolerance) << where << " at " << fx << "," << fy;
}

// The patch covers the middle half; look well inside it near its corners and centre,
// and near the picture's corners for the background.
void ExpectPatch(const std::vector<std::uint8_t>& jpeg, Yuv patch, const std::string& where) {
  const auto picture = DecodeJpeg(jpeg);
  ASSERT_TRUE(picture) << where;
  // Fractions 0.3 to 0.7 stay inside the patch, which covers 0.25 to 0.75, even after scaling
  // blurs its edges.
  for (double fx : {0.3, 0.5, 0.7})
    for (double fy : {0.3, 0.5, 0.7}) ExpectColour(*picture, fx, fy, ToRgb(patch), where);
  for (double fx : {0.05, 0.95})
    for (double fy : {0.05, 0.95}) ExpectColour(*picture, fx, fy, ToRgb(kGrey), where);
}

}  // namespace

TEST(FfmpegVideoEncoder, OutputIsOneBaselineJpegOfTheIndexSize) {
  for (const Size source : kSources) {
    const auto picture = MakeYv12Picture(source.width, source.height, kGrey, kRed);
    // Covers every resolution index from 0 to 4; a new encoder is set up for each.
    for (int index = 0; index <= 4; ++index) {
      const std::string where = Describe(source, index);
      const auto target = GetResolutionSize(index);
      CFfmpegVideoEncoder encoder;
      encoder.Init(source.width, source.height, target.first, target.second);
      ASSERT_TRUE(encoder.IsInitialized()) << where;
      ASSERT_TRUE(encoder.Encode(picture)) << where;

      const auto header = ReadFrameHeader(encoder.GetOutput());
      ASSERT_TRUE(header) << where;
      // 0xC0 is the baseline sequential frame marker, so a progressive or extended frame fails
      // here.
      EXPECT_EQ(header->marker, 0xC0) << where;
      const Size expected = ExpectedSize(source, index);
      EXPECT_EQ(header->width, expected.width) << where;
      EXPECT_EQ(header->height, expected.height) << where;
      // 4:2:2: luma has twice the chroma's horizontal factor and the same vertical one.
      ASSERT_EQ(header->sampling.size(), 3u) << where;
      for (int chroma : {header->sampling[1], header->sampling[2]}) {
        // The high nibble is the horizontal factor and the low one the vertical, so luma 0x21 with
        // chroma 0x11 passes: 2 equals 2 times 1, and 1 equals 1.
        EXPECT_EQ(header->sampling[0] >> 4, 2 * (chroma >> 4)) << where;
        EXPECT_EQ(header->sampling[0] & 15, chroma & 15) << where;
      }
    }
  }
}

TEST(FfmpegVideoEncoder, UsesTheStandardHuffmanTables) {
  CFfmpegVideoEncoder encoder;
  encoder.Init(704, 576, 352, 288);
  ASSERT_TRUE(encoder.Encode(MakeYv12Picture(704, 576, kGrey, kBlue)));
  // Code-length counts of the four tables of the JPEG standard's Annex K.
  const std::vector<std::pair<int, std::vector<int>>> standard = {
      {0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
      {0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}},
      {0x10, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D}},
      {0x11, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}},
  };
  // Each pair is a table's class-and-id byte with its 16 code-length counts; sorting puts DC
  // before AC and luma before chroma, matching the order written above.
  auto tables = ReadHuffmanCounts(encoder.GetOutput());
  std::sort(tables.begin(), tables.end());
  EXPECT_EQ(tables, standard);
}

TEST(FfmpegVideoEncoder, ColourPatchKeepsItsColourThroughScalingAndCompression) {
  const struct {
    Size source;
    int index;
  } cases[] = {
      {{704, 576}, 4},   {{704, 576}, 0}, {{1920, 1080}, 3},
      {{1920, 1080}, 1}, {{175, 143}, 4}, {{175, 143}, 2},
  };
  // One encoder serves all three colours of a case, so a later picture must not show an earlier
  // patch.
  for (const auto& c : cases) {
    const auto target = GetResolutionSize(c.index);
    CFfmpegVideoEncoder encoder;
    encoder.Init(c.source.width, c.source.height, target.first, target.second);
    for (const Yuv colour : {kRed, kGreen, kBlue}) {
      ASSERT_TRUE(encoder.Encode(MakeYv12Picture(c.source.width, c.source.height, kGrey, colour)));
      ExpectPatch(encoder.GetOutput(), colour, Describe(c.source, c.index));
    }
  }
}

TEST(FfmpegVideoEncoder, RefusesBadSizesAndPictures) {
  const std::vector<std::uint8_t> marker = {1, 2, 3};

  CFfmpegVideoEncoder fresh;
  EXPECT_FALSE(fresh.IsInitialized());
  // Without Init the encoder must refuse, not encode with defaults.
  EXPECT_FALSE(fresh.Encode(MakeYv12Picture(176, 144, kGrey, kRed)));

  const struct {
    int sw, sh, tw, th;
  } badSizes[] = {
      {0, 0, 0, 0},
      {0, 576, 176, 144},
      {704, 0, 176, 144},
      {-704, 576, 176, 144},
      {704, 576, -176, -144},
      {-2, -2, 0, 0},
      {100000, 100000, 176, 144},
      {704, 576, 100000, 100000},
  };
  // Zero, negative and very large widths or heights, on either the source or the target, must each
  // leave the encoder uninitialised, refusing input and with empty output.
  for (const auto& s : badSizes) {
    CFfmpegVideoEncoder encoder;
    encoder.Init(s.sw, s.sh, s.tw, s.th);
    EXPECT_FALSE(encoder.IsInitialized()) << s.sw << "x" << s.sh << " to " << s.tw << "x" << s.th;
    EXPECT_FALSE(encoder.Encode(MakeYv12Picture(176, 144, kGrey, kRed)));
    EXPECT_FALSE(encoder.Encode(nullptr, 0));
    EXPECT_TRUE(encoder.GetOutput().empty());
  }

  // 175 x 143: 25025 luma bytes and two chroma planes of 88 x 72.
  CFfmpegVideoEncoder encoder;
  encoder.Init(175, 143, 176, 144);
  ASSERT_TRUE(encoder.IsInitialized());
  const auto good = MakeYv12Picture(175, 143, kGrey, kGreen);
  // 175 x 143 gives 25025 luma bytes, and two planes of 88 x 72 give 12672 more, for 37697 in all.
  ASSERT_EQ(good.size(), 175u * 143 + 2 * 88 * 72);
  ASSERT_TRUE(encoder.Encode(good));
  const std::vector<std::uint8_t> shortByOne(good.begin(), good.end() - 1);
  std::vector<std::uint8_t> longByOne = good;
  longByOne.push_back(0);
  // A null pointer with the right size is refused, and it also clears the output of the good
  // picture encoded just before.
  EXPECT_FALSE(encoder.Encode(nullptr, good.size()));
  EXPECT_TRUE(encoder.GetOutput().empty()) << "a refused picture leaves no stale image";
  EXPECT_FALSE(encoder.Encode(std::vector<std::uint8_t>()));
  EXPECT_FALSE(encoder.Encode(shortByOne));
  EXPECT_FALSE(encoder.Encode(longByOne));
  // A width one larger changes the expected size, 176 x 143 plus two planes of 88 x 72 being 37840
  // bytes, so the buffer no longer matches.
  EXPECT_FALSE(encoder.Encode(MakeYv12Picture(176, 143, kGrey, kGreen)));
  // A real buffer with a wrong length is refused just as a null one is.
  EXPECT_FALSE(encoder.Encode(good.data(), 1));
  // The refusals left the encoder able to encode.
  ASSERT_TRUE(encoder.Encode(good));
  ExpectPatch(encoder.GetOutput(), kGreen, "after refusals");
}

TEST(FfmpegVideoEncoder, OneEncoderServesManyPicturesAndIsSetUpAgainForOtherSizes) {
  CFfmpegVideoEncoder encoder;
  CVideoEncoder& base = encoder;  // the form with the two settings, as callers see it
  // Uses the six-argument Init of the base class; the two leading values are passed as they stand.
  base.Init(1, 4, 704, 576, 352, 288);
  ASSERT_TRUE(base.IsInitialized());

  std::vector<std::uint8_t> previous;
  for (const Yuv colour : {kRed, kGreen, kBlue, kRed}) {
    ASSERT_TRUE(base.Encode(MakeYv12Picture(704, 576, kGrey, colour)));
    ExpectPatch(base.GetOutput(), colour, "704x576 to CIF, picture after picture");
    // Each output must differ from the previous one, so a stale image cannot pass, even when the
    // colour comes round again.
    EXPECT_NE(base.GetOutput(), previous);
    previous = base.GetOutput();
  }

  const struct {
    Size source;
    int index;
    Yuv colour;
  } steps[] = {
      {{1920, 1080}, 4, kBlue},
      {{175, 143}, 0, kRed},
      {{704, 576}, 3, kGreen},
      {{704, 576}, 2, kRed},
  };
  for (const auto& step : steps) {
    const auto target = GetResolutionSize(step.index);
    base.Init(step.source.width, step.source.height, target.first, target.second);
    ASSERT_TRUE(base.IsInitialized());
    // The expected size rounds both chroma dimensions up; for 175 x 143 that is 25025 plus 2 times
    // 88 times 72, or 37697.
    EXPECT_EQ(
        encoder.GetSourcePictureSize(),
        static_cast<size_t>(step.source.width * step.source.height +
                            2 * ((step.source.width + 1) / 2) * ((step.source.height + 1) / 2)));
    // A picture of the previous size is refused rather than read as the new one.
    const Size other = step.source.width == 704 ? Size{175, 143} : Size{704, 576};
    EXPECT_FALSE(base.Encode(MakeYv12Picture(other.width, other.height, kGrey, step.colour)));
    ASSERT_TRUE(
        base.Encode(MakeYv12Picture(step.source.width, step.source.height, kGrey, step.colour)));
    const auto header = ReadFrameHeader(base.GetOutput());
    ASSERT_TRUE(header);
    const Size expected = ExpectedSize(step.source, step.index);
    EXPECT_EQ(header->width, expected.width);
    EXPECT_EQ(header->height, expected.height);
    ExpectPatch(base.GetOutput(), step.colour, Describe(step.source, step.index));
  }

  // A failed set-up leaves an encoder that refuses everything.
  base.Init(0, 0, 0, 0);
  EXPECT_FALSE(base.IsInitialized());
  EXPECT_FALSE(base.Encode(MakeYv12Picture(704, 576, kGrey, kRed)));
}

// The four threads use the sources in turn, with thread 3 using 704 x 576 again, and every colour
// differs from that of the thread started before it.
TEST(FfmpegVideoEncoder, EncodersOfDifferentCamerasWorkSideBySide) {
  // Each thread stands for a camera: it makes, uses and drops its own encoders while the
  // others do the same; only the library's process-wide state is shared.
  const Yuv colours[] = {kRed, kGreen, kBlue, kRed};
  std::vector<std::string> failures(4);
  std::vector<std::thread> cameras;
  for (int t = 0; t < 4; ++t) {
    cameras.emplace_back([t, &colours, &failures] {
      const Size source = kSources[t % 3];
      const auto picture = MakeYv12Picture(source.width, source.height, kGrey, colours[t]);
      // Stops after the first failure, so each thread records only one description.
      for (int round = 0; round < 3 && failures[t].empty(); ++round) {
        // Shifting the index by thread and round gives the threads different target sizes at the
        // same time.
        const int index = (t + round) % 5;
        const auto target = GetResolutionSize(index);
        CFfmpegVideoEncoder encoder;
        encoder.Init(source.width, source.height, target.first, target.second);
        for (int i = 0; i < 2 && failures[t].empty(); ++i) {
          const auto header =
              encoder.Encode(picture) ? ReadFrameHeader(encoder.GetOutput()) : std::nullopt;
          const Size expected = ExpectedSize(source, index);
          const auto decoded = DecodeJpeg(encoder.GetOutput());
          // The -1000 red value makes the colour check fail when decoding did.
          const Rgb centre = decoded ? decoded->At(0.5, 0.5) : Rgb{-1000, 0, 0};
          const Rgb wanted = ToRgb(colours[t]);
          if (!header || header->width != expected.width || header->height != expected.height ||
              std::abs(centre.r - wanted.r) > kTolerance ||
              std::abs(centre.g - wanted.g) > kTolerance ||
              std::abs(centre.b - wanted.b) > kTolerance)
            failures[t] = Describe(source, index);
        }
      }
    });
  }
  for (auto& camera : cameras) camera.join();
  // An empty string means the thread met no failure; otherwise it names the source and index that
  // failed.
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
}
