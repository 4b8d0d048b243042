// The listening socket is the only one on its port while the server runs.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <string>

#include "httpd/server.h"

namespace {

// Binds a socket with address reuse to 127.0.0.1:port; the Winsock error, 0 on success.
int BindWithAddressReuse(unsigned short port) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return ::WSAGetLastError();
  BOOL on = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  int error = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    error = ::WSAGetLastError();
  else if (::listen(s, 1) != 0)
    error = ::WSAGetLastError();
  ::closesocket(s);
  return error;
}

TEST(Listener, SecondListenerOnTheSamePortFailsWhileTheFirstRuns) {
  httpd::CServer first("127.0.0.1", "0");
  const unsigned short port = first.LocalPort();
  ASSERT_NE(port, 0);

  // Another process that asks for address reuse must not get the port.
  const int error = BindWithAddressReuse(port);
  EXPECT_TRUE(error == WSAEADDRINUSE || error == WSAEACCES) << "bind error " << error;

  // A second server (a second instance of the program) fails to bind as well.
  EXPECT_THROW(httpd::CServer("127.0.0.1", std::to_string(port)), boost::system::system_error);
}

// Under Wine a second bind fails whatever the first socket asked for, so the
// listener's own options are checked as well.
TEST(Listener, AsksForExclusiveUseNotReuse) {
  httpd::CServer server("127.0.0.1", "0");
  EXPECT_TRUE(server.IsAddressExclusive());
}

TEST(Listener, PortIsFreeAgainOnceTheServerIsGone) {
  unsigned short port = 0;
  { port = httpd::CServer("127.0.0.1", "0").LocalPort(); }
  EXPECT_NO_THROW(httpd::CServer("127.0.0.1", std::to_string(port)));
}

}  // namespace
