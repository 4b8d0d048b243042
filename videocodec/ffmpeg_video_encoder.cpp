#include "videocodec/ffmpeg_video_encoder.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <cstdarg>
#include <mutex>
#include <utility>

namespace videocodec {

namespace {

constexpr AVPixelFormat kSourceFormat = AV_PIX_FMT_YUV420P;    // planes reordered from YV12
constexpr AVPixelFormat kEncodedFormat = AV_PIX_FMT_YUVJ422P;  // 4:2:2, full range
constexpr int kQuantiser = 3;
constexpr int kLambda = kQuantiser * FF_QP2LAMBDA;
constexpr int kFrameQuality = 4;

void DropLogLine(void*, int, const char*, va_list) {}

// The library's log goes nowhere: a service has no console, and the scaler warns about
// the full-range formats on every new context. Process-wide, so set once.
void SilenceLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_callback(DropLogLine);
    av_log_set_level(AV_LOG_DEBUG);
  });
}

// The encoder's settings: a fixed quantiser of 3 for every picture, each picture a key
// picture, and the JPEG standard's Huffman tables rather than tables fitted to each
// picture (the newer library's default).
bool ConfigureContext(AVCodecContext* context, int width, int height) {
  context->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
  context->codec_type = AVMEDIA_TYPE_VIDEO;
  context->codec_id = AV_CODEC_ID_MJPEG;
  context->pix_fmt = kEncodedFormat;
  context->width = width;
  context->height = height;
  context->time_base = AVRational{1, 25};
  context->qmin = kQuantiser;
  context->qmax = kQuantiser;
  context->mb_lmin = kLambda;
  context->mb_lmax = kLambda;
  context->flags |= AV_CODEC_FLAG_QSCALE;
  context->gop_size = 1;
  context->max_b_frames = 0;
  context->bit_rate = 400000;
  context->thread_count = 1;
  return av_opt_set_int(context->priv_data, "lmin", kLambda, 0) >= 0 &&
         av_opt_set_int(context->priv_data, "lmax", kLambda, 0) >= 0 &&
         av_opt_set(context->priv_data, "huffman", "default", 0) >= 0;
}

}  // namespace

void CFfmpegVideoEncoder::Reset() {
  m_bInitialized = false;
  m_packet.reset();
  m_destinationFrame.reset();
  m_scaler.reset();
  m_codecContext.reset();
  m_codec = nullptr;
  m_sourceWidth = m_sourceHeight = m_targetWidth = m_targetHeight = 0;
  m_sourcePictureSize = 0;
}

bool CFfmpegVideoEncoder::Init(int sourceWidth, int sourceHeight, int targetWidth,
                               int targetHeight) {
  Reset();
  SilenceLibraryLog();
  m_sourceWidth = sourceWidth;
  m_sourceHeight = sourceHeight;
  if (targetWidth != 0 && targetHeight != 0) {
    m_targetWidth = targetWidth;
    m_targetHeight = targetHeight;
  } else {
    m_targetWidth = sourceWidth;
    m_targetHeight = sourceHeight;
  }
  // Also refuses zero, negative and overflowing sizes.
  if (av_image_check_size(m_sourceWidth, m_sourceHeight, 0, nullptr) < 0 ||
      av_image_check_size(m_targetWidth, m_targetHeight, 0, nullptr) < 0)
    return false;
  const int pictureSize = av_image_get_buffer_size(kSourceFormat, m_sourceWidth, m_sourceHeight, 1);
  if (pictureSize <= 0) return false;

  m_codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!m_codec) return false;
  CodecContextPtr context(avcodec_alloc_context3(m_codec));
  if (!context || !ConfigureContext(context.get(), m_targetWidth, m_targetHeight)) return false;
  if (avcodec_open2(context.get(), m_codec, nullptr) < 0) return false;

  FramePtr frame(av_frame_alloc());
  PacketPtr packet(av_packet_alloc());
  if (!frame || !packet) return false;
  frame->format = kEncodedFormat;
  frame->width = m_targetWidth;
  frame->height = m_targetHeight;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return false;

  m_codecContext = std::move(context);
  m_destinationFrame = std::move(frame);
  m_packet = std::move(packet);
  m_sourcePictureSize = static_cast<std::size_t>(pictureSize);
  m_bInitialized = true;
  return true;
}

bool CFfmpegVideoEncoder::Encode(const std::vector<std::uint8_t>& picture) {
  return Encode(picture.data(), picture.size());
}

bool CFfmpegVideoEncoder::Encode(const std::uint8_t* picture, std::size_t size) {
  if (!m_bInitialized) return false;
  m_output.clear();
  // A buffer of another length is a picture of another size: reading it as the source
  // size would run past its end or mix its rows.
  if (!picture || size != m_sourcePictureSize) return false;
  return Scale(picture) && Compress();
}

bool CFfmpegVideoEncoder::Scale(const std::uint8_t* picture) {
  // YV12 holds V before U; the scaler takes Y, U, V.
  std::uint8_t* planes[4] = {};
  int strides[4] = {};
  if (av_image_fill_arrays(planes, strides, picture, kSourceFormat, m_sourceWidth, m_sourceHeight,
                           1) < 0)
    return false;
  std::swap(planes[1], planes[2]);

  m_scaler.reset(sws_getCachedContext(m_scaler.release(), m_sourceWidth, m_sourceHeight,
                                      kSourceFormat, m_targetWidth, m_targetHeight, kEncodedFormat,
                                      SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
  if (!m_scaler) return false;
  // The encoder may still hold a reference to the previous picture's buffer.
  if (av_frame_make_writable(m_destinationFrame.get()) < 0) return false;
  const int rows = sws_scale(m_scaler.get(), planes, strides, 0, m_sourceHeight,
                             m_destinationFrame->data, m_destinationFrame->linesize);
  return rows > 0;
}

bool CFfmpegVideoEncoder::Compress() {
  m_destinationFrame->quality = kFrameQuality;
  if (avcodec_send_frame(m_codecContext.get(), m_destinationFrame.get()) < 0) return false;
  // One picture in, one packet out: the encoder has no delay.
  const int received = avcodec_receive_packet(m_codecContext.get(), m_packet.get());
  if (received < 0) return false;
  const bool gotBytes = m_packet->size > 0;
  if (gotBytes) m_output.assign(m_packet->data, m_packet->data + m_packet->size);
  av_packet_unref(m_packet.get());
  return gotBytes;
}

}  // namespace videocodec
