#pragma once
// The listening side: resolves and binds the configured address, accepts
// connections, and runs the I/O service on the worker threads.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio.hpp>

#include "httpd/connection.h"
#include "httpd/request_handler.h"

namespace httpd {

class CServer {
 public:
  static constexpr unsigned kThreadCount = 64;
  // Starts one worker thread; may throw as std::thread's constructor does.
  typedef std::function<std::thread(std::function<void()> body)> CWorkerStarter;

  // Resolves, binds, listens and posts the first accept; raises a system error.
  CServer(const std::string& address, const std::string& port);
  // Only after Run has returned (or was never called).
  ~CServer();
  CServer(const CServer&) = delete;
  CServer& operator=(const CServer&) = delete;

  // Runs the I/O service on the worker threads; returns when all have ended.
  // When a worker cannot be started, the ones already running are stopped and
  // joined, and the failure is raised.
  void Run();
  // Every worker returns once its current handler ends; queued work is not run.
  void StopService();
  // Cancels the pending accept; raises a system error when the close fails.
  // Waits for an accept handler that is using the acceptor on a worker.
  void CloseAcceptor();

  // The port actually bound (the configured one, or the system's pick for "0").
  unsigned short LocalPort();
  // Whether the listening socket holds its port for exclusive use (no reuse).
  bool IsAddressExclusive();

  // Tests: how every server starts its workers (null: std::thread), and a call
  // made inside the accept handler while it uses the acceptor.
  static void SetWorkerStarter(CWorkerStarter starter);
  static void SetAcceptHook(std::function<void()> hook);

 private:
  void StartAccept();
  void HandleAccept(const boost::system::error_code& error);
  void RetryAcceptLater();

  CRequestHandler m_Handler;
  boost::asio::io_context m_IoContext;
  boost::asio::ip::tcp::acceptor m_Acceptor;
  boost::asio::steady_timer m_RetryTimer;
  ConnectionPtr m_NextConnection;
  const unsigned m_ThreadCount = kThreadCount;
  // Held wherever the acceptor is used: the accept handler and its retry run on
  // a worker, CloseAcceptor on the servers thread, and an acceptor is not safe
  // for concurrent use.
  std::mutex m_AcceptorLock;
};

}  // namespace httpd
