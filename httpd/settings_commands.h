#pragma once
// The two commands that change the stored configuration. Each answers "200 OK" or
// its failure as "500 ...: message"; nothing raises out of them.
#include <map>
#include <string>

namespace httpd {

// "setsessionparams": the password of the user named by "user", allowed by knowing
// its current one ("password"); stores the digest of "newpassword".
std::string SetCfgSessionParameters(const std::map<std::string, std::string>& parameters);
// "setserversettings": replaces the DVR server entry by "servers" (label:connection).
std::string SetCfgServerSettings(const std::map<std::string, std::string>& parameters);

}  // namespace httpd
