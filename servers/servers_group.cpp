#include "servers/servers_group.h"

#include "configuration/log_writers.h"
#include "httpd/server.h"

CServersGroup::~CServersGroup() {
  if (m_HttpRunner && m_HttpRunner->joinable()) m_HttpRunner->detach();
}

void CServersGroup::Start(httpd::CServer& server) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_HttpRunner = std::make_unique<boost::thread>([&server] {
    try {
      server.Run();
    } catch (const std::exception& e) {
      WriteEventLog(e.what());
    }
  });
  m_Server = &server;
  // The interruption that StopServers requests arrives here.
  m_HttpRunner->join();
}

void CServersGroup::Stop() {
  std::lock_guard<std::mutex> lock(m_Lock);
  if (!m_Server) return;
  m_Server->StopService();
  m_Server->CloseAcceptor();
}

void CServersGroup::WaitForHttpRunner() {
  boost::this_thread::disable_interruption noInterruption;
  if (m_HttpRunner && m_HttpRunner->joinable()) m_HttpRunner->join();
}
