/*
 * Builds one test configuration per process in a temporary folder named after the process id: an
 * httpd.config that points at a users file and a servers file, a document root holding lib\js, and
 * the initial file contents. These are then loaded into the configuration manager and the fake
 * DVR's accounts and cameras are filled in. The whole-file helpers work in binary mode, so the
 * tests compare line endings exactly as written.
 */
#include "webapp_fixture.h"

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "configuration/configuration_manager.h"
#include "fake_dvr_module.h"

std::string ReadWholeFile(const std::string& path) {
  // Binary mode keeps "\r\n" as written. A file that cannot be opened yields an empty string, not
  // an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteWholeFile(const std::string& path, const std::string& text) {
  // The file is truncated first and throws if the write fails.
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadWebrootFile(const std::string& relative) {
  const char* source = std::getenv("MIROVANE_SOURCE_DIR");
  // Throws when the source-directory variable is unset, instead of building a path from a null
  // pointer.
  if (!source) throw std::runtime_error("MIROVANE_SOURCE_DIR is not set");
  return ReadWholeFile(std::string("Z:") + source + "/webroot/" + relative);
}

const CWebappFixture& LoadWebappFixture() {
  // The lambda runs once, on the first call; C++ makes that initialisation thread-safe, and every
  // later call returns the same object.
  static const CWebappFixture fixture = [] {
    CWebappFixture f;
    char temp[MAX_PATH];
    // The temporary path comes back with a trailing backslash, which the concatenation below
    // relies on.
    GetTempPathA(MAX_PATH, temp);
    f.folder =
        std::string(temp) + "mirovane-webapp-" + std::to_string(GetCurrentProcessId()) + "\\";
    f.documentRoot = f.folder + "www";
    // Parents come before children because CreateDirectoryA makes one level at a time; a folder
    // that already exists makes the call fail, and that result is ignored.
    for (const std::string& dir :
         {f.folder, f.documentRoot, f.documentRoot + "\\lib", f.documentRoot + "\\lib\\js"})
      CreateDirectoryA(dir.c_str(), nullptr);
    f.usersFile = f.folder + "users.config";
    f.serversFile = f.folder + "servers.config";
    f.layoutsFile = f.documentRoot + "\\lib\\js\\initial-tree-layouts.json";
    WriteWholeFile(
        f.folder + "httpd.config",
        "[WebServer]\nHttpPort = 0\nServerAddress = 127.0.0.1\nServerDomain = localhost\n"
        "[WebPath]\nDocumentRoot = " +
            f.documentRoot +
            "\n"
            "[Auth]\nUsers = users.config\n[Marvik]\nServers = servers.config\n");
    // Written with "\n"; the session command later rewrites the file with "\r\n".
    WriteWholeFile(f.usersFile, "admin=secret\nviewer=view\n");
    WriteWholeFile(f.serversFile, "main=127.0.0.1:60000:admin:dvrpw\n");
    WriteWholeFile(f.documentRoot + "\\index.html", "<html></html>");
    auto& config = configuration::CConfigurationManager::Instance();
    // LoadUsersConfig and LoadServersConfig take no path, so they run after the httpd config that
    // names users.config and servers.config.
    config.LoadHttpdConfig(f.folder + "httpd.config");
    config.LoadUsersConfig();
    config.LoadServersConfig();

    CFakeDvrModule& dvr = FakeDvr();
    // The fake DVR's maps are filled under its own mutex.
    std::lock_guard<std::mutex> lock(dvr.mutex);
    dvr.passwords = {{"operator", "op-pass"}, {"guard", "guard-pass"}, {"lonely", "lonely-pass"}};
    dvr.cameras["operator"] = {{L"Entrance", L"{S1-D1}"}, {L"Car park \"North\"", L"{S1-D2}"}};
    dvr.cameras["guard"] = {{L"Back door \u00e9", L"{S1\\x-D3}"}};
    return f;
  }();
  return fixture;
}
