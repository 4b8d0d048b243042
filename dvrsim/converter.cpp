/*
 * Turns compressed MJPEG or MPEG-4 video samples into raw YV12 pictures with libavcodec and
 * libswscale. Convert reads the input sample's type, format, flags and bytes. A raw YV12 input is
 * handed straight to the output's writer; any other input goes through Decode, and the decoded
 * frame goes through WriteRaw. The decoder, frame, packet and scaler are kept across calls and
 * used by both steps, so the mutex lets only one conversion run at a time.
 */
#include "dvrsim/converter.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "dvrsim/sample.h"

namespace dvrsim {

HRESULT CSampleConverter::Create(REFIID iid, void** out) {
  return Guard([&] {
    // Adopt takes over the reference the constructor starts with. QueryInterface adds the caller's
    // reference, and the ComPtr drops the first one on return, so a failed QueryInterface deletes
    // the object.
    ComPtr<CSampleConverter> c = ComPtr<CSampleConverter>::Adopt(new CSampleConverter);
    return c->QueryInterface(iid, out);
  });
}

// Each of these libav free functions accepts null, so a converter that never decoded anything is
// torn down the same way.
CSampleConverter::~CSampleConverter() {
  avcodec_free_context(&decoder_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  sws_freeContext(scaler_);
}

STDMETHODIMP CSampleConverter::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid != IID_IUnknown && iid != IID_IDVRMarvikSampleConverter)
    return *out = nullptr, E_NOINTERFACE;
  *out = static_cast<IDVRMarvikSampleConverter*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP CSampleConverter::Convert(LONG targetFormat, IUnknown* input, IUnknown* output) {
  // YV12 is the only target format.
  if (targetFormat != DVRMARVIK_FORMAT_RAW_YV12) return E_INVALIDARG;
  if (!input || !output) return E_POINTER;
  return Guard([&]() -> HRESULT {
    ComPtr<IDVRMarvikMediaSample> in;
    HRESULT hr =
        input->QueryInterface(IID_IDVRMarvikMediaSample, reinterpret_cast<void**>(in.Put()));
    if (FAILED(hr)) return hr;
    GUID major;
    LONG format = 0, flags = 0, size = 0;
    BYTE* data = nullptr;
    if (FAILED(hr = in->GetMediaType(&major)) || FAILED(hr = in->GetFormat(&format)) ||
        FAILED(hr = in->GetFlags(&flags)) || FAILED(hr = in->GetData(&data, &size)))
      return hr;
    if (major != MEDIATYPE_Video) return E_INVALIDARG;

    // The lock is taken only after the sample has been read, and it is held through decoding and
    // writing.
    std::lock_guard<std::mutex> lock(mutex_);
    // A raw YV12 input passes through unchanged. Its width and height come from the
    // IDVRMarvikRawPicture interface, not from a decoder.
    if (format == DVRMARVIK_FORMAT_RAW_YV12) {
      ComPtr<IDVRMarvikRawPicture> pic;
      LONG w = 0, h = 0;
      if (FAILED(hr = input->QueryInterface(IID_IDVRMarvikRawPicture,
                                            reinterpret_cast<void**>(pic.Put()))) ||
          FAILED(hr = pic->GetWidth(&w)) || FAILED(hr = pic->GetHeight(&h)))
        return hr;
      ComPtr<IDVRMarvikSampleWriter> writer;
      if (FAILED(hr = output->QueryInterface(IID_IDVRMarvikSampleWriter,
                                             reinterpret_cast<void**>(writer.Put()))))
        return hr;
      return writer->Assign(&major, format, flags, w, h, data, size);
    }
    if (FAILED(hr = Decode(format, flags, data, size))) return hr;
    return WriteRaw(output);
  });
}

HRESULT CSampleConverter::Decode(LONG format, LONG flags, const BYTE* data, LONG size) {
  if (format != DVRMARVIK_FORMAT_MJPEG && format != DVRMARVIK_FORMAT_MPEG4) return E_INVALIDARG;
  if (!data || size <= 0) return E_INVALIDARG;
  // Switching format, for example from MJPEG to MPEG-4, discards the decoder and the key state.
  // codecFormat_ is cleared first, so if a step below fails, the next call sets the decoder up
  // again.
  if (format != codecFormat_) {
    avcodec_free_context(&decoder_);
    haveKey_ = false;
    codecFormat_ = DVRMARVIK_FORMAT_NONE;
    const AVCodec* codec = avcodec_find_decoder(
        format == DVRMARVIK_FORMAT_MJPEG ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_MPEG4);
    if (!codec) return E_NOTIMPL;
    decoder_ = avcodec_alloc_context3(codec);
    if (!frame_) frame_ = av_frame_alloc();
    if (!packet_) packet_ = av_packet_alloc();
    if (!decoder_ || !frame_ || !packet_) return E_OUTOFMEMORY;
    // One thread and low delay let the frame be received right after its packet is sent, as the
    // receive call below expects.
    decoder_->thread_count = 1;
    decoder_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(decoder_, codec, nullptr) < 0) return DVRMARVIK_E_DECODE;
    codecFormat_ = format;
  }
  // A predicted frame needs the key frame before it.
  if (flags & DVRMARVIK_SAMPLE_KEY) haveKey_ = true;
  // haveKey_ stays true until the format changes, so after one key sample every delta sample is
  // decoded.
  if (!haveKey_) return DVRMARVIK_E_NEED_KEY_SAMPLE;

  // The packet is reused on every call; av_new_packet gives it a fresh buffer of exactly size
  // bytes.
  if (av_new_packet(packet_, size) < 0) return E_OUTOFMEMORY;
  std::memcpy(packet_->data, data, static_cast<size_t>(size));
  if (flags & DVRMARVIK_SAMPLE_KEY) packet_->flags |= AV_PKT_FLAG_KEY;
  int rc = avcodec_send_packet(decoder_, packet_);
  av_packet_unref(packet_);
  if (rc < 0) return DVRMARVIK_E_DECODE;
  // Any failure to receive a frame, including a decoder that wants more input, is reported as a
  // decode error.
  if (avcodec_receive_frame(decoder_, frame_) < 0) return DVRMARVIK_E_DECODE;
  return S_OK;
}

// Planar YV12: Y (stride W), then V, then U (strides (W + 1) / 2).
HRESULT CSampleConverter::WriteRaw(IUnknown* output) {
  // For example, a 5x3 frame gives cw=3, ch=2 and size 15+2*6=27: Y uses bytes 0..14, V uses
  // 15..20 and U uses 21..26. That is why dst[1] (U) points past V and dst[2] (V) points right
  // after Y.
  const int w = frame_->width, h = frame_->height;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const size_t size = static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch;

  CSample* own = nullptr;
  // When the output is this SDK's own sample, BeginRaw gives its buffer and the picture is written
  // straight into it. Otherwise the picture goes into scratch and is handed over through Assign.
  output->QueryInterface(IID_CSampleSelf, reinterpret_cast<void**>(&own));
  std::vector<uint8_t> scratch;
  std::vector<uint8_t>& raw = own ? own->BeginRaw(w, h, size) : scratch;
  if (!own) raw.resize(size);
  uint8_t* dst[3] = {raw.data(), raw.data() + w * h + cw * ch, raw.data() + w * h};
  const int dstStride[3] = {w, cw, cw};

  // Rows are copied one at a time because the decoder's linesize may be wider than the picture.
  if (frame_->format == AV_PIX_FMT_YUV420P) {
    const int rows[3] = {h, ch, ch};
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < rows[p]; ++y)
        std::memcpy(dst[p] + y * dstStride[p], frame_->data[p] + y * frame_->linesize[p],
                    static_cast<size_t>(dstStride[p]));
  } else {
    // Any other decoded pixel format is converted at the same size. Point sampling is enough
    // because nothing is scaled.
    scaler_ = sws_getCachedContext(scaler_, w, h, static_cast<AVPixelFormat>(frame_->format), w, h,
                                   AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
    if (!scaler_) return DVRMARVIK_E_DECODE;
    if (sws_scale(scaler_, frame_->data, frame_->linesize, 0, h, dst, dstStride) <= 0)
      return DVRMARVIK_E_DECODE;
  }
  // The sample's own buffer already holds the picture.
  if (own) return S_OK;
  ComPtr<IDVRMarvikSampleWriter> writer;
  HRESULT hr =
      output->QueryInterface(IID_IDVRMarvikSampleWriter, reinterpret_cast<void**>(writer.Put()));
  if (FAILED(hr)) return hr;
  return writer->Assign(&MEDIATYPE_Video, DVRMARVIK_FORMAT_RAW_YV12, DVRMARVIK_SAMPLE_KEY, w, h,
                        raw.data(), static_cast<LONG>(raw.size()));
}

}  // namespace dvrsim
