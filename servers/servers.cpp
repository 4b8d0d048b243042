#include "servers/servers.h"

#include <winsock2.h>  // before windows.h, for Asio
#include <windows.h>

#include <exception>
#include <memory>
#include <stdexcept>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/thread.hpp>

#include "configuration/ansi_text.h"
#include "configuration/config_paths.h"
#include "configuration/configuration_manager.h"
#include "configuration/log_writers.h"
#include "configuration/registry_reader.h"
#include "httpd/server.h"
#include "mod_marvik/mod_marvik_server.h"
#include "servers/dvr_connection.h"
#include "servers/servers_group.h"

namespace {

// How long StopServers waits for the servers thread before it lets it go.
const boost::posix_time::seconds kStopLimit(30);

std::string g_HttpdConfigPath;
std::unique_ptr<boost::thread> g_pServersThread;

std::wstring ToWide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
  return wide;
}

// "WebServer.WorkerThreads": 1 to 256 workers; anything else (and no value) the default.
unsigned WorkerThreadCount(const std::string& text) {
  unsigned count = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || count > 256) return 0;
    count = count * 10 + static_cast<unsigned>(c - '0');
  }
  return count <= 256 ? count : 0;
}

// The module's stop waits for the camera releases pending then; the HTTP server,
// destroyed after the module, drops the cameras that jobs left in its stopped I/O
// service held, and their releases go to the system's pool. The servers thread,
// which StopServers waits for, ends only once those have run too.
class CCameraReleaseWait {
 public:
  CCameraReleaseWait() = default;
  ~CCameraReleaseWait() { mod_marvik::CModMarvikServer::WaitForCameraReleases(); }
  CCameraReleaseWait(const CCameraReleaseWait&) = delete;
  CCameraReleaseWait& operator=(const CCameraReleaseWait&) = delete;
};

void ServersThreadMain() {
  // Declared first: it waits after the HTTP server has been destroyed.
  CCameraReleaseWait releaseWait;
  auto& config = configuration::CConfigurationManager::Instance();
  try {
    config.LoadHttpdConfig(g_HttpdConfigPath);
    config.LoadUsersConfig();
    config.LoadServersConfig();

    const std::string address = config.GetHttpdSetting("WebServer.ServerAddress");
    const std::string port = config.GetHttpdSetting("WebServer.HttpPort");
    // Destroyed only after its I/O service has stopped and its runner has ended.
    // Fewer workers than the default wait on the completion port when the site says so.
    const auto server = std::make_unique<httpd::CServer>(
        address, port, WorkerThreadCount(config.GetHttpdSetting("WebServer.WorkerThreads")));
    WriteTraceLog("MirovaneHTTPD WWW Server Initialized. " + address + ":" + port + " at " +
                  config.GetHttpdSetting("WebPath.DocumentRoot"));

    std::string label, connectionText;
    if (!config.GetFirstMkServer(label, connectionText))
      throw std::runtime_error("No Marvik configurations found.");
    const CDvrConnection dvr = ParseDvrConnection(connectionText);
    // Destroyed after the group and before the HTTP server.
    const auto module =
        std::make_unique<mod_marvik::CModMarvikServer>(dvr.host, dvr.port, dvr.user, dvr.password);
    WriteTraceLog("Marvik Server Initialized.");

    CServersGroup group;
    WriteEventLog("Starting Servers Group");
    try {
      group.Start(*server, *module);
    } catch (const boost::thread_interrupted&) {
      boost::this_thread::disable_interruption noInterruption;
      try {
        group.Stop();
        WriteEventLog("Servers Group Thread was interrupted.");
      } catch (const std::exception& e) {
        WriteEventLog(e.what());
      }
    }
    group.WaitForHttpRunner();
  } catch (const std::exception& e) {
    WriteEventLog(e.what());
  }
}

}  // namespace

std::string HttpdConfigPathIn(const std::wstring& configurationDirectory) {
  return configuration::JoinPath(configuration::WideToAnsi(configurationDirectory), "httpd.config");
}

void StartServers(std::string path) {
  try {
    if (!path.empty()) {
      g_HttpdConfigPath = path;
    } else {
      configuration::CRegistryReader reader(configuration::kProgramRegistryKey);
      g_HttpdConfigPath = HttpdConfigPathIn(reader.GetValue(L"Configuration Directory"));
    }
    g_pServersThread = std::make_unique<boost::thread>(&ServersThreadMain);
    g_pServersThread->timed_join(boost::posix_time::seconds(1));
  } catch (const std::exception& e) {
    WriteEventLog(e.what());
  }
}

void StopServers() {
  if (!g_pServersThread) return;
  try {
    g_pServersThread->interrupt();
    if (!g_pServersThread->timed_join(kStopLimit)) {
      WriteEventLog("Servers Group Thread did not stop in time.");
      g_pServersThread->detach();
    }
  } catch (const std::exception& e) {
    WriteEventLog(e.what());
  }
  g_pServersThread.reset();
}

const wchar_t* GetWebInterfaceUrl() {
  static const std::wstring url = [] {
    auto& config = configuration::CConfigurationManager::Instance();
    return ToWide("http://" + config.GetHttpdSetting("WebServer.ServerAddress") + ":" +
                  config.GetHttpdSetting("WebServer.HttpPort") + "/");
  }();
  return url.c_str();
}

const wchar_t* GetConfigFilePath(int which) {
  static std::wstring result;
  auto& config = configuration::CConfigurationManager::Instance();
  switch (which) {
    case 0:
      result = ToWide(config.GetHttpdConfigPath());
      break;
    case 1:
      result = ToWide(config.GetServersConfigPath());
      break;
    case 2:
      result = ToWide(config.GetUsersConfigPath());
      break;
    default:
      result.clear();
      break;
  }
  return result.c_str();
}
