#pragma once
// The media sample: a compressed frame, a raw picture or an audio block.
#include <mutex>

#include "dvrsim/clip.h"
#include "dvrsim/com_base.h"
#include "dvrsim/dvrmarvik.h"

namespace dvrsim {

// Private: gives the C++ object behind a sample of this module.
// {5C1F0E52-4B7A-4E39-9D2B-6A0C3E1F7A11}
constexpr GUID IID_CSampleSelf = {
    0x5c1f0e52, 0x4b7a, 0x4e39, {0x9d, 0x2b, 0x6a, 0x0c, 0x3e, 0x1f, 0x7a, 0x11}};

class CSample final : public IDVRMarvikMediaSample,
                      public IDVRMarvikRawPicture,
                      public IDVRMarvikSampleWriter {
 public:
  static HRESULT Create(REFIID iid, void** out);
  // A sample over shared bytes that are never written (a clip's frame).
  static ComPtr<CSample> Wrap(const GUID& majorType, LONG format, LONG flags, int width, int height,
                              SharedBytes data);

  // Bytes of a new raw picture, reused when this sample owns them alone.
  std::vector<uint8_t>& BeginRaw(int width, int height, size_t size);

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return refs_.AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return refs_.Release(this); }

  STDMETHODIMP GetFlags(LONG* flags) override;
  STDMETHODIMP GetMediaType(GUID* majorType) override;
  STDMETHODIMP GetFormat(LONG* format) override;
  STDMETHODIMP GetData(BYTE** data, LONG* size) override;
  STDMETHODIMP GetWidth(LONG* width) override;
  STDMETHODIMP GetHeight(LONG* height) override;
  STDMETHODIMP Assign(const GUID* majorType, LONG format, LONG flags, LONG width, LONG height,
                      const BYTE* data, LONG size) override;

 private:
  CSample() = default;
  ~CSample() = default;
  friend class RefCount;

  RefCount refs_;
  std::mutex mutex_;
  GUID majorType_ = GUID_NULL;
  LONG format_ = DVRMARVIK_FORMAT_NONE;
  LONG flags_ = 0;
  LONG width_ = 0, height_ = 0;
  SharedBytes data_;
  std::shared_ptr<std::vector<uint8_t>> owned_;  // data_ when this sample may write it
};

}  // namespace dvrsim
