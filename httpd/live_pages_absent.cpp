// Until the live pictures are built, no picture can be had: 503, which is what the
// live pages answer when the DVR module has none.
#include "httpd/request_handler.h"

namespace httpd {

CReply CRequestHandler::ReplyLiveFrame(const std::string&, const ParameterMap&,
                                       const ConnectionPtr&) const {
  return CReply::StockReply(CReply::service_unavailable);
}

CReply CRequestHandler::ReplyLiveStream(const std::string&, const std::string&, const ParameterMap&,
                                        const ConnectionPtr&) const {
  return CReply::StockReply(CReply::service_unavailable);
}

}  // namespace httpd
