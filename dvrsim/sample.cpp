/*
 * Implements the media sample that carries one block of bytes with its media type, format, flags
 * and picture size. Bytes sit in data_ as shared, read-only SharedBytes; owned_ points to the same
 * buffer only when the sample made that buffer itself, so Wrap shares a clip's frame without
 * copying while BeginRaw and Assign write into buffers of their own. Each getter and setter takes
 * mutex_ around the fields it touches.
 */
#include "dvrsim/sample.h"

namespace dvrsim {

// Gives a blank sample with no data and the null media type, to be filled with Assign.
HRESULT CSample::Create(REFIID iid, void** out) {
  return Guard([&] {
    ComPtr<CSample> s = ComPtr<CSample>::Adopt(new CSample);
    return s->QueryInterface(iid, out);
  });
}

ComPtr<CSample> CSample::Wrap(const GUID& majorType, LONG format, LONG flags, int width, int height,
                              SharedBytes data) {
  ComPtr<CSample> s = ComPtr<CSample>::Adopt(new CSample);
  s->majorType_ = majorType;
  s->format_ = format;
  s->flags_ = flags;
  s->width_ = width;
  s->height_ = height;
  // owned_ stays empty, so a later BeginRaw allocates rather than writing into the shared frame.
  s->data_ = std::move(data);
  return s;
}

std::vector<uint8_t>& CSample::BeginRaw(int width, int height, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  // owned_ and data_ make up two of the counts; any more means another holder still has the
  // buffer, so a fresh one is made instead of overwriting it.
  if (!owned_ || owned_.use_count() > 2) owned_ = std::make_shared<std::vector<uint8_t>>();
  // A reused buffer keeps its old bytes up to size; the caller is handed the buffer to overwrite.
  owned_->resize(size);
  data_ = owned_;
  majorType_ = MEDIATYPE_Video;
  format_ = DVRMARVIK_FORMAT_RAW_YV12;
  flags_ = DVRMARVIK_SAMPLE_KEY;
  width_ = width;
  height_ = height;
  return *owned_;
}

STDMETHODIMP CSample::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDVRMarvikMediaSample)
    *out = static_cast<IDVRMarvikMediaSample*>(this);
  else if (iid == IID_IDVRMarvikRawPicture)
    *out = static_cast<IDVRMarvikRawPicture*>(this);
  else if (iid == IID_IDVRMarvikSampleWriter)
    *out = static_cast<IDVRMarvikSampleWriter*>(this);
  else if (iid == IID_CSampleSelf)
    *out = this;  // no reference: the caller holds one on the sample
  else
    return *out = nullptr, E_NOINTERFACE;
  if (iid != IID_CSampleSelf) AddRef();
  return S_OK;
}

STDMETHODIMP CSample::GetFlags(LONG* flags) {
  if (!flags) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  *flags = flags_;
  return S_OK;
}

STDMETHODIMP CSample::GetMediaType(GUID* majorType) {
  if (!majorType) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  *majorType = majorType_;
  return S_OK;
}

STDMETHODIMP CSample::GetFormat(LONG* format) {
  if (!format) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  *format = format_;
  return S_OK;
}

STDMETHODIMP CSample::GetData(BYTE** data, LONG* size) {
  if (!data || !size) return E_POINTER;
  // An absent or empty buffer is reported as a null pointer; size is 0 when there is no buffer.
  std::lock_guard<std::mutex> lock(mutex_);
  *data = data_ && !data_->empty() ? const_cast<BYTE*>(data_->data()) : nullptr;
  *size = data_ ? static_cast<LONG>(data_->size()) : 0;
  return S_OK;
}

STDMETHODIMP CSample::GetWidth(LONG* width) {
  if (!width) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  *width = width_;
  return S_OK;
}

STDMETHODIMP CSample::GetHeight(LONG* height) {
  if (!height) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  *height = height_;
  return S_OK;
}

STDMETHODIMP CSample::Assign(const GUID* majorType, LONG format, LONG flags, LONG width,
                             LONG height, const BYTE* data, LONG size) {
  // Arguments are checked before any change, so a refused call leaves the sample as it was; size 0
  // with null data is accepted and gives an empty buffer.
  if (!majorType || size < 0 || (size > 0 && !data) || width < 0 || height < 0) return E_INVALIDARG;
  return Guard([&] {
    // The copy is made before the lock is taken, so the lock covers only the field updates.
    auto bytes = std::make_shared<std::vector<uint8_t>>(data, data + size);
    std::lock_guard<std::mutex> lock(mutex_);
    majorType_ = *majorType;
    format_ = format;
    flags_ = flags;
    width_ = width;
    height_ = height;
    // The new buffer is held by this sample alone, so a later BeginRaw may reuse it.
    owned_ = bytes;
    data_ = bytes;
    return S_OK;
  });
}

}  // namespace dvrsim
