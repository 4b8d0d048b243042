#pragma once
// The sample converter: decodes one camera's compressed samples into raw YV12 pictures.
#include <memory>
#include <mutex>

#include "dvrsim/com_base.h"
#include "dvrsim/dvrmarvik.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace dvrsim {

class CSampleConverter final : public IDVRMarvikSampleConverter {
 public:
  static HRESULT Create(REFIID iid, void** out);

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return refs_.AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return refs_.Release(this); }
  STDMETHODIMP Convert(LONG targetFormat, IUnknown* input, IUnknown* output) override;

 private:
  CSampleConverter() = default;
  ~CSampleConverter();
  friend class RefCount;

  HRESULT Decode(LONG format, LONG flags, const BYTE* data, LONG size);
  HRESULT WriteRaw(IUnknown* output);

  RefCount refs_;
  std::mutex mutex_;  // one conversion at a time: the decoder keeps state
  LONG codecFormat_ = DVRMARVIK_FORMAT_NONE;
  bool haveKey_ = false;
  AVCodecContext* decoder_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* scaler_ = nullptr;
};

}  // namespace dvrsim
