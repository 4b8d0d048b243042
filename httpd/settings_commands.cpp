// The settings commands: they check their arguments, hand a CCfgParameters record to
// the configuration rewrites, and answer every failure as their reply text.
#include "httpd/settings_commands.h"

#include <exception>
#include <stdexcept>

#include "configuration/cfg_parameters.h"
#include "configuration/configuration_manager.h"
#include "configuration/log_writers.h"
#include "support/md5.h"
#include "httpd/session.h"

namespace httpd {

namespace {

// A missing parameter reads as empty, so the callers' emptiness checks treat absent and blank
// fields alike.
std::string Parameter(const std::map<std::string, std::string>& parameters, const char* name) {
  const auto found = parameters.find(name);
  return found == parameters.end() ? std::string() : found->second;
}

// Logs the exception under the given function name and returns the prefix followed by its message
// as the reply text.
std::string Failure(const char* where, const char* prefix, const std::exception& e) {
  WriteTraceLog(std::string("Exception inside ") + where + ": " + e.what());
  return prefix + std::string(e.what());
}

}  // namespace

std::string SetCfgSessionParameters(const std::map<std::string, std::string>& parameters) {
  try {
    const std::string user = Parameter(parameters, "user");
    const std::string password = Parameter(parameters, "password");
    const std::string newPassword = Parameter(parameters, "newpassword");
    const std::string newPassword2 = Parameter(parameters, "newpassword2");
    if (user.empty() || password.empty() || newPassword.empty() || newPassword2.empty())
      throw std::runtime_error("User and password fields can't be empty.");
    // The current password must pass the same check a login uses before anything is written.
    if (!session::CheckCredentials(user, password))
      throw std::runtime_error("Can't Authenticate. Please check your login details.");
    // Both passwords are handed on only as MD5 hex digests. The plain text of the new password
    // does not reach the configuration.
    configuration::CConfigurationManager::Instance().SetUserPassword(
        CCfgParameters(user, support::Md5Hex(password), support::Md5Hex(newPassword)));
    return "200 OK";
  } catch (const std::exception& e) {
    return Failure("SetCfgSessionParameters", "500 Session Parameters configuration error: ", e);
  }
}

std::string SetCfgServerSettings(const std::map<std::string, std::string>& parameters) {
  try {
    const std::string user = Parameter(parameters, "user");
    const std::string users = Parameter(parameters, "users");
    const std::string servers = Parameter(parameters, "servers");
    if (user.empty() || users.empty() || servers.empty())
      throw std::runtime_error("Any of Users or Servers fields can't be empty.");
    // The three texts are passed on as received, with no check beyond their not being empty.
    configuration::CConfigurationManager::Instance().SetServerConnection(
        CCfgParameters(user, users, servers));
    return "200 OK";
  } catch (const std::exception& e) {
    return Failure("SetCfgServerSettings", "500 Server Settings configuration error: ", e);
  }
}

}  // namespace httpd
