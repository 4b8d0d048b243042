// Decodes the input as a request target and runs the path tests on the result.
// The parameters found must be keys of the key set with values free of NUL, and
// must read back unchanged once every byte of them is written as an escape.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "httpd/access_rules.h"
#include "httpd/url_decoding.h"

namespace {

std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    char escape[4];
    std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
    out += escape;
  }
  return out;
}

bool IsKeyCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '\\' || c == '-';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  httpd::CRequest request;
  request.uri.assign(reinterpret_cast<const char*>(bytes), size);
  std::string path;
  if (!httpd::DecodeUrl(request, path)) return 0;
  if (path.find('\0') != std::string::npos) std::abort();
  std::string query;
  for (const auto& parameter : request.parameters) {
    const std::string& key = parameter.first;
    if (key.empty() || (key[0] >= '0' && key[0] <= '9') || key[0] == '\\' || key[0] == '-')
      std::abort();
    for (const char c : key)
      if (!IsKeyCharacter(c)) std::abort();
    if (parameter.second.find('\0') != std::string::npos) std::abort();
    query += (query.empty() ? "" : "&") + Escaped(key) + "=" + Escaped(parameter.second);
  }
  if (!query.empty()) {
    httpd::CRequest again;
    if (!httpd::ParseQueryString(again, query) || again.parameters != request.parameters)
      std::abort();
  }
  const std::string extension = httpd::GetExtension(path);
  if (extension.find('/') != std::string::npos) std::abort();
  (void)httpd::IsProtectedExtension(extension);
  (void)httpd::IsPublicPage(path);
  return 0;
}
