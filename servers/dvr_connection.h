#pragma once
// The connection text of a DVR servers entry: host:port:user:password.
#include <string>

struct CDvrConnection {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
};

// Empty fields are kept; a port that is not a whole signed decimal number gives 0
// (traced). Fields after the fourth belong to the password, which may hold ':'.
CDvrConnection ParseDvrConnection(const std::string& text);
