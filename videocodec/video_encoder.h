#pragma once
// One raw planar picture in, one compressed picture out.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace videocodec {

class CVideoEncoder {
 public:
  CVideoEncoder() = default;
  CVideoEncoder(const CVideoEncoder&) = delete;
  CVideoEncoder& operator=(const CVideoEncoder&) = delete;
  virtual ~CVideoEncoder() = default;

  // Stores two encoder-specific settings, then sets up for the sizes as the form below.
  virtual bool Init(int setting1, int setting2, int sourceWidth, int sourceHeight, int targetWidth,
                    int targetHeight);
  // Sets up for pictures of the source size, scaled to the target size (0 x 0: the source
  // size). Callers ask IsInitialized rather than keep the result.
  virtual bool Init(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight) = 0;
  virtual bool IsInitialized() const = 0;
  // On success GetOutput holds exactly one picture.
  virtual bool Encode(const std::vector<std::uint8_t>& picture) = 0;
  virtual const std::vector<std::uint8_t>& GetOutput() const = 0;
  // The same from a borrowed buffer, so a caller need not copy the picture first.
  virtual bool Encode(const std::uint8_t* picture, std::size_t size) = 0;

 protected:
  // Not read by the FFmpeg encoder, whose settings are fixed.
  int m_nSetting1 = 1;
  int m_nSetting2 = 4;
};

}  // namespace videocodec
