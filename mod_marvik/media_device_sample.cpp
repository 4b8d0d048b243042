#include "mod_marvik/media_device_sample.h"

#include <oleauto.h>

#include "mod_marvik/error_codes.h"
#include "support/format_string.h"

namespace mod_marvik {
namespace {
// MEDIATYPE_Video
const GUID kMediaTypeVideo = {
    0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

void Check(HRESULT hr) {
  if (FAILED(hr)) ATL::AtlThrow(hr);
}
}  // namespace

CDVRMediaDeviceSample::CDVRMediaDeviceSample() : m_cameraId(L"<empty>") {}

CDVRMediaDeviceSample::CDVRMediaDeviceSample(const std::wstring& cameraId, IUnknown* object)
    : m_cameraId(cameraId) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  m_arrival = now.QuadPart;
  if (object)
    object->QueryInterface(__uuidof(IDVRMarvikMediaSample), reinterpret_cast<void**>(&m_sample));
  if (!m_sample) return;
  LONG flags = 0;
  Check(m_sample->GetFlags(&flags));
  m_flags = flags;
  GUID major = GUID_NULL;
  Check(m_sample->GetMediaType(&major));
  m_video = IsEqualGUID(major, kMediaTypeVideo) ? TRUE : FALSE;
}

std::wstring MakeCameraId(IDVRMarvikDevice* device) {
  ATL::CComBSTR deviceId;
  Check(device->GetId(&deviceId));
  ATL::CComPtr<IDVRMarvikServer> server;
  Check(device->GetServer(&server));
  if (!server) ATL::AtlThrow(E_MK_NO_DEVICE_SERVER);
  ATL::CComBSTR serverId;
  Check(server->GetId(&serverId));
  return ATL::FormatString(L"{%ls-%ls}", serverId.m_str ? serverId.m_str : L"",
                           deviceId.m_str ? deviceId.m_str : L"");
}

double UtcNowAsOleDate() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  WORD milliseconds = now.wMilliseconds;
  now.wMilliseconds = 0;
  double date = 0;
  SystemTimeToVariantTime(&now, &date);
  return date + milliseconds / 86400000.0;
}

}  // namespace mod_marvik
