#pragma once
// The one configuration object: "httpd.config", the web users file and the DVR
// servers file as three maps, guarded by one non-recursive mutex. Every reader
// goes through the locked accessors, which return copies.
#include <iosfwd>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "configuration/cfg_parameters.h"
#include "configuration/cfgmanexception.h"
#include "support/slim_lock.h"

namespace configuration {

typedef std::map<std::string, std::string> ConfigMapT;

class CConfigurationManager {
 public:
  CConfigurationManager();
  virtual ~CConfigurationManager();
  CConfigurationManager(const CConfigurationManager&) = delete;
  CConfigurationManager& operator=(const CConfigurationManager&) = delete;

  // The process's one object, built on first use.
  static CConfigurationManager& Instance();

  // Loads, run once each by the servers thread in this order. Each raises
  // cfgmanexception. The "httpd.config" load may probe the network adapters.
  void LoadHttpdConfig(std::string path);
  void LoadUsersConfig();
  void LoadServersConfig();

  // Path getters; they take the mutex.
  std::string GetConfigFileName() const;
  std::string GetHttpdConfigPath() const;
  std::string GetUsersConfigPath() const;
  std::string GetServersConfigPath() const;

  // Locked accessors: copy under the mutex.
  std::string GetHttpdSetting(const std::string& name) const;
  bool FindUser(const std::string& name, std::string& stored) const;
  ConfigMapT GetUsers() const;
  bool GetFirstMkServer(std::string& label, std::string& connection) const;

  // Rewrites: change the map, back the file up as "<file>-old", write the map
  // back. They raise a standard exception; the change in memory stays.
  void SetUserPassword(const CCfgParameters& parameters);
  void SetServerConnection(const CCfgParameters& parameters);

  // One line "name=value\r\n" per entry, in name order. The caller holds the
  // mutex. Raise cfgmanexception once the stream is in an error state.
  void WriteUsers(std::ostream& out);
  void WriteServers(std::ostream& out);

 private:
  void ParseHttpdConfig();
  void ApplyDocumentRootRule();
  void ResolveAutoAddresses();
  void LoadMap(const std::string& path, ConfigMapT& target, const char* openError);
  void RewriteFile(const std::string& path, void (CConfigurationManager::*write)(std::ostream&),
                   const char* writeError);

  // The path computations; the caller holds the mutex.
  std::string HttpdConfigPathLocked() const;
  std::string FilePathLocked(const std::string& key) const;

  mutable support::CSlimLock m_Mutex;
  std::string m_ConfigPath;
  std::set<std::string> AllowedNames;
  ConfigMapT HttpdSettings;
  ConfigMapT Users;
  ConfigMapT MkServers;
};

}  // namespace configuration

// Copies the file at path to path + "-old", deleting an older backup first.
// Raises the file operation's error.
void BackupConfigFile(std::string path);
