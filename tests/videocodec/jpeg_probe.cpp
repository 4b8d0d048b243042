/*
 * Test helpers for JPEG output. They build YV12 pictures with a centred patch, convert the patch's
 * YUV to expected RGB, and walk the marker segments of a JPEG to read its frame header and Huffman
 * code-length counts. They also decode a JPEG with FFmpeg into an RGB24 picture that can be
 * sampled at fractional positions. WalkSegments checks that the bytes hold exactly one image, and
 * both readers go through it.
 */
#include "tests/videocodec/jpeg_probe.h"

#include "videocodec/ffmpeg_ptr.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace videocodec_test {

using namespace videocodec;

std::vector<std::uint8_t> MakeYv12Picture(int width, int height, Yuv background, Yuv patch) {
  // Chroma planes round up, so an odd width or height still has a chroma sample covering its last
  // column or row.
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  std::vector<std::uint8_t> picture(static_cast<size_t>(width) * height + 2 * cw * ch);
  std::uint8_t* const yPlane = picture.data();
  // YV12 stores Y, then V, then U, so V comes directly after the luma plane.
  std::uint8_t* const vPlane = yPlane + width * height;
  std::uint8_t* const uPlane = vPlane + cw * ch;
  // The patch spans indexes n/4 up to but not including 3n/4; for width 175 that is 43 to 130, and
  // for chroma width 88 it is 22 to 65.
  auto inPatch = [](int i, int n) { return i >= n / 4 && i < n * 3 / 4; };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      yPlane[y * width + x] = inPatch(x, width) && inPatch(y, height) ? patch.y : background.y;
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      const bool p = inPatch(x, cw) && inPatch(y, ch);
      vPlane[y * cw + x] = p ? patch.v : background.v;
      uPlane[y * cw + x] = p ? patch.u : background.u;
    }
  }
  return picture;
}

Rgb ToRgb(Yuv yuv) {
  // Uses the limited-range BT.601 coefficients, with luma offset by 16 and chroma centred on 128;
  // results are clamped to 0 to 255 and rounded.
  const double y = 1.164 * (yuv.y - 16), u = yuv.u - 128.0, v = yuv.v - 128.0;
  auto clamp = [](double c) { return static_cast<int>(std::lround(std::clamp(c, 0.0, 255.0))); };
  return {clamp(y + 1.596 * v), clamp(y - 0.392 * u - 0.813 * v), clamp(y + 2.017 * u)};
}

namespace {

// Calls visit(marker, segment body) for each marker segment before the scan; false when
// the bytes do not hold exactly one well-formed image.
template <class Visit>
bool WalkSegments(const std::vector<std::uint8_t>& jpeg, Visit visit) {
  const size_t n = jpeg.size();
  // The bytes must start with the start-of-image marker and end with the end-of-image marker.
  if (n < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || jpeg[n - 2] != 0xFF || jpeg[n - 1] != 0xD9)
    return false;
  size_t pos = 2;
  bool scan = false;
  while (!scan && pos + 4 <= n && jpeg[pos] == 0xFF) {
    const int marker = jpeg[pos + 1];
    // The length counts its own two bytes, so the body is length minus 2 bytes; a length under 2
    // or one that runs past the end fails.
    const size_t length = jpeg[pos + 2] << 8 | jpeg[pos + 3];
    if (length < 2 || pos + 2 + length > n) return false;
    visit(marker, &jpeg[pos + 4], length - 2);
    scan = marker == 0xDA;  // entropy-coded data follows
    pos += 2 + length;
  }
  if (!scan) return false;
  // In the scan 0xFF is followed by a stuffed 0 or a restart marker; the end-of-image
  // marker must be the last bytes, so nothing (no second image) follows it.
  for (size_t i = pos; i + 2 < n; ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] != 0x00 && (jpeg[i + 1] < 0xD0 || jpeg[i + 1] > 0xD7))
      return false;
  }
  return true;
}

}  // namespace

std::optional<FrameHeader> ReadFrameHeader(const std::vector<std::uint8_t>& jpeg) {
  std::optional<FrameHeader> header;
  const bool ok = WalkSegments(jpeg, [&](int marker, const std::uint8_t* body, size_t size) {
    const bool isFrame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    // Keeps only the first frame header; the body needs precision, height, width and component
    // count, which is 6 bytes.
    if (!isFrame || header || size < 6) return;
    FrameHeader h;
    h.marker = marker;
    h.height = body[1] << 8 | body[2];
    h.width = body[3] << 8 | body[4];
    const int components = body[5];
    // Each component takes 3 bytes (id, sampling, quantiser table); the bound stops at a truncated
    // body.
    for (int c = 0; c < components && 6 + 3 * c + 2 < static_cast<int>(size); ++c)
      h.sampling.push_back(body[6 + 3 * c + 1]);
    header = h;
  });
  // A badly formed file yields nothing, even if its frame header was read.
  if (!ok) return std::nullopt;
  return header;
}

std::vector<std::pair<int, std::vector<int>>> ReadHuffmanCounts(
    const std::vector<std::uint8_t>& jpeg) {
  std::vector<std::pair<int, std::vector<int>>> tables;
  WalkSegments(jpeg, [&](int marker, const std::uint8_t* body, size_t size) {
    if (marker != 0xC4) return;
    size_t pos = 0;
    // One segment may hold several tables, each made of a class-and-id byte, 16 counts and then as
    // many values as the counts add up to.
    while (pos + 17 <= size) {
      std::vector<int> counts(body + pos + 1, body + pos + 17);
      int values = 0;
      for (int c : counts) values += c;
      tables.emplace_back(body[pos], counts);
      pos += 17 + values;
    }
  });
  return tables;
}

Rgb DecodedPicture::At(double fx, double fy) const {
  // Clamping maps a fraction of 1.0 to the last column; for a width of 352, 0.95 gives column 334.
  const int x = std::clamp(static_cast<int>(fx * width), 0, width - 1);
  const int y = std::clamp(static_cast<int>(fy * height), 0, height - 1);
  const std::uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
  return {p[0], p[1], p[2]};
}

std::optional<DecodedPicture> DecodeJpeg(const std::vector<std::uint8_t>& jpeg) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  if (!codec) return std::nullopt;
  CodecContextPtr context(avcodec_alloc_context3(codec));
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!context || !packet || !frame || avcodec_open2(context.get(), codec, nullptr) < 0 ||
      av_new_packet(packet.get(), static_cast<int>(jpeg.size())) < 0)
    return std::nullopt;
  std::memcpy(packet->data, jpeg.data(), jpeg.size());
  // The whole JPEG goes in as one packet, and only the first frame received is used.
  if (avcodec_send_packet(context.get(), packet.get()) < 0 ||
      avcodec_receive_frame(context.get(), frame.get()) < 0)
    return std::nullopt;

  DecodedPicture picture;
  picture.width = frame->width;
  picture.height = frame->height;
  picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
  // The source and target sizes are the same, so only the pixel format changes; point sampling
  // avoids blending neighbouring pixels.
  SwsContextPtr toRgb(sws_getContext(
      frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
      frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr));
  if (!toRgb) return std::nullopt;
  // RGB24 is packed into one plane with 3 bytes per pixel, so the stride is three times the width.
  std::uint8_t* planes[4] = {picture.rgb.data()};
  int strides[4] = {picture.width * 3};
  if (sws_scale(toRgb.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) <= 0)
    return std::nullopt;
  return picture;
}

}  // namespace videocodec_test
