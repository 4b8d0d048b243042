/*
 * CConfigurationManager is a singleton that holds the httpd settings, users and servers maps, each
 * loaded from a name=value file, behind one lock. LoadHttpdConfig has to come first: the users and
 * servers file paths come from its Auth.Users and Marvik.Servers settings, resolved against the
 * httpd file's folder. Every load runs through RunLoad, so callers see only cfgmanexception.
 * Methods ending in Locked expect the caller to hold m_Mutex already; the public getters take it
 * themselves and return copies.
 */
#include "configuration/configuration_manager.h"

#include <fstream>

#include <boost/algorithm/string/predicate.hpp>

#include "configuration/ansi_text.h"
#include "configuration/config_file_syntax.h"
#include "configuration/config_paths.h"
#include "configuration/log_writers.h"
#include "configuration/net_adapters_probe.h"
#include "configuration/registry_reader.h"

namespace configuration {

namespace {

const char kDocumentRootKey[] = "WebPath.DocumentRoot";
const char kInstallPathToken[] = "%INSTPATH%";

// Every failure of a load leaves as a cfgmanexception: parser and path errors with
// the load's parse text, anything else with its own text.
template <typename Body>
void RunLoad(const char* parseError, Body body) {
  // cfgmanexception is caught first so that it leaves unchanged instead of being caught by the
  // std::exception branch. Exceptions not derived from std::exception pass through untouched.
  try {
    body();
  } catch (const cfgmanexception&) {
    throw;
  } catch (const config_syntax_error&) {
    throw cfgmanexception(parseError);
  } catch (const path_error&) {
    throw cfgmanexception(parseError);
  } catch (const std::exception& e) {
    throw cfgmanexception(e.what());
  }
}

}  // namespace

CConfigurationManager::CConfigurationManager() = default;
CConfigurationManager::~CConfigurationManager() = default;

// The manager is a function-local static, constructed on the first call.
CConfigurationManager& CConfigurationManager::Instance() {
  static CConfigurationManager manager;
  return manager;
}

void CConfigurationManager::LoadHttpdConfig(std::string path) {
  std::lock_guard<support::CSlimLock> lock(m_Mutex);
  // The path is stored before parsing and stays stored even when the parse fails.
  m_ConfigPath = std::move(path);
  ParseHttpdConfig();
}

void CConfigurationManager::LoadUsersConfig() {
  std::lock_guard<support::CSlimLock> lock(m_Mutex);
  static const char kParseError[] = "Error: Can't parse Users configuration.";
  RunLoad(kParseError, [this] {
    // The file path comes from the Auth.Users value of the currently loaded httpd settings.
    LoadMap(FilePathLocked("Auth.Users"), Users, "Error: Failed to open Users configuration file.");
  });
}

void CConfigurationManager::LoadServersConfig() {
  std::lock_guard<support::CSlimLock> lock(m_Mutex);
  static const char kParseError[] = "Error: Can't parse Marvik Servers configuration.";
  RunLoad(kParseError, [this] {
    LoadMap(FilePathLocked("Marvik.Servers"), MkServers,
            "Error: Failed to open Marvik Servers configuration file.");
  });
}

// This runs with m_Mutex already held by LoadHttpdConfig.
void CConfigurationManager::ParseHttpdConfig() {
  static const char kParseError[] = "Error: Can't parse HTTPD configuration.";
  RunLoad(kParseError, [this] {
    LoadMap(m_ConfigPath, HttpdSettings, "Error: Failed to open HTTPD configuration file.");
    // Both rules run after the map has been filled and rewrite its values in place.
    ApplyDocumentRootRule();
    ResolveAutoAddresses();
  });
}

// The map is cleared only once the file has opened; a bad line leaves the lines
// before it stored.
void CConfigurationManager::LoadMap(const std::string& path, ConfigMapT& target,
                                    const char* openError) {
  std::ifstream file(path, std::ios::in | std::ios::binary);
  if (!file.is_open()) throw cfgmanexception(openError);
  target.clear();
  // AllowedNames is reset to "*" on every load, so files accept any name.
  AllowedNames = {"*"};
  try {
    ParseConfigStream(
        file, AllowedNames,
        [&target](const std::string& name, const std::string& value) { target[name] = value; });
  } catch (const config_syntax_error& e) {
    // The error text names no line; the trace does, without the line's text,
    // which may hold a password.
    WriteTraceLog(path + ": " + e.what());
    throw;
  }
}

void CConfigurationManager::ApplyDocumentRootRule() {
  const ConfigMapT::iterator root = HttpdSettings.find(kDocumentRootKey);
  if (root == HttpdSettings.end()) return;
  std::string value = root->second;
  const std::string::size_type token = value.find(kInstallPathToken);
  if (token != std::string::npos) {
    // Only the first %INSTPATH% is removed, and the installation directory goes in front. For
    // example, "%INSTPATH%web" with "C:\Prog" becomes "C:\Prog/web", which GetFullPathName
    // normalises to "C:\Prog\web".
    value.erase(token, sizeof kInstallPathToken - 1);
    CRegistryReader reader(kProgramRegistryKey);
    const std::string installDir = WideToAnsi(reader.GetValue(L"Installation Directory"));
    root->second = FullNativePath(installDir + "/" + value);
  } else if (!HasRoot(value)) {
    // A root without drive or separator is taken relative to the httpd file's folder. For example,
    // "web" beside "C:\srv\httpd.conf" becomes "C:\srv\web".
    root->second = FullNativePath(JoinPath(FolderOf(m_ConfigPath), value));
  }
}

void CConfigurationManager::ResolveAutoAddresses() {
  struct CAutoKey {
    const char* Name;
    void (*Report)(const std::string&);
  };
  // A failed probe for the bind address is an event; for the cookie domain a trace.
  static const CAutoKey kKeys[] = {{"WebServer.ServerAddress", &WriteEventLog},
                                   {"WebServer.ServerDomain", &WriteTraceLog}};
  for (const CAutoKey& key : kKeys) {
    const ConfigMapT::iterator entry = HttpdSettings.find(key.Name);
    // "auto" is matched in any case. Both keys receive the default bind address; if the probe
    // throws, the value stays "auto" and the failure is reported.
    if (entry == HttpdSettings.end() || !boost::algorithm::iequals(entry->second, "auto")) continue;
    try {
      entry->second = CNetAdaptersProbe::GetDefaultBindAddress();
    } catch (const std::exception& e) {
      key.Report(e.what());
    }
  }
}

std::string CConfigurationManager::HttpdConfigPathLocked() const {
  return FullNativePath(m_ConfigPath);
}

std::string CConfigurationManager::FilePathLocked(const std::string& key) const {
  const ConfigMapT::const_iterator entry = HttpdSettings.find(key);
  const std::string value = entry == HttpdSettings.end() ? std::string() : entry->second;
  if (HasDirectoryPart(value)) return value;
  return FullNativePath(JoinPath(FolderOf(m_ConfigPath), value));
}

// This returns the path as it was given, unlike GetHttpdConfigPath, which makes it absolute.
std::string CConfigurationManager::GetConfigFileName() const {
  std::lock_guard<support::CSlimLock> lock(m_Mutex);
  return m_ConfigPath;
}

std::string CConfigurationManager::GetHttpdConfigPath() const {
  std::lock_guard<support::CSlimLock> lock(m_Mutex);
  return HttpdConfigPathLocked();
}

std::string CConfigurationManager::GetUsersConfigPath() const {
  std::lock_guard<support::CSlimLock> lock(m_Mutex);
  return FilePathLocked("Auth.Users");
}

std::string CConfigurationManager::GetServersConfigPath() const {
  std::lock_guard<support::CSlimLock> lock(m_Mutex);
  return FilePathLocked("Marvik.Servers");
}

std::string CConfigurationManager::GetHttpdSetting(const std::string& name) const {
  std::lock_guard<support::CSlimLock> lock(m_Mutex);
  const ConfigMapT::const_iterator entry = HttpdSettings.find(name);
  // A missing setting reads as an empty string.
  return entry == HttpdSettings.end() ? std::string() : entry->second;
}

bool CConfigurationManager::FindUser(const std::string& name, std::string& stored) const {
  std::lock_guard<support::CSlimLock> lock(m_Mutex);
  const ConfigMapT::const_iterator entry = Users.find(name);
  if (entry == Users.end()) return false;
  stored = entry->second;
  return true;
}

ConfigMapT CConfigurationManager::GetUsers() const {
  std::lock_guard<support::CSlimLock> lock(m_Mutex);
  return Users;
}

// The first entry is whichever one begin() of the servers map yields; both outputs are left
// untouched when the map is empty.
bool CConfigurationManager::GetFirstMkServer(std::string& label, std::string& connection) const {
  std::lock_guard<support::CSlimLock> lock(m_Mutex);
  if (MkServers.empty()) return false;
  label = MkServers.begin()->first;
  connection = MkServers.begin()->second;
  return true;
}

}  // namespace configuration
