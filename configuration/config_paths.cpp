/*
 * Provides path helpers for the configuration files. FullNativePath makes a path absolute with
 * GetFullPathNameA, and every failure becomes a path_error. The other helpers are thin wrappers
 * around boost::filesystem::path.
 */
#include "configuration/config_paths.h"

#include <windows.h>

#include <boost/filesystem/path.hpp>
#include <vector>

namespace configuration {

std::string FullNativePath(const std::string& path) {
  if (path.empty()) return std::string();
  // The first call returns the buffer size including the terminator. The second returns the length
  // without it, so a length at or above size means the result did not fit.
  const DWORD size = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) throw path_error("Can't make the path absolute: " + path);
  std::vector<char> buffer(size);
  const DWORD length = GetFullPathNameA(path.c_str(), size, buffer.data(), nullptr);
  if (length == 0 || length >= size) throw path_error("Can't make the path absolute: " + path);
  return std::string(buffer.data(), length);
}

std::string FolderOf(const std::string& path) {
  return boost::filesystem::path(path).parent_path().string();
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return (boost::filesystem::path(folder) / name).string();
}

bool HasRoot(const std::string& path) {
  const boost::filesystem::path p(path);
  // "D:web" has a root name and "\x" a root directory, so both count as rooted here.
  return p.has_root_name() || p.has_root_directory();
}

bool HasDirectoryPart(const std::string& path) {
  return boost::filesystem::path(path).has_parent_path();
}

}  // namespace configuration
