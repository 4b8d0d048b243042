// The pages that are not files: login, logout, ping, the JSON API, script pages and
// the live pictures, picked by the name that the path contains.
#include "httpd/request_handler.h"

#include "httpd/access_rules.h"
#include "httpd/cookies.h"
#include "httpd/session.h"

namespace httpd {

namespace {

// The name may sit anywhere in the path, not only as its last segment.
bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The id is "" for a cross-site request or one without a Cookie header.
session::CSessionPtr CookieSession(const CRequest& request) {
  return session::FindSession(GetSessionIdFromCookie(request.headers));
}

const std::string* FindParameter(const ParameterMap& parameters, const char* name) {
  const auto found = parameters.find(name);
  return found == parameters.end() ? nullptr : &found->second;
}

}  // namespace

// Checks run in order and the first match wins; the ".lua" check comes before the live-picture
// check, and a ".dyn" path never has that extension.
CReply CRequestHandler::DispatchDynamic(const CRequest& request, const std::string& urlPath,
                                        const ConnectionPtr& connection) const {
  const ParameterMap& parameters = request.parameters;
  if (Contains(urlPath, "login.dyn")) return Login(request);
  if (Contains(urlPath, "logout.dyn")) return Logout(request);
  // The ping goes through the JSON command table under a fixed command name, so it gets the same
  // session lookup and wrapper.
  if (Contains(urlPath, "ping.dyn"))
    return ExecuteJsonCommand(request.headers, "mkping", parameters);
  if (Contains(urlPath, "api-json.dyn")) {
    const std::string* command = FindParameter(parameters, "cmd");
    // A missing "cmd" gives 400 here; an unknown one gives 400 in ExecuteJsonCommand.
    if (!command) return CReply::StockReply(CReply::bad_request);
    return ExecuteJsonCommand(request.headers, *command, parameters);
  }
  if (GetExtension(urlPath) == "lua") return HandleLuaPage(urlPath);
  if (Contains(urlPath, "live-video-frame.dyn")) {
    const std::string* device = FindParameter(parameters, "device");
    if (!device) return CReply::StockReply(CReply::bad_request);
    // Only the presence of "stream" picks the stream reply; its value can even be empty.
    if (const std::string* stream = FindParameter(parameters, "stream"))
      return ReplyLiveStream(*device, *stream, parameters, connection);
    return ReplyLiveFrame(*device, parameters, connection);
  }
  return CReply::StockReply(CReply::bad_request);
}

CReply CRequestHandler::Login(const CRequest& request) const {
  const auto existing = CookieSession(request);
  // An authenticated cookie session gets no new login; the redirect sets no cookie.
  if (existing && existing->IsAuthenticated()) return CReply::Redirect("/alreadylogged.html", "");
  const auto login = session::LoginFromQuery(request);
  // No login result at all is a 500; a failed authentication is a redirect.
  if (!login) return CReply::StockReply(CReply::internal_server_error);
  if (!login->IsAuthenticated()) return CReply::Redirect("/notauthorized.html", "");
  return CReply::Redirect("/webclient.html", MakeSessionCookie(GetHostHeader(request.headers),
                                                               login->GetId(), ServerDomain()));
}

CReply CRequestHandler::Logout(const CRequest& request) const {
  const auto existing = CookieSession(request);
  // Only an authenticated session is destroyed, but the logout cookie is sent in every case.
  if (existing && existing->IsAuthenticated()) session::DestroySession(existing);
  return CReply::Redirect("/logout.html", MakeLogoutCookie(ServerDomain()));
}

CReply CRequestHandler::HandleLuaPage(const std::string& /*urlPath*/) const {
  // Every script page gets 501.
  return CReply::StockReply(CReply::not_implemented);
}

}  // namespace httpd
