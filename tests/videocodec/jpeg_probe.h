#pragma once
// Test helpers: synthetic YV12 pictures, and what a JPEG holds (frame header, Huffman
// tables, decoded colours).
#include <cstdint>
#include <optional>
#include <vector>

namespace videocodec_test {

struct Yuv {
  std::uint8_t y, u, v;  // limited range, BT.601
};
struct Rgb {
  int r, g, b;
};

// W x H planar YV12 (Y, then V, then U; chroma (W+1)/2 x (H+1)/2) filled with the
// background, with a patch over the middle half in each direction.
std::vector<std::uint8_t> MakeYv12Picture(int width, int height, Yuv background, Yuv patch);

// The colour a limited-range YUV triple stands for.
Rgb ToRgb(Yuv yuv);

struct FrameHeader {
  int marker = 0;  // 0xC0 for baseline
  int width = 0;
  int height = 0;
  std::vector<int> sampling;  // per component, horizontal factor * 16 + vertical
};

// The first start-of-frame segment of a single JPEG image that starts with SOI and ends
// with EOI; nothing when the bytes are not such an image.
std::optional<FrameHeader> ReadFrameHeader(const std::vector<std::uint8_t>& jpeg);

// The 16 code-length counts of each Huffman table, keyed by class * 16 + id.
std::vector<std::pair<int, std::vector<int>>> ReadHuffmanCounts(
    const std::vector<std::uint8_t>& jpeg);

struct DecodedPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // RGB24, rows of width * 3
  // The pixel at a fraction of the width and height.
  Rgb At(double fx, double fy) const;
};

std::optional<DecodedPicture> DecodeJpeg(const std::vector<std::uint8_t>& jpeg);

}  // namespace videocodec_test
