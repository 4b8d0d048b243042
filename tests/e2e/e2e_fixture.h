#pragma once
// Configuration files in a fresh folder, pointing at the fixture document root.
#include <string>

struct CConfigFiles {
  unsigned short port = 0;
  std::string folder;       // with a trailing backslash
  std::string httpdConfig;  // full path of "httpd.config"
};

// users and servers are the files' contents; a null text leaves the file out.
CConfigFiles WriteConfigFiles(const char* users, const char* servers);
// The fixture document root, as the Windows program sees it.
std::string FixtureDocumentRoot();
std::string ReadFixtureFile(const std::string& relative);
