#pragma once
// Turns a complete request into a reply: decoding, access rules, the session gate,
// static files and the dynamic pages. Holds no data; runs on any worker thread.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "httpd/reply.h"
#include "httpd/request.h"

namespace httpd {

class CConnection;
typedef std::shared_ptr<CConnection> ConnectionPtr;
typedef std::map<std::string, std::string> ParameterMap;

class CRequestHandler {
 public:
  CRequestHandler() = default;
  CRequestHandler(const CRequestHandler&) = delete;
  CRequestHandler& operator=(const CRequestHandler&) = delete;

  // Fills the request's parameters and the reply. Runs on the connection's strand.
  // A live picture holds no thread: it defers the connection's reply until the
  // camera's next picture or the end of the picture wait (blocking only without
  // a connection).
  void HandleRequest(CRequest& request, CReply& reply, const ConnectionPtr& connection) const;

  CReply DispatchDynamic(const CRequest& request, const std::string& urlPath,
                         const ConnectionPtr& connection) const;
  CReply ExecuteJsonCommand(const std::vector<CHeader>& headers, const std::string& command,
                            const ParameterMap& parameters) const;
  CReply HandleLuaPage(const std::string& urlPath) const;
  // One JPEG picture, or the next part of an MJPEG stream (which moves the
  // connection's stream state and close flag); with a connection the reply
  // returned is a placeholder and the real one resumes the connection later.
  CReply ReplyLiveFrame(const std::string& device, const ParameterMap& parameters,
                        const ConnectionPtr& connection) const;
  CReply ReplyLiveStream(const std::string& device, const std::string& stream,
                         const ParameterMap& parameters, const ConnectionPtr& connection) const;

  // The whole file as the reply's content, or the stock 404.
  static CReply ReplyStaticFile(const std::string& fullPath, const std::string& mimeType);

 private:
  CReply Login(const CRequest& request) const;
  CReply Logout(const CRequest& request) const;
};

// The configured cookie domain, "WebServer.ServerDomain".
std::string ServerDomain();

// The document root and the decoded path joined as text, with a separator only
// where neither side has one, made absolute. Empty when that fails.
std::string MakeFullPath(const std::string& documentRoot, const std::string& path);

}  // namespace httpd
