#pragma once
// A blocking HTTP/1.1 client on 127.0.0.1 for the tests: raw bytes out, one
// reply (status line, headers, Content-Length body) in.
#include <map>
#include <string>

#include <boost/asio.hpp>

struct CHttpReply {
  int status = 0;
  std::string statusLine;
  std::multimap<std::string, std::string> headers;
  std::string body;
  bool ok = false;  // a whole reply was read

  std::string Header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

class CHttpClient {
 public:
  explicit CHttpClient(unsigned short port);
  void Send(const std::string& bytes);
  CHttpReply ReadReply();
  // GET with optional extra header lines (each ending in "\r\n").
  CHttpReply Get(const std::string& target, const std::string& extraHeaders = "");
  // True when the server closed the connection (bounded wait).
  bool IsClosedByPeer();

 private:
  boost::asio::io_context m_Io;
  boost::asio::ip::tcp::socket m_Socket;
  std::string m_Pending;
};

// A port on 127.0.0.1 that was free a moment ago.
unsigned short FindFreePort();
// The value of "WSID=..." up to ';' in a Set-Cookie text.
std::string CookieValue(const std::string& setCookie);
