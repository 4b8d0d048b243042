// libavcodec encodes a synthetic YUV picture to JPEG and decodes it back with size
// and colour intact; libswscale converts it to RGB for the colour check.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// These are deleters for the unique_ptr aliases below. The library free functions take a pointer
// to the pointer, so each deleter passes the address of its own parameter copy.
struct CodecCtxFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecCtx = std::unique_ptr<AVCodecContext, CodecCtxFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;

constexpr int kW = 320, kH = 240;
// An orange-ish colour in BT.601 limited range.
constexpr int kY = 150, kU = 60, kV = 190;

// Returns the bytes of one encoded packet. It uses EXPECT rather than ASSERT because ASSERT macros
// can only return from a void function.
std::vector<uint8_t> EncodeFlatPicture() {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  EXPECT_NE(codec, nullptr);
  CodecCtx ctx(avcodec_alloc_context3(codec));
  ctx->width = kW;
  ctx->height = kH;
  ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
  ctx->time_base = {1, 25};
  // With QSCALE set, the encoder uses a fixed quantiser taken from the frame's quality:
  // FF_QP2LAMBDA times 3 means quantiser 3. Quality is copied onto the frame below.
  ctx->flags |= AV_CODEC_FLAG_QSCALE;
  ctx->global_quality = FF_QP2LAMBDA * 3;
  EXPECT_EQ(avcodec_open2(ctx.get(), codec, nullptr), 0);

  Frame f(av_frame_alloc());
  f->format = ctx->pix_fmt;
  f->width = kW;
  f->height = kH;
  EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
  // Rows start linesize bytes apart, which can be more than the width because of buffer alignment.
  // The 4:2:0 chroma planes are half the width and half the height.
  for (int y = 0; y < kH; ++y) memset(f->data[0] + y * f->linesize[0], kY, kW);
  for (int y = 0; y < kH / 2; ++y) {
    memset(f->data[1] + y * f->linesize[1], kU, kW / 2);
    memset(f->data[2] + y * f->linesize[2], kV, kW / 2);
  }
  f->quality = ctx->global_quality;
  EXPECT_EQ(avcodec_send_frame(ctx.get(), f.get()), 0);
  Packet pkt(av_packet_alloc());
  // The test expects the JPEG packet for the single frame at once, with no flush of the encoder.
  EXPECT_EQ(avcodec_receive_packet(ctx.get(), pkt.get()), 0);
  return std::vector<uint8_t>(pkt->data, pkt->data + pkt->size);
}

}  // namespace

TEST(FFmpeg, JpegRoundTripKeepsSizeAndColour) {
  const std::vector<uint8_t> jpeg = EncodeFlatPicture();
  ASSERT_GT(jpeg.size(), 100u);
  // The first two bytes must be the JPEG start-of-image marker.
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);

  const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  ASSERT_NE(dec, nullptr);
  CodecCtx ctx(avcodec_alloc_context3(dec));
  ASSERT_EQ(avcodec_open2(ctx.get(), dec, nullptr), 0);
  Packet pkt(av_packet_alloc());
  // av_new_packet allocates the payload together with the zeroed padding that decoders may read
  // past the end. The JPEG bytes are then copied in.
  ASSERT_EQ(av_new_packet(pkt.get(), static_cast<int>(jpeg.size())), 0);
  memcpy(pkt->data, jpeg.data(), jpeg.size());
  ASSERT_EQ(avcodec_send_packet(ctx.get(), pkt.get()), 0);
  Frame f(av_frame_alloc());
  ASSERT_EQ(avcodec_receive_frame(ctx.get(), f.get()), 0);
  EXPECT_EQ(f->width, kW);
  EXPECT_EQ(f->height, kH);

  // Convert the centre pixel to RGB and compare with the colour the YUV triple stands for.
  SwsContext* sws = sws_getContext(kW, kH, static_cast<AVPixelFormat>(f->format), kW, kH,
                                   AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
  ASSERT_NE(sws, nullptr);
  std::vector<uint8_t> rgb(kW * kH * 3);
  uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {kW * 3, 0, 0, 0};
  // Input and output are the same size, so SWS_POINT only converts the pixel format, into packed
  // RGB24 rows of kW*3 bytes.
  sws_scale(sws, f->data, f->linesize, 0, kH, dst, dstStride);
  sws_freeContext(sws);

  // Full-range (JPEG) YUV to RGB.
  const double y = kY, u = kU - 128.0, v = kV - 128.0;
  // Worked values with y 150, u -68 and v 62: red is 150 + 86.9, giving 236; green is 150 + 23.4 -
  // 44.3, giving 129; blue is 150 - 120.5, giving 29. Each is truncated toward zero.
  const int er = static_cast<int>(y + 1.402 * v);
  const int eg = static_cast<int>(y - 0.344136 * u - 0.714136 * v);
  const int eb = static_cast<int>(y + 1.772 * u);
  // The centre pixel is at row 120, column 160, at three bytes per pixel.
  const uint8_t* px = &rgb[((kH / 2) * kW + kW / 2) * 3];
  EXPECT_NEAR(px[0], er, 8);
  EXPECT_NEAR(px[1], eg, 8);
  EXPECT_NEAR(px[2], eb, 8);
}
