/*
 * Deleters that pass the owned pointer to FFmpeg's freeing functions, so an object is freed when
 * its owning unique_ptr is reset or destroyed.
 */
#pragma once
// Owners of FFmpeg objects, each freed by the library's own function.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}
#include <memory>

namespace videocodec {

struct CodecContextFree {
  // The free functions take the pointer's address and null only this local copy; the unique_ptr
  // drops its own pointer anyway.
  void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
struct PacketFree {
  void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
struct SwsContextFree {
  void operator()(SwsContext* context) const noexcept { sws_freeContext(context); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextFree>;

}  // namespace videocodec
