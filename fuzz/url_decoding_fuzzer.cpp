// Decodes the input as a request target and runs the path tests on the result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "httpd/access_rules.h"
#include "httpd/url_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  httpd::CRequest request;
  request.uri.assign(reinterpret_cast<const char*>(bytes), size);
  std::string path;
  if (!httpd::DecodeUrl(request, path)) return 0;
  if (path.find('?') != std::string::npos || path.find('\0') != std::string::npos) std::abort();
  for (const auto& parameter : request.parameters) {
    if (parameter.first.empty()) std::abort();
  }
  const std::string extension = httpd::GetExtension(path);
  if (extension.find('/') != std::string::npos) std::abort();
  (void)httpd::IsProtectedExtension(extension);
  (void)httpd::IsPublicPage(path);
  return 0;
}
