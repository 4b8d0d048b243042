// Start-up failures: a thread that cannot be started at any step leaves a clean
// stop (no server destroyed under its running workers, the port released) and
// the failure's text in the event log. And the acceptor is never closed under a
// running accept handler.
#include <gtest/gtest.h>

#include <winsock2.h>  // before windows.h, for Asio
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "configuration/log_capture.h"
#include "httpd/server.h"
#include "servers/servers.h"
#include "servers/servers_group.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/servers/wait_until.h"

namespace {

bool Accepts(unsigned short port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, error);
  return !error;
}

bool HasEvent(const CLogCapture& log, const std::string& text) {
  const std::vector<std::string> events = log.Events();
  return std::find(events.begin(), events.end(), text) != events.end();
}

std::system_error NoThread(const char* what) {
  return std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), what);
}

TEST(StartFailure, EachThreadThatCannotStartLeavesACleanStopAndItsText) {
  struct Case {
    const char* name;
    int failingRunner;  // 1: the HTTP runner, 2: the DVR runner, 0: none
    int failingWorker;  // the n-th HTTP worker, 0: none
  } cases[] = {
      {"the HTTP runner", 1, 0},
      {"the DVR runner", 2, 0},
      {"the tenth HTTP worker", 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string failure = NoThread(c.name).what();
    std::atomic<int> runners{0}, workers{0}, liveWorkers{0};
    CServersGroup::SetRunnerStarter([&](std::function<void()> body) {
      if (++runners == c.failingRunner) throw NoThread(c.name);
      return std::make_unique<boost::thread>(std::move(body));
    });
    httpd::CServer::SetWorkerStarter([&](std::function<void()> body) {
      if (++workers == c.failingWorker) throw NoThread(c.name);
      ++liveWorkers;
      return std::thread([&liveWorkers, body] {
        body();
        --liveWorkers;
      });
    });
    const CConfigFiles files = WriteConfigFiles("admin=secret\n", "a=localhost:5000::\n");
    CLogCapture log;
    StartServers(files.httpdConfig);

    ASSERT_TRUE(WaitUntil([&] { return HasEvent(log, failure); }));
    EXPECT_TRUE(HasEvent(log, "Starting Servers Group"));
    // Released only when the server is destroyed, after all of its workers ended.
    EXPECT_TRUE(WaitUntil([&] { return !Accepts(files.port); }));
    EXPECT_EQ(liveWorkers, 0);
    StopServers();
    const std::vector<std::string> events = log.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), failure), 1);
    CServersGroup::SetRunnerStarter(nullptr);
    httpd::CServer::SetWorkerStarter(nullptr);
  }
}

// The acceptor is closed on the servers thread while an accept may complete on
// a worker: the close waits for that handler. The handler here holds on for up
// to a second to see whether the close gets through meanwhile; it must not.
TEST(StartFailure, CloseAcceptorWaitsForARunningAcceptHandler) {
  httpd::CServer server("127.0.0.1", "0");
  const unsigned short port = server.LocalPort();
  std::atomic<bool> inside{false}, closed{false}, closedUnderHandler{false};
  httpd::CServer::SetAcceptHook([&] {
    inside = true;
    closedUnderHandler = WaitUntil([&] { return closed.load(); }, 1000);
  });
  std::thread runner([&] { server.Run(); });

  ASSERT_TRUE(Accepts(port));
  ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));
  std::thread closer([&] {
    server.CloseAcceptor();
    closed = true;
  });
  closer.join();
  EXPECT_FALSE(closedUnderHandler);
  // As in the case above, the port may be given back a moment after the close returns.
  EXPECT_TRUE(WaitUntil([&] { return !Accepts(port); }));

  server.StopService();
  runner.join();
  httpd::CServer::SetAcceptHook(nullptr);
}

}  // namespace
