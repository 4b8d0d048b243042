/*
 * Maps a file extension to a Content-Type by scanning a fixed table in order with an exact,
 * case-sensitive comparison, so "HTML" or ".html" gets the text/plain fallback.
 */
#include "httpd/mime_types.h"

#include <string_view>

namespace httpd {
namespace {

struct CMimeMapping {
  std::string_view extension;
  std::string_view type;
};

// Each extension appears once, so the order of entries does not change any result.
constexpr CMimeMapping kMimeTypes[] = {
    {"htm", "text/html; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"css", "text/css"},
    {"js", "application/x-javascript"},
    {"gif", "image/gif"},
    {"jpg", "image/jpeg"},
    {"png", "image/png"},
    {"ico", "image/x-icon"},
    {"txt", "text/plain"},
};

}  // namespace

std::string GetMimeType(const std::string& extension) {
  for (const CMimeMapping& m : kMimeTypes) {
    if (m.extension == extension) return std::string(m.type);
  }
  return "text/plain";
}

}  // namespace httpd
