#pragma once
// One media sample on its way from an SDK event thread to its camera, and the
// small helpers that name and find cameras.
#include <string>
#include <vector>

#include "atl/bstr.h"
#include "atl/com_ptr.h"
#include "atl/hresult.h"
#include "atl/variant.h"
#include "dvrsim/dvrmarvik.h"

namespace mod_marvik {

// The SDK's format of a raw (YV12) picture.
constexpr LONG kRawPictureFormat = 2;

class CDVRMediaDeviceSample {
 public:
  // The empty sample: identifier "<empty>", no SDK sample, not video.
  CDVRMediaDeviceSample();
  // Reads the flags and the major type; SDK failures are raised.
  CDVRMediaDeviceSample(const std::wstring& cameraId, IUnknown* object);
  virtual ~CDVRMediaDeviceSample() = default;
  CDVRMediaDeviceSample(const CDVRMediaDeviceSample&) = default;
  CDVRMediaDeviceSample& operator=(const CDVRMediaDeviceSample&) = default;
  CDVRMediaDeviceSample(CDVRMediaDeviceSample&&) = default;
  CDVRMediaDeviceSample& operator=(CDVRMediaDeviceSample&&) = default;

  IDVRMarvikMediaSample* GetSample() const { return m_sample; }
  const std::wstring& GetCameraId() const { return m_cameraId; }
  int GetFlags() const { return m_flags; }
  bool IsKey() const { return (m_flags & 1) != 0; }
  bool IsVideo() const { return m_video != FALSE; }
  // The SDK sample's format; 0 without an SDK sample.
  LONG GetFormat() const { return m_format; }
  bool IsRawPicture() const { return IsVideo() && m_format == kRawPictureFormat; }
  // A compressed video sample that decodes without the ones before it. Raw
  // pictures and audio are flagged key too, but decoding does not start there.
  bool IsVideoKeyFrame() const { return IsVideo() && IsKey() && !IsRawPicture(); }
  // When the SDK delivered the sample, in performance-counter ticks.
  LONGLONG GetArrival() const { return m_arrival; }

 private:
  ATL::CComPtr<IDVRMarvikMediaSample> m_sample;
  std::wstring m_cameraId;
  int m_flags = 0;
  BOOL m_video = FALSE;
  LONG m_format = 0;
  LONGLONG m_arrival = 0;
};

// "{server id-device id}". Raises 0xA7650072 when the device has no server.
std::wstring MakeCameraId(IDVRMarvikDevice* device);

// The current UTC time as an OLE Automation date, with milliseconds.
double UtcNowAsOleDate();

// The first camera whose identifier equals id exactly; its index goes to *index.
template <class TCameraPtr>
bool FindCamera(const std::vector<TCameraPtr>& cameras, const std::wstring& id,
                size_t* index = nullptr) {
  for (size_t i = 0; i < cameras.size(); ++i) {
    if (cameras[i] && cameras[i]->GetId() == id) {
      if (index) *index = i;
      return true;
    }
  }
  return false;
}

}  // namespace mod_marvik
