#pragma once
// One configuration for the whole test executable, in a fresh temporary folder:
// "httpd.config" on 127.0.0.1, a users file, a DVR servers file and a document
// root of its own; and the fake DVR module's accounts and cameras.
#include <string>

struct CWebappFixture {
  std::string folder;        // with a trailing backslash
  std::string documentRoot;  // without one
  std::string usersFile;
  std::string serversFile;
  std::string layoutsFile;
};

// Web users: admin=secret, viewer=view. DVR accounts: operator/op-pass (two cameras,
// one named with a quote), guard/guard-pass (a backslash in its camera's id),
// lonely/lonely-pass (no camera). DVR servers: main.
const CWebappFixture& LoadWebappFixture();

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& text);
// The shipped web client's file, relative to webroot/.
std::string ReadWebrootFile(const std::string& relative);
