#include "servers/servers_group.h"

#include "configuration/log_writers.h"
#include "httpd/server.h"
#include "mod_marvik/mod_marvik_server.h"

namespace {

std::mutex g_StarterLock;
CServersGroup::CRunnerStarter g_RunnerStarter;

std::unique_ptr<boost::thread> StartRunner(std::function<void()> body) {
  CServersGroup::CRunnerStarter starter;
  {
    std::lock_guard<std::mutex> lock(g_StarterLock);
    starter = g_RunnerStarter;
  }
  return starter ? starter(std::move(body)) : std::make_unique<boost::thread>(std::move(body));
}

// Ends an HTTP runner that is already running: its server must not be destroyed
// while the runner or any of its workers still runs.
void EndHttpRunner(httpd::CServer& server, boost::thread& runner) {
  boost::this_thread::disable_interruption noInterruption;
  server.StopService();
  try {
    server.CloseAcceptor();
  } catch (const std::exception&) {
    // The server is destroyed next, which closes it again.
  }
  if (runner.joinable()) runner.join();
}

}  // namespace

void CServersGroup::SetRunnerStarter(CRunnerStarter starter) {
  std::lock_guard<std::mutex> lock(g_StarterLock);
  g_RunnerStarter = std::move(starter);
}

CServersGroup::~CServersGroup() {
  if (m_HttpRunner && m_HttpRunner->joinable()) m_HttpRunner->detach();
  if (m_DvrRunner && m_DvrRunner->joinable()) m_DvrRunner->detach();
}

void CServersGroup::Start(httpd::CServer& server, mod_marvik::CModMarvikServer& module) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_HttpRunner = StartRunner([this, &server] {
    try {
      server.Run();
    } catch (const std::exception& e) {
      WriteEventLog(e.what());
      m_HttpFailed = true;
    }
  });
  try {
    m_DvrRunner = StartRunner([&module] { module.Run(); });
    // Once the runner has started the client it no longer touches the module, so
    // the module may be stopped and destroyed without waiting for the runner.
    module.WaitUntilRunning();
  } catch (...) {
    EndHttpRunner(server, *m_HttpRunner);
    throw;
  }
  m_Server = &server;
  m_Module = &module;
  // The interruption that StopServers requests arrives here.
  m_HttpRunner->join();
  if (m_HttpFailed) return;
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
