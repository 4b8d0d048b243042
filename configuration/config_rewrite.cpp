// The two rewrites of the users and DVR servers files.
#include "configuration/configuration_manager.h"

#include <windows.h>

#include <fstream>
#include <ostream>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "configuration/config_file_syntax.h"

namespace configuration {

namespace {

const char kUsersWriteError[] = "Web Users Configuration file is not valid.";
const char kServersWriteError[] = "MK Servers Configuration file is not valid.";
const char kBadServerEntry[] = "Error: MK Server connection string is not valid.";
const char kBadUserName[] = "Error: Web user name is not valid.";

// A file that the next start could not read back as written is never written:
// the rewrites refuse before they change anything.
void RefuseUnstorable(const ConfigMapT& map, const char* error) {
  for (const ConfigMapT::value_type& entry : map) {
    if (!IsStorableEntry(entry.first, entry.second)) throw cfgmanexception(error);
  }
}

void WriteMap(const ConfigMapT& map, std::ostream& out, const char* error) {
  for (const ConfigMapT::value_type& entry : map) {
    if (!out) throw cfgmanexception(error);
    out << entry.first << '=' << entry.second << "\r\n";
  }
}

// Forces the written file to the disk before it replaces the live one.
bool FlushToDisk(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool flushed = FlushFileBuffers(file) != FALSE;
  CloseHandle(file);
  return flushed;
}

// The live file's access list and attributes onto the new file. ReplaceFile merges
// them on Windows; doing it first keeps them also where it does not (Wine).
bool CopySecurityAndAttributes(const std::string& from, const std::string& to, DWORD attributes) {
  DWORD size = 0;
  GetFileSecurityA(from.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  if (size == 0) return false;
  std::vector<char> descriptor(size);
  if (!GetFileSecurityA(from.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), size, &size) ||
      !SetFileSecurityA(to.c_str(), DACL_SECURITY_INFORMATION, descriptor.data()))
    return false;
  const DWORD kept = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                   FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  return SetFileAttributesA(to.c_str(), kept ? kept : FILE_ATTRIBUTE_NORMAL) != FALSE;
}

// Puts the complete new file in place of the live one. Replacing (not renaming)
// keeps the live file's security and attributes: a servers file readable only by
// the service stays so, also in its backup, which is the previous file itself.
// Only a live file that does not exist yet is made by a rename.
bool ReplaceLiveFile(const std::string& path, const std::string& fresh) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND)
    return MoveFileExA(fresh.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH) != FALSE;
  if (attributes == INVALID_FILE_ATTRIBUTES || !CopySecurityAndAttributes(path, fresh, attributes))
    return false;
  const std::string backup = path + "-old";
  if (ReplaceFileA(path.c_str(), fresh.c_str(), backup.c_str(), 0, nullptr, nullptr)) return true;
  // The live file went to the backup name but the new one could not follow: the
  // previous file goes back, so that a live file always stands there whole.
  if (GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
    MoveFileExA(backup.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
  return false;
}

}  // namespace

void CConfigurationManager::SetUserPassword(const CCfgParameters& parameters) {
  std::lock_guard<support::CSlimLock> lock(m_Mutex);
  ConfigMapT users = Users;
  users[parameters.User] = parameters.Value;
  RefuseUnstorable(users, kBadUserName);
  Users.swap(users);
  const std::string path = FilePathLocked("Auth.Users");
  BackupConfigFile(path);
  RewriteFile(path, &CConfigurationManager::WriteUsers, kUsersWriteError);
}

void CConfigurationManager::SetServerConnection(const CCfgParameters& parameters) {
  std::lock_guard<support::CSlimLock> lock(m_Mutex);
  const std::string::size_type colon = parameters.Value.find(':');
  if (colon == std::string::npos) throw cfgmanexception(kBadServerEntry);
  ConfigMapT servers;
  servers[parameters.Value.substr(0, colon)] = parameters.Value.substr(colon + 1);
  RefuseUnstorable(servers, kBadServerEntry);
  MkServers.swap(servers);
  const std::string path = FilePathLocked("Marvik.Servers");
  BackupConfigFile(path);
  RewriteFile(path, &CConfigurationManager::WriteServers, kServersWriteError);
}

void CConfigurationManager::WriteUsers(std::ostream& out) {
  WriteMap(Users, out, kUsersWriteError);
}

void CConfigurationManager::WriteServers(std::ostream& out) {
  WriteMap(MkServers, out, kServersWriteError);
}

// The whole text goes to a file beside the live one and replaces it only once it
// is complete and on the disk: a failure half way leaves the previous file whole.
void CConfigurationManager::RewriteFile(const std::string& path,
                                        void (CConfigurationManager::*write)(std::ostream&),
                                        const char* writeError) {
  const std::string fresh = path + "-new";
  try {
    std::ofstream out(fresh, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out.is_open()) throw cfgmanexception(writeError);
    (this->*write)(out);
    out.close();
    if (out.fail() || !FlushToDisk(fresh)) throw cfgmanexception(writeError);
    if (!ReplaceLiveFile(path, fresh)) throw cfgmanexception(writeError);
  } catch (...) {
    DeleteFileA(fresh.c_str());
    throw;
  }
}

}  // namespace configuration

void BackupConfigFile(std::string path) {
  namespace fs = boost::filesystem;
  const fs::path source(path);
  const fs::path backup(path + "-old");
  if (fs::exists(backup)) fs::remove(backup);
  fs::copy_file(source, backup, fs::copy_options::none);
}
