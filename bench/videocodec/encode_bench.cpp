// Per-picture cost of CFfmpegVideoEncoder::Encode for every size index, from camera-like
// sources. Portable: the same file is built for Windows and natively.
//
// Output: one line per case, "source<TAB>size<TAB>ms per picture<TAB>JPEG bytes".
#include "videocodec/ffmpeg_video_encoder.h"
#include "videocodec/resolution.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// These are the printed names of size indices 0 to 4, used only in output and error text.
const char* const kSizeNames[] = {"QCIF", "CIF", "4CIF", "FULLHD", "ORIGINAL"};

// A textured scene that moves from picture to picture: gradients, fine noise (JPEG pays
// for detail) and a flat colour patch, in YV12.
std::vector<std::uint8_t> MakeScene(int width, int height, int frame) {
  // Each chroma plane is half the size in each dimension, rounded up. For 704x576 that is 352x288,
  // so the buffer holds 405504 + 2·101376 = 608256 bytes.
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  std::vector<std::uint8_t> picture(static_cast<size_t>(width) * height + 2 * cw * ch);
  // The noise seed depends on frame, so the eight scenes differ, yet every run produces the same
  // pictures.
  std::uint32_t noise = 12345u + static_cast<std::uint32_t>(frame) * 7919u;
  std::uint8_t* yPlane = picture.data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      // shade stays within 16..215, and (noise >> 28) − 8 adds −8..7, so luma ranges over 8..222.
      // The patch is a constant 81.
      const int shade = ((x + frame * 4) * 3 + y * 2) % 200 + 16;
      const bool patch = x > width / 3 && x < width / 2 && y > height / 3 && y < height / 2;
      yPlane[y * width + x] = static_cast<std::uint8_t>(patch ? 81 : shade + (noise >> 28) - 8);
    }
  }
  // The V plane comes before U, as YV12 stores them.
  std::uint8_t* vPlane = yPlane + width * height;
  std::uint8_t* uPlane = vPlane + cw * ch;
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      // Chroma ranges over 96..159 and shifts with frame, so colour also changes between pictures.
      vPlane[y * cw + x] = static_cast<std::uint8_t>(96 + (x + frame) % 64);
      uPlane[y * cw + x] = static_cast<std::uint8_t>(96 + (y + frame) % 64);
    }
  }
  return picture;
}

struct Result {
  double msPerPicture;
  double bytes;
};

Result Measure(int width, int height, int index, double seconds) {
  std::vector<std::vector<std::uint8_t>> scenes;
  // Cycling through eight different scenes keeps the encoder from receiving the same picture every
  // time.
  for (int frame = 0; frame < 8; ++frame) scenes.push_back(MakeScene(width, height, frame));

  // The size index selects the target size, and the encoder is set up to turn source-sized
  // pictures into that size.
  const auto target = videocodec::GetResolutionSize(index);
  videocodec::CFfmpegVideoEncoder encoder;
  encoder.Init(width, height, target.first, target.second);
  if (!encoder.IsInitialized()) {
    std::fprintf(stderr, "encoder did not initialise for %dx%d at %s\n", width, height,
                 kSizeNames[index]);
    std::exit(1);
  }
  // The warm-up encodes are not part of the timed loop.
  for (const auto& scene : scenes) encoder.Encode(scene);  // warm-up: scaler, buffers

  long pictures = 0;
  double bytes = 0;
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  do {
    if (!encoder.Encode(scenes[pictures % scenes.size()])) {
      std::fprintf(stderr, "encoding failed for %dx%d at %s\n", width, height, kSizeNames[index]);
      std::exit(1);
    }
    bytes += static_cast<double>(encoder.GetOutput().size());
    ++pictures;
  } while (pictures < 10 || Clock::now() < until);
  const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // Both figures are means per picture. elapsed also includes the final clock check.
  return {elapsed / static_cast<double>(pictures), bytes / static_cast<double>(pictures)};
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 1.0;
  // Only "--seconds N" given as the first two arguments changes the run length from 1 s.
  if (argc > 2 && std::strcmp(argv[1], "--seconds") == 0) seconds = std::atof(argv[2]);
  const struct { int width, height; } sources[] = {{704, 576}, {1920, 1080}};
  for (const auto& source : sources) {
    for (int index = 0; index <= 4; ++index) {
      const Result r = Measure(source.width, source.height, index, seconds);
      std::printf("%dx%d\t%s\t%.3f\t%.0f\n", source.width, source.height, kSizeNames[index],
                  r.msPerPicture, r.bytes);
      std::fflush(stdout);
    }
  }
  return 0;
}
