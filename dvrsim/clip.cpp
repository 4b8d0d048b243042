/*
 * Encodes a short synthetic clip for each camera kind with libavcodec, plus one raw YV12 picture,
 * and caches it for the life of the process. GetClip finds or creates a cache entry under a global
 * mutex, then encodes under that entry's own mutex, so callers asking for the same kind share one
 * encoding.
 */
#include "dvrsim/clip.h"

#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "dvrsim/test_picture.h"

namespace dvrsim {
namespace {

struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

constexpr int kClipFrames = 50;

void Check(int rc, const char* what) {
  if (rc < 0) throw std::runtime_error(what);
}

std::shared_ptr<Clip> Encode(const CameraDef& cam) {
  const bool mpeg4 = cam.codec == Codec::Mpeg4;
  const AVCodec* codec = avcodec_find_encoder(mpeg4 ? AV_CODEC_ID_MPEG4 : AV_CODEC_ID_MJPEG);
  if (!codec) throw std::runtime_error("encoder missing");
  std::unique_ptr<AVCodecContext, CodecContextFree> ctx(avcodec_alloc_context3(codec));
  if (!ctx) throw std::bad_alloc();
  ctx->width = cam.width;
  ctx->height = cam.height;
  ctx->time_base = AVRational{1, cam.fps};
  ctx->framerate = AVRational{cam.fps, 1};
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->color_range = AVCOL_RANGE_MPEG;
  // MJPEG has only intra frames; MPEG-4 puts a key frame every keyInterval frames and has no
  // B-frames, so each frame comes back as one packet straight away.
  ctx->gop_size = mpeg4 ? cam.keyInterval : 1;
  ctx->max_b_frames = 0;
  // With QSCALE, the quality field set on each frame below fixes the quantizer, 4 here, instead of
  // a bit rate.
  ctx->flags |= AV_CODEC_FLAG_QSCALE;
  ctx->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;  // MJPEG from limited-range 4:2:0
  ctx->thread_count = 1;
  Check(avcodec_open2(ctx.get(), codec, nullptr), "encoder open");

  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!frame || !packet) throw std::bad_alloc();
  frame->format = ctx->pix_fmt;
  frame->width = cam.width;
  frame->height = cam.height;
  Check(av_frame_get_buffer(frame.get(), 0), "frame buffer");

  auto clip = std::make_shared<Clip>();
  clip->width = cam.width;
  clip->height = cam.height;
  clip->codec = cam.codec;
  int count = kClipFrames;
  // MPEG-4 clips are rounded up to whole groups of pictures; keyInterval 12 gives (50 + 11) / 12 *
  // 12 = 60 frames.
  if (mpeg4) count = (count + cam.keyInterval - 1) / cam.keyInterval * cam.keyInterval;
  for (int i = 0; i < count; ++i) {
    Check(av_frame_make_writable(frame.get()), "frame writable");
    DrawTestPicture(i, cam.width, cam.height,
                    {frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                     frame->data[2], frame->linesize[2]});
    frame->pts = i;
    frame->quality = FF_QP2LAMBDA * 4;
    // Forces key frames exactly where each group starts, matching gop_size.
    frame->pict_type =
        (!mpeg4 || i % cam.keyInterval == 0) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    Check(avcodec_send_frame(ctx.get(), frame.get()), "encode");
    while (avcodec_receive_packet(ctx.get(), packet.get()) == 0) {
      clip->frames.push_back(
          {std::make_shared<const std::vector<uint8_t>>(packet->data, packet->data + packet->size),
           (packet->flags & AV_PKT_FLAG_KEY) != 0});
      av_packet_unref(packet.get());
    }
  }
  // No flush is sent, so a packet the encoder held back would be missing; the counts must match
  // and the clip must start on a key frame.
  if (clip->frames.size() != static_cast<size_t>(count) || !clip->frames[0].key)
    throw std::runtime_error("encoder delayed or dropped frames");

  // A raw YV12 picture: Y, then V, then U.
  const int cw = (cam.width + 1) / 2, ch = (cam.height + 1) / 2;
  // For 352x288 the chroma planes are 176x144, so the buffer is 101376 + 2 * 25344 = 152064 bytes.
  auto raw = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(cam.width) * cam.height +
                                                    2 * static_cast<size_t>(cw) * ch);
  uint8_t* y = raw->data();
  uint8_t* v = y + cam.width * cam.height;
  uint8_t* u = v + cw * ch;
  // The plane pointers are passed in Y, U, V order, while memory holds V before U.
  DrawTestPicture(0, cam.width, cam.height, {y, cam.width, u, cw, v, cw});
  clip->raw = raw;
  return clip;
}

}  // namespace

std::shared_ptr<const Clip> GetClip(const CameraDef& cam) {
  typedef std::tuple<int, int, int, int> Key;
  struct Entry {
    std::mutex mutex;  // held while the clip is encoded
    std::shared_ptr<const Clip> clip;
  };
  static std::mutex mutex;
  static std::map<Key, std::shared_ptr<Entry>> cache;  // kept: replayed again and again
  const Key key(static_cast<int>(cam.codec), cam.width, cam.height,
                cam.codec == Codec::Mpeg4 ? cam.keyInterval : 0);
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<Entry>& slot = cache[key];
    if (!slot) slot = std::make_shared<Entry>();
    entry = slot;
  }
  // Cameras of one kind wait for a single encoding; other kinds encode meanwhile.
  std::lock_guard<std::mutex> lock(entry->mutex);
  // If Encode throws, the entry stays empty and the next caller tries again.
  if (!entry->clip) entry->clip = Encode(cam);
  return entry->clip;
}

}  // namespace dvrsim
