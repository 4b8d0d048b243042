/*
 * Classifies URL paths for the session gate. It extracts extensions, tests them for protected and
 * dynamic pages, matches the public page list, limits a post-login redirect to the same site, and
 * searches for ".forbidden" markers from the document root down to the requested path. '/' and '\'
 * count as the same separator throughout.
 */
#include "httpd/access_rules.h"

#include <cstring>

#include <boost/filesystem.hpp>

namespace httpd {
namespace {

constexpr bool IsSeparator(char c) { return c == '/' || c == '\\'; }

constexpr char ToLowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringAsciiCase(const std::string& text, const char* lowerLiteral) {
  if (text.size() != std::strlen(lowerLiteral)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ToLowerAscii(text[i]) != lowerLiteral[i]) return false;
  }
  return true;
}

constexpr const char* kPublicPages[] = {"/index.html",  "/login.dyn", "/login.html",
                                        "/logout.html", "/ping.dyn",  "/notauthorized.html"};

}  // namespace

std::string GetExtension(const std::string& path) {
  std::size_t start = 0;
  // This scans from the end for the last separator; start is the index just after it, or 0 if
  // there is none.
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) {
      start = i;
      break;
    }
  }
  const std::size_t dot = path.rfind('.');
  // A dot before start belongs to a directory, so "a.b/c" gives an empty extension.
  if (dot == std::string::npos || dot < start) return std::string();
  std::string extension = path.substr(dot);  // with its dot
  const std::size_t firstNonDot = extension.find_first_not_of('.');
  // An extension made only of dots has no non-dot character and is kept whole, which is why
  // "name." gives ".".
  if (firstNonDot != std::string::npos) extension.erase(0, firstNonDot);
  return extension;
}

bool IsProtectedExtension(const std::string& extension) {
  return EqualsIgnoringAsciiCase(extension, "htm") || EqualsIgnoringAsciiCase(extension, "html") ||
         IsDynamicExtension(extension);
}

bool IsDynamicExtension(const std::string& extension) {
  return EqualsIgnoringAsciiCase(extension, "dyn") || EqualsIgnoringAsciiCase(extension, "lua");
}

bool IsPublicPage(const std::string& urlPath) {
  for (const char* page : kPublicPages) {
    if (PathEquals(urlPath, page)) return true;
  }
  return false;
}

bool PathEquals(const std::string& path, const char* literal) {
  if (path.size() != std::strlen(literal)) return false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char a = path[i];
    const char b = literal[i];
    // Letters must match exactly; only the two separators are interchangeable.
    if (a != b && !(IsSeparator(a) && IsSeparator(b))) return false;
  }
  return true;
}

std::string SameSiteLocation(const std::string& uri) {
  // Without a '?' the whole target is used.
  const std::string path = uri.substr(0, uri.find('?'));
  std::size_t begin = 0;
  while (begin < path.size() && IsSeparator(path[begin])) ++begin;
  // Zero or one leading separator returns the path unchanged; "///a?b" gives "/a".
  if (begin <= 1) return path;
  return '/' + path.substr(begin);
}

bool IsForbiddenPath(const std::string& urlPath, const std::string& documentRoot,
                     std::string* marker) {
  namespace fs = boost::filesystem;
  fs::path current = fs::absolute(fs::path(documentRoot));
  // A document root that is not a directory gives false without any walk.
  if (!fs::is_directory(current)) return false;
  // The walk starts at the root itself and goes one element deeper per step. The
  // elements are split here rather than by the path class, which reads "//name"
  // as a network name and would skip the root's own marker.
  std::size_t begin = 0;
  while (true) {
    if (fs::is_directory(current)) {
      // The marker is checked at each level, root first: "/a/b" checks the root, then root/a, then
      // root/a/b.
      fs::path candidate = current / ".forbidden";
      if (fs::is_regular_file(candidate)) {
        if (marker) *marker = candidate.make_preferred().string();
        return true;
      }
    }
    while (begin < urlPath.size() && IsSeparator(urlPath[begin])) ++begin;
    // Trailing separators end the walk after the last element.
    if (begin >= urlPath.size()) return false;
    std::size_t end = begin;
    while (end < urlPath.size() && !IsSeparator(urlPath[end])) ++end;
    current /= urlPath.substr(begin, end - begin);
    begin = end;
  }
}

}  // namespace httpd
