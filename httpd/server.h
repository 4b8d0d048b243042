#pragma once
// The listening side: resolves and binds the configured address, accepts
// connections, and runs the I/O service on the worker threads.
#include <memory>
#include <string>

#include <boost/asio.hpp>

#include "httpd/connection.h"
#include "httpd/request_handler.h"

namespace httpd {

class CServer {
 public:
  static constexpr unsigned kThreadCount = 64;

  // Resolves, binds, listens and posts the first accept; raises a system error.
  CServer(const std::string& address, const std::string& port);
  // Only after Run has returned (or was never called).
  ~CServer();
  CServer(const CServer&) = delete;
  CServer& operator=(const CServer&) = delete;

  // Runs the I/O service on the worker threads; returns when all have ended.
  void Run();
  // Every worker returns once its current handler ends; queued work is not run.
  void StopService();
  // Cancels the pending accept; raises a system error when the close fails.
  void CloseAcceptor();

  // The port actually bound (the configured one, or the system's pick for "0").
  unsigned short LocalPort() const;
  // The listening socket, for a look at its options.
  const boost::asio::ip::tcp::acceptor& Acceptor() const { return m_Acceptor; }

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
};

}  // namespace httpd
