#pragma once
// Windows path rules of the configuration files, on narrow ANSI texts.
#include <stdexcept>
#include <string>

namespace configuration {

// A failure of a path computation; a load reports it as its parse error.
class path_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Absolute, in native form (GetFullPathName). Empty stays empty.
std::string FullNativePath(const std::string& path);
// The folder part of a path, or empty for a bare name.
std::string FolderOf(const std::string& path);
// folder and name joined with a separator where one is needed.
std::string JoinPath(const std::string& folder, const std::string& name);
// A drive, a share name or a leading separator (D:web counts).
bool HasRoot(const std::string& path);
// Anything before the file name: conf\x, ..\x, C:x, \x.
bool HasDirectoryPart(const std::string& path);

}  // namespace configuration
