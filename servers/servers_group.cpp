#include "servers/servers_group.h"

#include "configuration/log_writers.h"
#include "httpd/server.h"
#include "mod_marvik/mod_marvik_server.h"

CServersGroup::~CServersGroup() {
  if (m_HttpRunner && m_HttpRunner->joinable()) m_HttpRunner->detach();
  if (m_DvrRunner && m_DvrRunner->joinable()) m_DvrRunner->detach();
}

void CServersGroup::Start(httpd::CServer& server, mod_marvik::CModMarvikServer& module) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_HttpRunner = std::make_unique<boost::thread>([&server] {
    try {
      server.Run();
    } catch (const std::exception& e) {
      WriteEventLog(e.what());
    }
  });
  m_DvrRunner = std::make_unique<boost::thread>([&module] { module.Run(); });
  // Once the runner has started the client it no longer touches the module, so
  // the module may be stopped and destroyed without waiting for the runner.
  module.WaitUntilRunning();
  m_Server = &server;
  m_Module = &module;
  // The interruption that StopServers requests arrives here.
  m_HttpRunner->join();
  m_DvrRunner->join();
}

void CServersGroup::Stop() {
  std::lock_guard<std::mutex> lock(m_Lock);
  if (!m_Server) return;
  m_Server->StopService();
  m_Server->CloseAcceptor();
  if (m_Module) m_Module->Stop();
}

void CServersGroup::WaitForHttpRunner() {
  boost::this_thread::disable_interruption noInterruption;
  if (m_HttpRunner && m_HttpRunner->joinable()) m_HttpRunner->join();
}
