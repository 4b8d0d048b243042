#pragma once
#include <string>

namespace httpd {

// The extension of the path's last element without its leading dots:
// "a.tar.gz" gives "gz", ".htaccess" gives "htaccess", "name." gives ".".
std::string GetExtension(const std::string& path);

// Pages that need a session: "htm", "html", "dyn", "lua", in any ASCII case.
bool IsProtectedExtension(const std::string& extension);
// Pages that are made, not read from a file: "dyn", "lua", in any ASCII case.
bool IsDynamicExtension(const std::string& extension);

// The pages the session gate lets through without a session.
bool IsPublicPage(const std::string& urlPath);

// Equal character by character, '/' and '\' counting as equal, case counting.
bool PathEquals(const std::string& path, const char* literal);

// Where the session gate sends a browser back after a login from the query: the
// request target up to its first '?', as received, with a leading run of slashes
// (or backslashes, which browsers read as slashes) made one '/'. "//host/x" would
// otherwise name another host.
std::string SameSiteLocation(const std::string& uri);

// True when a regular file ".forbidden" stands in the document root or in a
// directory on the way to the URL path; *marker then receives its native path
// for the trace line. Absence is false; other file-system failures raise
// boost::filesystem::filesystem_error.
bool IsForbiddenPath(const std::string& urlPath, const std::string& documentRoot,
                     std::string* marker = nullptr);

}  // namespace httpd
