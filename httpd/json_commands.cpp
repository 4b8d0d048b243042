// "api-json.dyn": one table of commands, each answering a text that goes out in the
// JSON wrapper or as it stands.
#include "httpd/json_commands.h"

#include <exception>
#include <stdexcept>
#include <vector>

#include "configuration/configuration_manager.h"
#include "configuration/log_writers.h"
#include "httpd/camera_tree.h"
#include "httpd/cookies.h"
#include "httpd/json_text.h"
#include "httpd/request_handler.h"
#include "httpd/session.h"
#include "httpd/settings_commands.h"
#include "mod_marvik/facade.h"

namespace httpd {

namespace {

const char kSoftwareVersion[] = "Mirovane/1.12b";

// Holds references that live only for one command's run; the session may be null for commands that
// need no user.
struct CJsonCommandContext {
  const session::CSessionPtr& session;
  const ParameterMap& parameters;
};

typedef std::string (*JsonCommandFn)(const CJsonCommandContext&);

struct CJsonCommand {
  const char* name;
  JsonCommandFn run;
  bool wrapped;    // in {"command": ..., "reply": ...}, else the text as it stands
  bool needsUser;  // 401 without an authenticated session
};

// Lookup is a linear scan by exact name. Commands without needsUser run with a session that may be
// null, so their functions must not read it. Unwrapped texts such as the camera tree already form
// the whole body.
const CJsonCommand kCommands[] = {
    {"getusername", [](const CJsonCommandContext& c) { return c.session->GetUser(); }, true, true},
    {"getswversion", [](const CJsonCommandContext&) { return std::string(kSoftwareVersion); }, true,
     false},
    {"getdevtree", [](const CJsonCommandContext& c) { return GetDevTree(c.session->GetUser()); },
     false, true},
    {"getauthusers", [](const CJsonCommandContext&) { return GetAuthUsers(); }, false, false},
    {"getmkservers", [](const CJsonCommandContext&) { return GetMkServers(); }, true, false},
    {"setsessionparams",
     [](const CJsonCommandContext& c) { return SetCfgSessionParameters(c.parameters); }, true,
     false},
    {"setserversettings",
     [](const CJsonCommandContext& c) { return SetCfgServerSettings(c.parameters); }, true, false},
    {"httpdping", [](const CJsonCommandContext&) { return GetHTTPDStatus(); }, true, false},
    {"mkping", [](const CJsonCommandContext&) { return GetMkStatus(); }, true, false},
};

// The error text becomes an ordinary reply body, and ExecuteJsonCommand still answers it with
// status 200.
std::string StatusError(const char* what) {
  WriteTraceLog(std::string("Exception inside GetHTTPDStatus: ") + what);
  return std::string("500 HTTPD Status error: ") + what;
}

std::string StatusError(const std::exception& e) { return StatusError(e.what()); }

}  // namespace

std::string GetAuthUsers() {
  std::vector<std::string> names;
  // When reading the users fails, the list holds the names gathered before the failure, or none.
  try {
    for (const auto& user : configuration::CConfigurationManager::Instance().GetUsers())
      names.push_back(user.first);
  } catch (const std::exception& e) {
    WriteEventLog(e.what());
  }
  return MakeAuthUsersList(names);
}

std::string GetMkServers() {
  std::string label, connection;
  if (!configuration::CConfigurationManager::Instance().GetFirstMkServer(label, connection))
    return "";
  // Everything up to the third ':' stays; the password after it does not leave.
  int colons = 0;
  // Everything after the third ':' is cut: "host:port:user:secret" keeps "host:port:user:". A
  // string with fewer than three colons stays whole.
  for (std::size_t i = 0; i < connection.size(); ++i) {
    if (connection[i] == ':' && ++colons == 3) {
      connection.erase(i + 1);
      break;
    }
  }
  return label + "=" + connection;
}

std::string GetHTTPDStatus() {
  try {
    auto& config = configuration::CConfigurationManager::Instance();
    // Either setting lookup may throw; the catch below turns it into the error text.
    return "200 OK " + config.GetHttpdSetting("WebServer.ServerAddress") + ":" +
           config.GetHttpdSetting("WebServer.HttpPort");
  } catch (const std::exception& e) {
    return StatusError(e);
  }
}

// A status page polled every few seconds: the expected answers throw nothing, so a
// disconnected DVR server writes no exception report per ping.
std::string GetMkStatus() {
  try {
    std::string label, connection;
    // No entry, or an entry with an empty label or connection, counts as unconfigured.
    if (!configuration::CConfigurationManager::Instance().GetFirstMkServer(label, connection) ||
        label.empty() || connection.empty())
      return StatusError("No Marvik configurations found.");
    if (!IsServerConnected(label)) return StatusError("No Marvik connection found.");
    return "200 OK ";
  } catch (const std::exception& e) {
    return StatusError(e);
  }
}

CReply CRequestHandler::ExecuteJsonCommand(const std::vector<CHeader>& headers,
                                           const std::string& command,
                                           const ParameterMap& parameters) const {
  // The session is looked up before the command is matched, even for unknown commands.
  const auto session = session::FindSession(GetSessionIdFromCookie(headers));
  for (const CJsonCommand& entry : kCommands) {
    if (command != entry.name) continue;
    // A command that needs a user answers 401 to a missing or unauthenticated session before its
    // function runs.
    if (entry.needsUser && !(session && session->IsAuthenticated()))
      return CReply::StockReply(CReply::unauthorized);
    const std::string text = entry.run(CJsonCommandContext{session, parameters});
    CReply reply;
    reply.status = CReply::ok;
    reply.content = entry.wrapped ? MakeJsonReply(command, text) : text;
    // Content-Length counts the bytes of the body after wrapping; every command, wrapped or not,
    // goes out with the same content type.
    reply.headers.push_back(CHeader{"Content-Length", std::to_string(reply.content.size())});
    reply.headers.push_back(CHeader{"Content-Type", "text/html; charset=utf-8"});
    return reply;
  }
  return CReply::StockReply(CReply::bad_request);
}

}  // namespace httpd
