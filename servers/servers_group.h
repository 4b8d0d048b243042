#pragma once
// Runs the servers side by side on runner threads of their own until the servers
// thread is interrupted. A local object of the servers thread.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/thread/thread.hpp>

namespace httpd {
class CServer;
}
namespace mod_marvik {
class CModMarvikServer;
}

class CServersGroup {
 public:
  // Starts one runner thread; may throw as boost::thread's constructor does.
  typedef std::function<std::unique_ptr<boost::thread>(std::function<void()> body)> CRunnerStarter;

  CServersGroup() = default;
  // Lets the runner threads go on detached; does not wait for them.
  ~CServersGroup();
  CServersGroup(const CServersGroup&) = delete;
  CServersGroup& operator=(const CServersGroup&) = delete;

  // Starts the HTTP runner and the DVR runner and waits for both. Raises
  // boost::thread_interrupted when the servers thread is interrupted during the
  // wait. When the DVR runner cannot be started, the HTTP server is stopped and
  // its runner has ended before the failure is raised. Returns at once when the
  // HTTP runner ends with a failure (already in the event log): the DVR runner
  // never ends on its own.
  void Start(httpd::CServer& server, mod_marvik::CModMarvikServer& module);
  // Stops the I/O service, closes the acceptor (which may raise; the DVR client
  // then stays), then stops the DVR client and waits for its thread.
  void Stop();
  // Waits, without interruption, until the HTTP runner thread has ended.
  void WaitForHttpRunner();

  // Tests: how every group starts its runner threads (null: boost::thread).
  static void SetRunnerStarter(CRunnerStarter starter);

 private:
  std::mutex m_Lock;
  std::unique_ptr<boost::thread> m_HttpRunner;
  // Blocks for good once it has started the client; never waited for.
  std::unique_ptr<boost::thread> m_DvrRunner;
  httpd::CServer* m_Server = nullptr;
  mod_marvik::CModMarvikServer* m_Module = nullptr;
  std::atomic<bool> m_HttpFailed{false};
};
