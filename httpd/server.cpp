#include "httpd/server.h"

#include <chrono>
#include <thread>
#include <vector>

namespace httpd {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

using ExclusiveAddressUse = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;

std::mutex g_SeamLock;
CServer::CWorkerStarter g_WorkerStarter;
std::function<void()> g_AcceptHook;

std::thread StartWorker(std::function<void()> body) {
  CServer::CWorkerStarter starter;
  {
    std::lock_guard<std::mutex> lock(g_SeamLock);
    starter = g_WorkerStarter;
  }
  return starter ? starter(std::move(body)) : std::thread(std::move(body));
}

void RunAcceptHook() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(g_SeamLock);
    hook = g_AcceptHook;
  }
  if (hook) hook();
}

}  // namespace

void CServer::SetWorkerStarter(CWorkerStarter starter) {
  std::lock_guard<std::mutex> lock(g_SeamLock);
  g_WorkerStarter = std::move(starter);
}

void CServer::SetAcceptHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(g_SeamLock);
  g_AcceptHook = std::move(hook);
}

CServer::CServer(const std::string& address, const std::string& port)
    : m_Acceptor(m_IoContext), m_RetryTimer(m_IoContext) {
  tcp::resolver resolver(m_IoContext);
  const tcp::endpoint endpoint = *resolver.resolve(address, port).begin();
  m_Acceptor.open(endpoint.protocol());
  // Exclusive use: with address reuse any other local process could bind the same
  // port beside this one and take over its connections.
  m_Acceptor.set_option(ExclusiveAddressUse(true));
  m_Acceptor.bind(endpoint);
  m_Acceptor.listen(asio::socket_base::max_listen_connections);
  StartAccept();
}

CServer::~CServer() {
  m_NextConnection.reset();
  boost::system::error_code ignored;
  m_Acceptor.close(ignored);
}

void CServer::Run() {
  std::vector<std::thread> workers;
  workers.reserve(m_ThreadCount);
  try {
    for (unsigned i = 0; i < m_ThreadCount; ++i) {
      workers.push_back(StartWorker([this] {
        // Handlers catch their own errors; this keeps a worker alive if one slips out.
        for (;;) {
          try {
            m_IoContext.run();
            return;
          } catch (...) {
          }
        }
      }));
    }
  } catch (...) {
    // A joinable thread must not be destroyed: stop and join the ones running.
    m_IoContext.stop();
    for (auto& worker : workers) worker.join();
    throw;
  }
  for (auto& worker : workers) worker.join();
}

void CServer::StopService() { m_IoContext.stop(); }

void CServer::CloseAcceptor() {
  std::lock_guard<std::mutex> lock(m_AcceptorLock);
  m_Acceptor.close();
}

unsigned short CServer::LocalPort() {
  std::lock_guard<std::mutex> lock(m_AcceptorLock);
  return m_Acceptor.local_endpoint().port();
}

bool CServer::IsAddressExclusive() {
  std::lock_guard<std::mutex> lock(m_AcceptorLock);
  ExclusiveAddressUse exclusive;
  m_Acceptor.get_option(exclusive);
  tcp::acceptor::reuse_address reuse;
  m_Acceptor.get_option(reuse);
  return exclusive.value() && !reuse.value();
}

void CServer::StartAccept() {
  m_NextConnection = std::make_shared<CConnection>(m_IoContext, m_Handler);
  m_Acceptor.async_accept(m_NextConnection->Socket(),
                          [this](const boost::system::error_code& e) { HandleAccept(e); });
}

void CServer::HandleAccept(const boost::system::error_code& error) {
  std::lock_guard<std::mutex> lock(m_AcceptorLock);
  if (error == asio::error::operation_aborted || !m_Acceptor.is_open()) return;
  RunAcceptHook();
  bool accepting = false;
  try {
    if (!error) m_NextConnection->Start();
    // A peer that resets before its accept completes fails only its own accept.
    if (!error || error == asio::error::connection_aborted ||
        error == asio::error::connection_reset) {
      StartAccept();
      accepting = true;
    }
  } catch (...) {
  }
  if (!accepting) RetryAcceptLater();
}

void CServer::RetryAcceptLater() {
  // Out of sockets or memory: neither spin nor stop taking connections for good.
  m_RetryTimer.expires_after(std::chrono::milliseconds(100));
  m_RetryTimer.async_wait([this](const boost::system::error_code& error) {
    std::lock_guard<std::mutex> lock(m_AcceptorLock);
    if (error || !m_Acceptor.is_open()) return;
    try {
      StartAccept();
    } catch (...) {
      RetryAcceptLater();
    }
  });
}

}  // namespace httpd
