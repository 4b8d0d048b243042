/*
 * Builds one camera sample from an SDK event object, recording its delivery time, flags, video
 * type and format, and gives helpers that form a camera identifier and read the current UTC time
 * as an OLE date.
 */
#include "mod_marvik/media_device_sample.h"

#include <oleauto.h>

#include "mod_marvik/error_codes.h"
#include "mod_marvik/sdk_text.h"
#include "support/format_string.h"

namespace mod_marvik {
namespace {
// MEDIATYPE_Video
const GUID kMediaTypeVideo = {
    0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

}  // namespace

CDVRMediaDeviceSample::CDVRMediaDeviceSample() : m_cameraId(L"<empty>") {}

CDVRMediaDeviceSample::CDVRMediaDeviceSample(const std::wstring& cameraId, IUnknown* object)
    : m_cameraId(cameraId) {
  // The arrival is stamped before any SDK call, so it reflects delivery and can be compared with a
  // request's performance-counter start.
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  m_arrival = now.QuadPart;
  if (object)
    object->QueryInterface(__uuidof(IDVRMarvikMediaSample), reinterpret_cast<void**>(&m_sample));
  // An object without the sample interface keeps flags 0, not video and format 0.
  if (!m_sample) return;
  LONG flags = 0;
  ATL::AtlCheck(m_sample->GetFlags(&flags));
  m_flags = flags;
  GUID major = GUID_NULL;
  ATL::AtlCheck(m_sample->GetMediaType(&major));
  m_video = IsEqualGUID(major, kMediaTypeVideo) ? TRUE : FALSE;
  LONG format = 0;
  ATL::AtlCheck(m_sample->GetFormat(&format));
  m_format = format;
}

std::wstring MakeCameraId(IDVRMarvikDevice* device) {
  ATL::CComBSTR deviceId;
  ATL::AtlCheck(device->GetId(&deviceId));
  ATL::CComPtr<IDVRMarvikServer> server;
  ATL::AtlCheck(device->GetServer(&server));
  if (!server) ATL::AtlThrow(E_MK_NO_DEVICE_SERVER);
  ATL::CComBSTR serverId;
  ATL::AtlCheck(server->GetId(&serverId));
  // Yields "{server id-device id}", with each id converted through SdkText.
  return ATL::FormatString(L"{%ls-%ls}", SdkText(serverId).c_str(), SdkText(deviceId).c_str());
}

double UtcNowAsOleDate() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  WORD milliseconds = now.wMilliseconds;
  // Milliseconds are set aside and added back as a fraction of a day: 500 ms adds 500 / 86400000
  // of a day.
  now.wMilliseconds = 0;
  double date = 0;
  SystemTimeToVariantTime(&now, &date);
  return date + milliseconds / 86400000.0;
}

}  // namespace mod_marvik
