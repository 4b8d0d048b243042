// A TCP echo round trip on 127.0.0.1 served by several worker threads on one io_context.
#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Each session owns its socket and echoes back what one read returns. Every pending handler holds
// a shared pointer to the session, so it lives as long as an operation is outstanding.
class EchoSession : public std::enable_shared_from_this<EchoSession> {
 public:
  explicit EchoSession(tcp::socket s) : socket_(std::move(s)) {}
  void Start() { Read(); }

 private:
  void Read() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(buf_),
                            [self](boost::system::error_code ec, std::size_t n) {
                              // Any error, including end of stream when the client closes, ends
                              // the chain. The last handler's pointer is then dropped, and the
                              // session and its socket go with it.
                              if (ec) return;
                              // Only the n bytes just read are written back, and the next read
                              // starts only after the write completes, so buf_ is never filled
                              // while it is being sent.
                              asio::async_write(self->socket_, asio::buffer(self->buf_, n),
                                                [self](boost::system::error_code ec2, std::size_t) {
                                                  if (!ec2) self->Read();
                                                });
                            });
  }
  tcp::socket socket_;
  char buf_[512];
};

void Accept(tcp::acceptor& acceptor, std::atomic<int>& accepted) {
  // The handler captures the acceptor and the counter by reference, and both outlive the worker
  // threads. Each accept re-arms another, so every client gets its own session.
  acceptor.async_accept([&](boost::system::error_code ec, tcp::socket s) {
    if (ec) return;
    ++accepted;
    std::make_shared<EchoSession>(std::move(s))->Start();
    Accept(acceptor, accepted);
  });
}

}  // namespace

TEST(Asio, EchoRoundTripWithWorkerThreads) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // Port 0 lets the system pick a free port, which the clients then read from here.
  const auto port = acceptor.local_endpoint().port();
  std::atomic<int> accepted{0};
  Accept(acceptor, accepted);

  // The guard keeps run() from returning in any worker while no handler is ready.
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back([&] { io.run(); });

  constexpr int kClients = 8;
  std::vector<std::thread> clients;
  std::atomic<int> echoed{0};
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      // Each client uses its own io_context and blocking calls, and asio::read waits until exactly
      // msg.size() bytes are back.
      asio::io_context cio;
      tcp::socket s(cio);
      s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
      const std::string msg = "hello from client " + std::to_string(c);
      asio::write(s, asio::buffer(msg));
      std::string back(msg.size(), '\0');
      asio::read(s, asio::buffer(back));
      if (back == msg) ++echoed;
    });
  }
  for (auto& t : clients) t.join();
  // Resetting the guard and stopping the context are both needed, because the re-armed accept and
  // the open session reads would otherwise keep run() busy.
  guard.reset();
  io.stop();
  for (auto& t : workers) t.join();

  EXPECT_EQ(accepted.load(), kClients);
  EXPECT_EQ(echoed.load(), kClients);
}
