#pragma once
#include <string>

namespace httpd {

// The Content-Type of a file extension (no leading dot, case matters);
// "text/plain" for anything the table does not know.
std::string GetMimeType(const std::string& extension);

}  // namespace httpd
