// "live-video-frame.dyn": one JPEG picture, or an endless MJPEG stream whose parts
// are answered one run of the handler at a time while the connection's stream
// state moves from false through indeterminate to true.
#include <stdexcept>
#include <string>
#include <vector>

#include "httpd/connection.h"
#include "httpd/cookies.h"
#include "httpd/request_handler.h"
#include "httpd/session.h"
#include "mod_marvik/facade.h"
#include "videocodec/resolution.h"

namespace httpd {

namespace {

const char kBoundary[] = "--mjpegboundary";
// Written after every picture, so a browser paints it without waiting for the next.
const char kPartString[] = "\r\n--mjpegboundary\r\n";

enum class EStreamStepT { Start, Open, Flowing };

EStreamStepT StepOf(boost::logic::tribool state) {
  if (boost::logic::indeterminate(state)) return EStreamStepT::Open;
  return state ? EStreamStepT::Flowing : EStreamStepT::Start;
}

std::string Parameter(const ParameterMap& parameters, const char* name) {
  const auto found = parameters.find(name);
  return found == parameters.end() ? std::string() : found->second;
}

// One wide character per byte: identifiers are ASCII, and no decoding may change them.
std::wstring Widen(const std::string& text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (const char c : text) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return wide;
}

enum class EAccessT { Allowed, Forbidden, Unknown };

// Whether the session user is among those the DVR server lets see the camera.
// Unknown while the DVR server cannot say (not connected), and for a camera the
// module does not list at all: no picture can be had either way.
EAccessT CheckAccess(const ConnectionPtr& connection, const std::wstring& cameraId) {
  if (!connection) return EAccessT::Forbidden;
  const auto session =
      session::FindSession(GetSessionIdFromCookie(connection->CurrentRequest().headers));
  if (!session || !session->IsAuthenticated()) return EAccessT::Forbidden;
  DeviceList devices;
  if (!GetAuthorizedDevices(session->GetUser(), devices)) return EAccessT::Unknown;
  for (const auto& device : devices)
    if (device.second == cameraId) return EAccessT::Allowed;
  return IsKnownCamera(cameraId) ? EAccessT::Forbidden : EAccessT::Unknown;
}

CReply RefusedReply(EAccessT access) {
  return CReply::StockReply(access == EAccessT::Forbidden ? CReply::forbidden
                                                          : CReply::service_unavailable);
}

bool FetchPicture(const std::wstring& cameraId, const ParameterMap& parameters,
                  std::vector<unsigned char>& body) {
  int width = 0, height = 0;
  return GetLiveFrame(cameraId, videocodec::ParseResolution(Parameter(parameters, "res")), &body,
                      width, height);
}

}  // namespace

CReply CRequestHandler::ReplyLiveFrame(const std::string& device, const ParameterMap& parameters,
                                       const ConnectionPtr& connection) const {
  const std::wstring cameraId = Widen(device);
  const EAccessT access = CheckAccess(connection, cameraId);
  if (access != EAccessT::Allowed) return RefusedReply(access);
  // "ts" only makes each address unique, so that no cache answers for the server.
  CReply reply;
  reply.status = CReply::ok;
  if (!FetchPicture(cameraId, parameters, reply.body))
    return CReply::StockReply(CReply::service_unavailable);
  if (reply.body.empty()) return CReply::StockReply(CReply::not_modified);
  reply.headers.push_back(CHeader{"Content-Length", std::to_string(reply.body.size())});
  reply.headers.push_back(CHeader{"Cache-Control", "no-cache"});
  reply.headers.push_back(CHeader{"Pragma", "no-cache"});
  reply.headers.push_back(CHeader{"Content-Type", "image/jpeg"});
  return reply;
}

CReply CRequestHandler::ReplyLiveStream(const std::string& device, const std::string& /*stream*/,
                                        const ParameterMap& parameters,
                                        const ConnectionPtr& connection) const {
  const std::wstring cameraId = Widen(device);
  const EStreamStepT step = connection ? StepOf(connection->m_StreamState) : EStreamStepT::Start;
  if (step == EStreamStepT::Start) {
    const EAccessT access = CheckAccess(connection, cameraId);
    if (access != EAccessT::Allowed) {
      if (connection) connection->m_CloseAfterWrite = true;
      return RefusedReply(access);
    }
  }

  CReply reply;
  reply.status = CReply::ok;
  const bool fetched = FetchPicture(cameraId, parameters, reply.body);
  if (!fetched) {
    // Before the header: a plain 503. Afterwards: nothing more, the socket closes.
    if (connection) {
      connection->m_StreamState = false;
      connection->m_CloseAfterWrite = true;
    }
    if (step == EStreamStepT::Start) return CReply::StockReply(CReply::service_unavailable);
    CReply last;
    last.status = CReply::none;
    return last;
  }

  switch (step) {
    case EStreamStepT::Start:
      reply.body.clear();
      reply.headers.push_back(
          CHeader{"Content-Type", std::string("multipart/x-mixed-replace; boundary=") + kBoundary});
      reply.headers.push_back(CHeader{"Cache-Control", "no-cache"});
      reply.headers.push_back(CHeader{"Pragma", "no-cache"});
      if (connection) connection->m_StreamState = boost::logic::indeterminate;
      return reply;
    case EStreamStepT::Open:
      reply.status = CReply::none;
      reply.body.assign(kPartString, kPartString + sizeof kPartString - 1);
      if (connection) connection->m_StreamState = true;
      return reply;
    case EStreamStepT::Flowing: {
      reply.status = CReply::none;
      const std::size_t pictureSize = reply.body.size();
      reply.headers.push_back(CHeader{"Content-Type", "image/jpeg"});
      reply.headers.push_back(CHeader{"Cache-Control", "no-cache"});
      reply.headers.push_back(CHeader{"Pragma", "no-cache"});
      reply.headers.push_back(CHeader{"Content-Length", std::to_string(pictureSize)});
      reply.body.insert(reply.body.end(), kPartString, kPartString + sizeof kPartString - 1);
      return reply;
    }
  }
  return CReply::StockReply(CReply::internal_server_error);
}

}  // namespace httpd
