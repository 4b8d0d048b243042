// Live pictures over real sockets: an in-process server on 127.0.0.1 whose DVR
// module is the fake one, so every byte of a stream is known in advance.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio.hpp>

#include "fake_dvr_module.h"
#include "httpd/connection.h"
#include "httpd/server.h"
#include "webapp_fixture.h"

using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

const char kPartString[] = "\r\n--mjpegboundary\r\n";

// A raw client: what the server writes is kept as bytes, with bounded waits.
class CRawClient {
 public:
  // receiveBuffer: the socket's receive buffer in bytes; 0 keeps the system's.
  explicit CRawClient(unsigned short port, int receiveBuffer = 0) : m_Socket(m_Io) {
    m_Socket.open(asio::ip::tcp::v4());
    if (receiveBuffer) m_Socket.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    m_Socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }

  void Send(const std::string& bytes) { asio::write(m_Socket, asio::buffer(bytes)); }

  void Get(const std::string& target, const std::string& cookie = "") {
    Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         (cookie.empty() ? "" : "Cookie: WSID=" + cookie + "\r\n") + "\r\n");
  }

  // Reads until the buffer holds at least n bytes, the peer closes, or time runs out.
  bool Fill(std::size_t n, std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_Buffer.size() < n && !m_Closed) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= 0ms) return false;
      bool done = false;
      m_Socket.async_read_some(asio::buffer(m_Chunk),
                               [&](const boost::system::error_code& e, std::size_t k) {
                                 if (e) m_Closed = true;
                                 m_Buffer.append(m_Chunk.data(), k);
                                 done = true;
                               });
      m_Io.restart();
      m_Io.run_for(left);
      if (!done) {
        m_Socket.cancel();
        m_Io.restart();
        m_Io.run();
        return false;
      }
    }
    return m_Buffer.size() >= n;
  }

  bool FillUntil(const std::string& marker, std::chrono::milliseconds limit = 5000ms) {
    while (m_Buffer.find(marker) == std::string::npos)
      if (!Fill(m_Buffer.size() + 1, limit)) return false;
    return true;
  }

  std::string Take(std::size_t n) {
    const std::string head = m_Buffer.substr(0, n);
    m_Buffer.erase(0, n);
    return head;
  }

  // One reply with a Content-Length, status line and headers included.
  std::string TakeReply() {
    if (!FillUntil("\r\n\r\n")) return std::string();
    const std::size_t end = m_Buffer.find("\r\n\r\n") + 4;
    const std::size_t at = m_Buffer.find("Content-Length: ");
    const std::size_t length = at < end ? std::stoul(m_Buffer.substr(at + 16)) : 0;
    Fill(end + length);
    return Take(end + length);
  }

  // True when the peer closes within the limit.
  bool WaitClosed(std::chrono::milliseconds limit) {
    Fill(std::string::npos, limit);
    return m_Closed;
  }

  const std::string& Buffer() const { return m_Buffer; }

 private:
  asio::io_context m_Io;
  asio::ip::tcp::socket m_Socket;
  std::array<char, 8192> m_Chunk;
  std::string m_Buffer;
  bool m_Closed = false;
};

class LivePictures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LoadWebappFixture();
    s_Server = std::make_unique<httpd::CServer>("127.0.0.1", "0");
    s_Runner = std::thread([] { s_Server->Run(); });
  }
  static void TearDownTestSuite() {
    s_Server->CloseAcceptor();
    s_Server->StopService();
    s_Runner.join();
    s_Server.reset();
  }
  void SetUp() override {
    FakeDvr().Reset();
    m_Cookie = Login("operator", "op-pass");
    ASSERT_FALSE(m_Cookie.empty());
  }

  static unsigned short Port() { return s_Server->LocalPort(); }

  // Polls until done() holds, up to a generous limit.
  template <class Done>
  static bool WaitUntil(Done done, std::chrono::milliseconds limit = 20000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  static void Mute(const wchar_t* camera, bool muted) {
    std::lock_guard<std::mutex> lock(FakeDvr().mutex);
    FakeDvr().muted[camera] = muted;
  }

  static void SetPictureWait(std::chrono::milliseconds wait) {
    std::lock_guard<std::mutex> lock(FakeDvr().mutex);
    FakeDvr().pictureWait = wait;
  }

  static std::string Login(const std::string& user, const std::string& password) {
    CRawClient client(Port());
    client.Get("/login.dyn?u=" + user + "&p=" + password);
    const std::string reply = client.TakeReply();
    const std::size_t at = reply.find("Set-Cookie: WSID=");
    if (at == std::string::npos) return std::string();
    return reply.substr(at + 17, reply.find(';', at) - at - 17);
  }

  // The exact header block of a stream, then the part string that opens the first part.
  static std::string StreamStart() {
    return "HTTP/1.1 200 OK\r\n"
           "Content-Type: multipart/x-mixed-replace; boundary=--mjpegboundary\r\n"
           "Cache-Control: no-cache\r\nPragma: no-cache\r\n\r\n" +
           std::string(kPartString);
  }

  // Reads one picture part; returns the JPEG, or "" when the part is not as it must be.
  static std::string TakePart(CRawClient& client) {
    if (!client.FillUntil("\r\n\r\n")) return std::string();
    const std::string head = client.Take(client.Buffer().find("\r\n\r\n") + 4);
    const std::string prefix =
        "Content-Type: image/jpeg\r\nCache-Control: no-cache\r\nPragma: "
        "no-cache\r\nContent-Length: ";
    EXPECT_EQ(0u, head.rfind(prefix, 0)) << head;
    const std::size_t length = std::stoul(head.substr(prefix.size()));
    EXPECT_TRUE(client.Fill(length + sizeof kPartString - 1));
    const std::string jpeg = client.Take(length);
    EXPECT_EQ(kPartString, client.Take(sizeof kPartString - 1));  // the body is 19 bytes longer
    return jpeg;
  }

  // Asks for the camera's stream and reads its header block and first part.
  bool OpenStream(CRawClient& client, const std::string& device) {
    client.Get("/live-video-frame.dyn?device=" + device + "&stream=1", m_Cookie);
    if (!client.Fill(StreamStart().size())) return false;
    EXPECT_EQ(StreamStart(), client.Take(StreamStart().size()));
    return !TakePart(client).empty();
  }

  static std::unique_ptr<httpd::CServer> s_Server;
  static std::thread s_Runner;
  std::string m_Cookie;
};

std::unique_ptr<httpd::CServer> LivePictures::s_Server;
std::thread LivePictures::s_Runner;

std::string Picture(int n) {
  const auto bytes = CFakeDvrModule::Picture(n);
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(LivePictures, SinglePictureRepliesAndSizes) {
  CRawClient client(Port());
  client.Get("/live-video-frame.dyn?device={S1-D1}&res=4cif&ts=12x", m_Cookie);
  const std::string jpeg = Picture(1);
  EXPECT_EQ(
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(jpeg.size()) +
          "\r\nCache-Control: no-cache\r\nPragma: no-cache\r\nContent-Type: image/jpeg\r\n\r\n" +
          jpeg,
      client.TakeReply());
  client.Get("/live-video-frame.dyn?device={S1-D1}", m_Cookie);
  EXPECT_EQ(0u, client.TakeReply().rfind("HTTP/1.1 200 OK\r\n", 0));
  std::lock_guard<std::mutex> lock(FakeDvr().mutex);
  ASSERT_EQ(2u, FakeDvr().frameCalls.size());
  EXPECT_EQ(2, FakeDvr().frameCalls[0].second);  // "4CIF" in any case
  EXPECT_EQ(1, FakeDvr().frameCalls[1].second);  // no size: "CIF"
}

TEST_F(LivePictures, RefusedPicturesKeepTheConnectionOpen) {
  FakeDvr().broken[L"{S1-D2}"] = true;
  struct {
    const char* device;
    const char* statusLine;
  } const cases[] = {
      {"{S1-D2}", "HTTP/1.1 503 Service Unavailable"},  // listed, but it cannot be started
      {"{S9-D9}", "HTTP/1.1 503 Service Unavailable"},  // unknown: no picture to be had
      {"{S1%5cx-D3}", "HTTP/1.1 403 Forbidden"},        // another user's camera
  };
  CRawClient client(Port());
  for (const auto& c : cases) {
    client.Get(std::string("/live-video-frame.dyn?device=") + c.device, m_Cookie);
    EXPECT_EQ(0u, client.TakeReply().rfind(c.statusLine, 0)) << c.device;
  }
  client.Get("/live-video-frame.dyn?device={S1-D1}", m_Cookie);
  EXPECT_EQ(0u, client.TakeReply().rfind("HTTP/1.1 200 OK", 0));
  // Nothing of another user's camera was fetched.
  std::lock_guard<std::mutex> lock(FakeDvr().mutex);
  for (const auto& call : FakeDvr().frameCalls) EXPECT_NE(L"{S1\\x-D3}", call.first);
}

TEST_F(LivePictures, EscapedIdentifierReachesItsOwnUsersCamera) {
  const std::string guard = Login("guard", "guard-pass");
  CRawClient client(Port());
  client.Get("/live-video-frame.dyn?device={S1%5cx-D3}", guard);
  EXPECT_EQ(0u, client.TakeReply().rfind("HTTP/1.1 200 OK", 0));
}

TEST_F(LivePictures, StreamBytesFromTheFirstWriteOn) {
  for (const char* stream : {"stream=1", "stream=0", "stream="}) {
    FakeDvr().Reset();
    CRawClient client(Port());
    client.Get(std::string("/live-video-frame.dyn?device={S1-D1}&res=QCIF&") + stream, m_Cookie);
    ASSERT_TRUE(client.Fill(StreamStart().size())) << stream;
    EXPECT_EQ(StreamStart(), client.Take(StreamStart().size())) << stream;
    // Each part carries one whole picture, in the order fetched; the first two
    // pictures fetched only paced the header parts.
    int previous = 2;
    for (int part = 0; part < 5; ++part) {
      const std::string jpeg = TakePart(client);
      ASSERT_GT(jpeg.size(), 3u);
      const int n = static_cast<unsigned char>(jpeg[2]);  // the picture's number
      EXPECT_EQ(Picture(n), jpeg);
      EXPECT_TRUE(part == 0 ? n > previous : n == previous + 1) << stream << " part " << part;
      previous = n;
    }
  }
}

// A reply larger than the socket takes at once: the rest is written later, and a
// request sent right behind it is answered after it, every byte in order.
TEST_F(LivePictures, RepliesTheSocketCannotTakeAtOnceArriveWholeAndInOrder) {
  std::string big(4 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  WriteWholeFile(LoadWebappFixture().documentRoot + "\\big.txt", big);
  const long late = httpd::CConnection::LateWriteCount();
  CRawClient client(Port(), 1024);
  const std::string request =
      "GET /big.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: WSID=" + m_Cookie + "\r\n\r\n";
  client.Send(request + request);
  // Nothing is read until the first reply has had to leave its rest for later.
  ASSERT_TRUE(WaitUntil([&] { return httpd::CConnection::LateWriteCount() > late; }));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(client.FillUntil("\r\n\r\n")) << "reply " << i;
    const std::string head = client.Take(client.Buffer().find("\r\n\r\n") + 4);
    EXPECT_EQ(0u, head.rfind("HTTP/1.1 200 OK\r\n", 0)) << head;
    EXPECT_NE(std::string::npos, head.find("Content-Length: " + std::to_string(big.size())));
    ASSERT_TRUE(client.Fill(big.size(), 20000ms)) << "reply " << i;
    EXPECT_TRUE(client.Take(big.size()) == big) << "reply " << i;
  }
}

TEST_F(LivePictures, StreamEndsSilentlyWhenTheCameraStops) {
  CRawClient client(Port());
  ASSERT_TRUE(OpenStream(client, "{S1-D1}"));
  {
    std::lock_guard<std::mutex> lock(FakeDvr().mutex);
    FakeDvr().muted[L"{S1-D1}"] = true;
  }
  // Parts already fetched may still arrive whole; then the socket closes with no byte more.
  ASSERT_TRUE(client.WaitClosed(FakeDvr().pictureWait + 3000ms));
  while (!client.Buffer().empty()) ASSERT_FALSE(TakePart(client).empty());
}

// A camera that goes while a request registers its wait answers the waiter from
// the request's own thread. The answer still goes out after the request's handler
// has returned, and the connection answers the requests around it: one answered
// at once after it, one pipelined before it (whose write runs the lost camera's
// request), and one sent while the answer, too large for the socket at once, is
// still being written.
TEST_F(LivePictures, AnAnswerGivenInsideItsOwnRequestGoesOutAndTheConnectionGoesOn) {
  std::string big(4 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + i / 997);
  const auto bigJpeg = std::make_shared<const std::vector<unsigned char>>(big.begin(), big.end());
  const std::string page = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string lost = "GET /live-video-frame.dyn?device={S1-D2} HTTP/1.1\r\nHost: "
                           "127.0.0.1\r\nCookie: WSID=" + m_Cookie + "\r\n\r\n";
  const struct {
    const char* name;
    bool withPicture;  // else the camera answers "no picture"
    bool behindPage;   // pipelined behind a request answered at once
  } cases[] = {
      {"keep-alive", false, false},
      {"pipelined", false, true},
      {"write still pending", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDvr().Reset();
    FakeDvr().goneUnderRequest[L"{S1-D2}"] = c.withPicture ? bigJpeg : nullptr;
    const long late = httpd::CConnection::LateWriteCount();
    // A small receive buffer keeps the large answer from going out at once.
    CRawClient client(Port(), c.withPicture ? 1024 : 0);
    client.Send(c.behindPage ? page + lost : lost);
    if (c.behindPage) {
      EXPECT_EQ(0u, client.TakeReply().rfind("HTTP/1.1 200 OK\r\n", 0));
    }
    if (c.withPicture) {
      ASSERT_TRUE(WaitUntil([&] { return httpd::CConnection::LateWriteCount() > late; }));
      ASSERT_TRUE(client.FillUntil("\r\n\r\n"));
      const std::string head = client.Take(client.Buffer().find("\r\n\r\n") + 4);
      EXPECT_EQ(0u, head.rfind("HTTP/1.1 200 OK\r\n", 0)) << head;
      ASSERT_TRUE(client.Fill(big.size(), 20000ms)) << "the picture did not arrive whole";
      EXPECT_TRUE(client.Take(big.size()) == big) << "the picture's bytes changed under the write";
    } else {
      const std::string reply = client.TakeReply();
      EXPECT_EQ(0u, reply.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0))
          << "the lost camera's request got: " << reply;
    }
    client.Send(page);
    const std::string reply = client.TakeReply();
    EXPECT_EQ(0u, reply.rfind("HTTP/1.1 200 OK\r\n", 0)) << "the next request got: " << reply;
    EXPECT_TRUE(client.Buffer().empty());
  }
}

// A stream asks the file system about its page again at least once a second:
// a ".forbidden" marker put into the root ends it with a 403.
TEST_F(LivePictures, ForbiddenMarkerPutDuringAStreamEndsIt) {
  CRawClient client(Port());
  ASSERT_TRUE(OpenStream(client, "{S1-D1}"));
  const std::string marker = LoadWebappFixture().documentRoot + "\\.forbidden";
  WriteWholeFile(marker, "");
  const bool closed = client.WaitClosed(5000ms);
  DeleteFileA(marker.c_str());
  ASSERT_TRUE(closed);
  while (client.Buffer().rfind("Content-Type: image/jpeg", 0) == 0) TakePart(client);
  EXPECT_EQ(0u, client.TakeReply().rfind("HTTP/1.1 403 Forbidden", 0));
}

TEST_F(LivePictures, StreamOfAnUnstartableCameraIs503AndCloses) {
  FakeDvr().broken[L"{S1-D1}"] = true;
  CRawClient client(Port());
  client.Get("/live-video-frame.dyn?device={S1-D1}&stream=1", m_Cookie);
  EXPECT_EQ(0u, client.TakeReply().rfind("HTTP/1.1 503 Service Unavailable", 0));
  EXPECT_TRUE(client.WaitClosed(3000ms));
}

TEST_F(LivePictures, StreamOfAnotherUsersCameraIs403) {
  CRawClient client(Port());
  client.Get("/live-video-frame.dyn?device={S1%5cx-D3}&stream=1", m_Cookie);
  EXPECT_EQ(0u, client.TakeReply().rfind("HTTP/1.1 403 Forbidden", 0));
  EXPECT_TRUE(client.WaitClosed(3000ms));
}

TEST_F(LivePictures, LogoutElsewhereEndsTheStream) {
  // A slow camera, so that no part is on its way unread when the logout happens.
  FakeDvr().frameInterval = 200ms;
  CRawClient stream(Port());
  ASSERT_TRUE(OpenStream(stream, "{S1-D1}"));

  CRawClient other(Port());
  other.Get("/logout.dyn", m_Cookie);
  EXPECT_EQ(0u, other.TakeReply().rfind("HTTP/1.1 302", 0));

  // At most the part being fetched at the logout, then the redirect, then the close.
  ASSERT_TRUE(stream.WaitClosed(3000ms));
  int parts = 0;
  while (stream.Buffer().rfind("Content-Type: image/jpeg", 0) == 0) {
    TakePart(stream);
    ++parts;
  }
  EXPECT_LE(parts, 1);
  const std::string last = stream.TakeReply();
  EXPECT_EQ(0u, last.rfind("HTTP/1.1 302 Moved Temporarily\r\n", 0)) << last;
  EXPECT_NE(std::string::npos, last.find("Location: /notauthorized.html"));
  EXPECT_TRUE(stream.Buffer().empty());
}

// No picture within the picture wait: the answer comes when the wait runs out, as
// a 503 before a stream's header and for a single picture, and with the
// connection kept open for a single picture only.
TEST_F(LivePictures, WaitRunsOutWithoutAPicture) {
  Mute(L"{S1-D1}", true);
  CRawClient single(Port());
  single.Get("/live-video-frame.dyn?device={S1-D1}", m_Cookie);
  EXPECT_EQ(0u, single.TakeReply().rfind("HTTP/1.1 503 Service Unavailable", 0));
  CRawClient stream(Port());
  stream.Get("/live-video-frame.dyn?device={S1-D1}&stream=1", m_Cookie);
  EXPECT_EQ(0u, stream.TakeReply().rfind("HTTP/1.1 503 Service Unavailable", 0));
  EXPECT_TRUE(stream.WaitClosed(3000ms));
  EXPECT_TRUE(WaitUntil([] { return s_Server->WaitingPictureCount() == 0; }));

  Mute(L"{S1-D1}", false);
  single.Get("/live-video-frame.dyn?device={S1-D1}", m_Cookie);
  EXPECT_EQ(0u, single.TakeReply().rfind("HTTP/1.1 200 OK", 0));
}

// A viewer who closes while the camera is silent frees the waiter and the
// connection at once, not when a picture or the end of the wait comes.
TEST_F(LivePictures, GoneViewersFreeTheirWaiters) {
  Mute(L"{S1-D2}", true);
  SetPictureWait(120000ms);
  const long connections = httpd::CConnection::InstanceCount();
  const std::size_t kBatch = 50;
  for (int round = 0; round < 20; ++round) {  // 1000 viewers
    std::vector<std::unique_ptr<CRawClient>> viewers;
    for (std::size_t i = 0; i < kBatch; ++i) {
      viewers.push_back(std::make_unique<CRawClient>(Port()));
      viewers.back()->Get("/live-video-frame.dyn?device={S1-D2}&stream=1&res=QCIF", m_Cookie);
    }
    ASSERT_TRUE(WaitUntil([&] { return s_Server->WaitingPictureCount() == kBatch; }))
        << "round " << round << ": " << s_Server->WaitingPictureCount();
    viewers.clear();
    ASSERT_TRUE(WaitUntil([] { return s_Server->WaitingPictureCount() == 0; }))
        << "round " << round << ": " << s_Server->WaitingPictureCount() << " still waiting";
  }
  EXPECT_TRUE(WaitUntil([&] { return httpd::CConnection::InstanceCount() <= connections; }))
      << httpd::CConnection::InstanceCount() << " connections, " << connections << " before";
  std::lock_guard<std::mutex> lock(FakeDvr().mutex);
  EXPECT_LE(FakeDvr().waiters.size(), kBatch);  // the camera keeps no gone viewer for long
}

// Many streams that wait for a silent camera hold no thread: ten logins, one
// after another, are all answered while every stream still waits.
TEST_F(LivePictures, LoginsPassWhileManyStreamsWait) {
  Mute(L"{S1-D1}", true);
  SetPictureWait(120000ms);
  const std::size_t kStreams = 300;
  std::vector<std::unique_ptr<CRawClient>> streams;
  for (std::size_t i = 0; i < kStreams; ++i) {
    streams.push_back(std::make_unique<CRawClient>(Port()));
    streams.back()->Get("/live-video-frame.dyn?device={S1-D1}&stream=1", m_Cookie);
  }
  ASSERT_TRUE(WaitUntil([&] { return s_Server->WaitingPictureCount() == kStreams; }))
      << s_Server->WaitingPictureCount();
  const struct {
    const char* user;
    const char* password;
  } logins[] = {{"operator", "op-pass"}, {"guard", "guard-pass"}, {"lonely", "lonely-pass"},
                {"operator", "op-pass"}, {"guard", "guard-pass"}, {"lonely", "lonely-pass"},
                {"operator", "op-pass"}, {"guard", "guard-pass"}, {"lonely", "lonely-pass"},
                {"operator", "op-pass"}};
  for (const auto& login : logins) EXPECT_FALSE(Login(login.user, login.password).empty());
  // Still waiting: every stream's waiter is there (a closed one would have gone),
  // and not one byte has reached any stream.
  EXPECT_EQ(kStreams, s_Server->WaitingPictureCount());
  for (auto& stream : streams) EXPECT_TRUE(stream->Buffer().empty());
  streams.clear();
  EXPECT_TRUE(WaitUntil([] { return s_Server->WaitingPictureCount() == 0; }));
}

// A server stopped while streams wait for a silent camera ends, closes every
// connection, and a picture that comes afterwards reaches no handler.
TEST_F(LivePictures, ServerStopsWithWaitersPending) {
  Mute(L"{S1-D2}", true);
  SetPictureWait(120000ms);
  const long connections = httpd::CConnection::InstanceCount();
  auto server = std::make_unique<httpd::CServer>("127.0.0.1", "0");
  std::thread runner([&] { server->Run(); });
  std::vector<std::unique_ptr<CRawClient>> streams;
  for (int i = 0; i < 20; ++i) {
    streams.push_back(std::make_unique<CRawClient>(server->LocalPort()));
    streams.back()->Get("/live-video-frame.dyn?device={S1-D2}&stream=1", m_Cookie);
  }
  ASSERT_TRUE(WaitUntil([&] { return server->WaitingPictureCount() == 20; }));
  server->StopService();
  server->CloseAcceptor();
  runner.join();
  server.reset();
  EXPECT_LE(httpd::CConnection::InstanceCount(), connections);
  for (auto& stream : streams) EXPECT_TRUE(stream->WaitClosed(5000ms));
  for (auto& stream : streams) EXPECT_TRUE(stream->Buffer().empty());
  // The camera speaks again: its waiters are done, and nothing runs for them.
  Mute(L"{S1-D2}", false);
  EXPECT_TRUE(WaitUntil([] {
    std::lock_guard<std::mutex> lock(FakeDvr().mutex);
    return FakeDvr().waiters.empty();
  }));
}

}  // namespace
