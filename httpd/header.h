#pragma once
#include <string>

namespace httpd {

// One header line of a request or a reply, byte for byte as received or sent.
struct CHeader {
  std::string name;
  std::string value;
};

}  // namespace httpd
