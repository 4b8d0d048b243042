#pragma once
// Runs the servers side by side on runner threads of their own until the servers
// thread is interrupted. A local object of the servers thread.
#include <memory>
#include <mutex>

#include <boost/thread/thread.hpp>

namespace httpd {
class CServer;
}

class CServersGroup {
 public:
  CServersGroup() = default;
  // Lets the runner threads go on detached; does not wait for them.
  ~CServersGroup();
  CServersGroup(const CServersGroup&) = delete;
  CServersGroup& operator=(const CServersGroup&) = delete;

  // Starts the HTTP runner and waits for it. Raises boost::thread_interrupted when
  // the servers thread is interrupted during the wait.
  void Start(httpd::CServer& server);
  // Stops the I/O service, then closes the acceptor (which may raise).
  void Stop();
  // Waits, without interruption, until the HTTP runner thread has ended.
  void WaitForHttpRunner();

 private:
  std::mutex m_Lock;
  std::unique_ptr<boost::thread> m_HttpRunner;
  httpd::CServer* m_Server = nullptr;
};
