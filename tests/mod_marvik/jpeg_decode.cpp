/*
 * Decodes one JPEG into an AVFrame with the libavcodec MJPEG decoder, sending the whole buffer as
 * a single packet. Any failed step returns null. The deleters free the context and packet on every
 * return, and the frame goes to the caller.
 */
#include "tests/mod_marvik/jpeg_decode.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
}

CDecodedFrame DecodeJpeg(const std::vector<unsigned char>& jpeg) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context(
      avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
  CDecodedFrame frame(av_frame_alloc());
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                        [](AVPacket* p) { av_packet_free(&p); });
  if (!context || !frame || !packet || avcodec_open2(context.get(), codec, nullptr) < 0 ||
      av_new_packet(packet.get(), static_cast<int>(jpeg.size())) < 0)
    return nullptr;
  std::copy(jpeg.begin(), jpeg.end(), packet->data);
  // One packet must give one frame; a decoder that asks for more input fails here.
  if (avcodec_send_packet(context.get(), packet.get()) < 0 ||
      avcodec_receive_frame(context.get(), frame.get()) < 0)
    return nullptr;
  return frame;
}
