// "live-video-frame.dyn": one JPEG picture, or an endless MJPEG stream whose parts
// are answered one run of the handler at a time while the connection's stream
// state moves from false through indeterminate to true.
#include <winsock2.h>  // before windows.h, for Asio

#include <chrono>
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
  // Unknown when the module lists none of the user's cameras, else whether it lists this one.
  const auto ask = [&] {
    DeviceList devices;
    if (!GetAuthorizedDevices(session->GetUser(), devices)) return EAccessT::Unknown;
    for (const auto& device : devices)
      if (device.second == cameraId) return EAccessT::Allowed;
    return EAccessT::Forbidden;
  };
  EAccessT access = ask();
  if (access != EAccessT::Forbidden) return access;
  if (!IsKnownCamera(cameraId)) return EAccessT::Unknown;
  // A rights check that met the DVR server between a loss and a restore leaves the
  // camera out without a refusal: asked once more before the user is refused.
  access = ask();
  if (access != EAccessT::Forbidden) return access;
  return IsKnownCamera(cameraId) ? EAccessT::Forbidden : EAccessT::Unknown;
}

CReply RefusedReply(EAccessT access) {
  return CReply::StockReply(access == EAccessT::Forbidden ? CReply::forbidden
                                                          : CReply::service_unavailable);
}

videocodec::EResolutionT ResolutionOf(const ParameterMap& parameters) {
  return videocodec::ParseResolution(Parameter(parameters, "res"));
}

// Blocking: what still runs without a connection to resume.
bool FetchPicture(const std::wstring& cameraId, const ParameterMap& parameters,
                  std::vector<unsigned char>& body) {
  int width = 0, height = 0;
  return GetLiveFrame(cameraId, ResolutionOf(parameters), &body, width, height);
}

CReply PictureReply(bool fetched, const std::vector<unsigned char>& jpeg) {
  if (!fetched) return CReply::StockReply(CReply::service_unavailable);
  if (jpeg.empty()) return CReply::StockReply(CReply::not_modified);
  CReply reply;
  reply.status = CReply::ok;
  reply.body = jpeg;
  reply.headers.push_back(CHeader{"Content-Length", std::to_string(reply.body.size())});
  reply.headers.push_back(CHeader{"Cache-Control", "no-cache"});
  reply.headers.push_back(CHeader{"Pragma", "no-cache"});
  reply.headers.push_back(CHeader{"Content-Type", "image/jpeg"});
  return reply;
}

// The part of a stream that the step gives once the picture is had (or not);
// moves the connection's stream state and close flag.
CReply StreamPart(CConnection* connection, EStreamStepT step, bool fetched,
                  const std::vector<unsigned char>& jpeg) {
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
  CReply reply;
  switch (step) {
    case EStreamStepT::Start:
      // The picture only paced the header.
      reply.status = CReply::ok;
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
    case EStreamStepT::Flowing:
      reply.status = CReply::none;
      reply.headers.push_back(CHeader{"Content-Type", "image/jpeg"});
      reply.headers.push_back(CHeader{"Cache-Control", "no-cache"});
      reply.headers.push_back(CHeader{"Pragma", "no-cache"});
      reply.headers.push_back(CHeader{"Content-Length", std::to_string(jpeg.size())});
      reply.body.reserve(jpeg.size() + sizeof kPartString - 1);
      reply.body = jpeg;
      reply.body.insert(reply.body.end(), kPartString, kPartString + sizeof kPartString - 1);
      return reply;
  }
  return CReply::StockReply(CReply::internal_server_error);
}

const std::vector<unsigned char>& BytesOf(const mod_marvik::JpegPtr& jpeg) {
  static const std::vector<unsigned char> none;
  return jpeg ? *jpeg : none;
}

// Registers the connection's wait for the camera's next picture; build makes the
// reply from it on the connection's strand. False when no picture can come.
// A stream waits for the picture after the one its last part waited for.
template <class Build>
bool WaitForPicture(const ConnectionPtr& connection, const std::wstring& cameraId,
                    videocodec::EResolutionT resolution, bool stream, Build build) {
  mod_marvik::FrameWaiterPtr waiter;
  const auto makeWaiter = [&](std::chrono::milliseconds wait) {
    waiter = connection->FrameWaiters().Add(
        resolution, wait, connection->Strand(),
        [connection, build, stream](bool fetched, const mod_marvik::JpegPtr& jpeg,
                                    mod_marvik::PictureStamp picture) {
          if (stream) connection->m_StreamPicture = picture;
          connection->ResumeReply(build(fetched, BytesOf(jpeg)));
        });
    return waiter;
  };
  if (!WaitForLiveFrame(cameraId, makeWaiter, stream ? connection->m_StreamPicture : 0)) {
    // Made but not registered (the module failed after): it must never answer.
    if (waiter) connection->FrameWaiters().Cancel(waiter);
    return false;
  }
  connection->DeferReply(waiter, stream);
  return true;
}

}  // namespace

CReply CRequestHandler::ReplyLiveFrame(const std::string& device, const ParameterMap& parameters,
                                       const ConnectionPtr& connection) const {
  const std::wstring cameraId = Widen(device);
  const EAccessT access = CheckAccess(connection, cameraId);
  if (access != EAccessT::Allowed) return RefusedReply(access);
  // "ts" only makes each address unique, so that no cache answers for the server.
  if (!connection) {
    std::vector<unsigned char> jpeg;
    const bool fetched = FetchPicture(cameraId, parameters, jpeg);
    return PictureReply(fetched, jpeg);
  }
  if (!WaitForPicture(connection, cameraId, ResolutionOf(parameters), false, &PictureReply))
    return PictureReply(false, {});
  return CReply();  // not written: the picture's reply resumes the connection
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
  if (!connection) {
    std::vector<unsigned char> jpeg;
    const bool fetched = FetchPicture(cameraId, parameters, jpeg);
    return StreamPart(nullptr, step, fetched, jpeg);
  }
  CConnection* const raw = connection.get();
  if (step == EStreamStepT::Start) raw->m_StreamPicture = 0;
  const auto build = [raw, step](bool fetched, const std::vector<unsigned char>& jpeg) {
    return StreamPart(raw, step, fetched, jpeg);
  };
  if (!WaitForPicture(connection, cameraId, ResolutionOf(parameters), true, build))
    return StreamPart(raw, step, false, {});
  return CReply();  // not written: the picture's reply resumes the connection
}

}  // namespace httpd
