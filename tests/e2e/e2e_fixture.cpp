/*
 * Writes a fresh temporary configuration folder for each call and locates the fixture web site.
 * The main config sets a free port and the source tree's fixture site as seen through drive Z:. It
 * also names users and servers files beside it, each written only when its text is given.
 */
#include "e2e_fixture.h"

#include <winsock2.h>  // before windows.h, for Asio
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "http_client.h"

namespace {

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Checked after writing, so a failed open or write throws instead of leaving a short file.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

std::string FixtureDocumentRoot() {
  const char* source = std::getenv("MIROVANE_SOURCE_DIR");
  if (!source) throw std::runtime_error("MIROVANE_SOURCE_DIR is not set");
  // Prefixing Z: and turning slashes into backslashes gives the path under which a Wine program
  // sees the Unix source folder.
  std::string root = std::string("Z:") + source + "/tests/httpd/www";
  for (char& c : root)
    if (c == '/') c = '\\';
  return root;
}

std::string ReadFixtureFile(const std::string& relative) {
  // A missing file reads as an empty string.
  std::ifstream in(FixtureDocumentRoot() + "\\" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

CConfigFiles WriteConfigFiles(const char* users, const char* servers) {
  static std::atomic<int> counter{0};
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  CConfigFiles files;
  files.folder = std::string(temp) + "mirovane-e2e-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(counter++) + "\\";
  CreateDirectoryA(files.folder.c_str(), nullptr);
  files.port = FindFreePort();
  files.httpdConfig = files.folder + "httpd.config";
  WriteFile(files.httpdConfig,
            "[WebServer]\n"
            "HttpPort = " +
                std::to_string(files.port) +
                "\n"
                "ServerAddress = 127.0.0.1\n"
                "ServerDomain = localhost\n"
                "[WebPath]\n"
                "DocumentRoot = " +
                FixtureDocumentRoot() +
                "\n"
                "[Auth]\n"
                "Users = users.config\n"
                "[Marvik]\n"
                "Servers = servers.config\n");
  if (users) WriteFile(files.folder + "users.config", users);
  if (servers) WriteFile(files.folder + "servers.config", servers);
  return files;
}
