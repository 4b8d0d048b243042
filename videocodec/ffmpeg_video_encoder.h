#pragma once
// JPEG encoder for the SDK's raw pictures: libswscale scales, libavcodec's MJPEG encoder
// compresses. No lock: each encoder belongs to one camera, which serialises its use.
#include "videocodec/ffmpeg_ptr.h"
#include "videocodec/video_encoder.h"

namespace videocodec {

class CFfmpegVideoEncoder : public CVideoEncoder {
 public:
  CFfmpegVideoEncoder() = default;
  ~CFfmpegVideoEncoder() override = default;

  using CVideoEncoder::Init;
  // Any earlier set-up is dropped first, so one encoder may be set up again for other sizes.
  bool Init(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight) override;
  bool IsInitialized() const override { return m_bInitialized; }
  // The picture is planar YV12 of the source size: Y (W x H), then V, then U (each
  // (W+1)/2 x (H+1)/2). A buffer of any other length is refused.
  bool Encode(const std::vector<std::uint8_t>& picture) override;
  bool Encode(const std::uint8_t* picture, std::size_t size) override;
  const std::vector<std::uint8_t>& GetOutput() const override { return m_output; }

  int GetSourceWidth() const { return m_sourceWidth; }
  int GetSourceHeight() const { return m_sourceHeight; }
  int GetTargetWidth() const { return m_targetWidth; }
  int GetTargetHeight() const { return m_targetHeight; }
  // Bytes of one source picture; 0 while not initialised.
  std::size_t GetSourcePictureSize() const { return m_sourcePictureSize; }

 private:
  bool Scale(const std::uint8_t* picture);
  bool Compress();
  void Reset();

  bool m_bInitialized = false;
  CodecContextPtr m_codecContext;
  const AVCodec* m_codec = nullptr;
  SwsContextPtr m_scaler;       // made on the first encoding, reused by the later ones
  FramePtr m_destinationFrame;  // the scaled picture; owns its reference-counted buffer
  PacketPtr m_packet;
  std::vector<std::uint8_t> m_output;
  int m_sourceWidth = 0;
  int m_sourceHeight = 0;
  int m_targetWidth = 0;
  int m_targetHeight = 0;
  std::size_t m_sourcePictureSize = 0;
};

}  // namespace videocodec
