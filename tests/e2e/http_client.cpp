/*
 * Implements the blocking test client. The constructor connects to a loopback port and bounds
 * every read. Send writes raw bytes. ReadReply parses one reply out of m_Pending, a buffer that
 * keeps any bytes read past that reply for the next call. Get builds a minimal GET and reads its
 * reply, and IsClosedByPeer reads one byte to see whether the server has closed. FindFreePort and
 * CookieValue are small helpers for the tests.
 */
#include "http_client.h"

#include <winsock2.h>

#include <cstdlib>

namespace asio = boost::asio;
using asio::ip::tcp;

CHttpClient::CHttpClient(unsigned short port) : m_Socket(m_Io) {
  m_Socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // Every read below is bounded: a silent server fails the test instead of hanging it.
  const DWORD timeoutMs = 20000;
  // The option is set on the native Winsock handle as a DWORD of milliseconds. A read that times
  // out returns an error, which ReadReply treats like any other failed read.
  setsockopt(m_Socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO,
             reinterpret_cast<const char*>(&timeoutMs), sizeof timeoutMs);
}

void CHttpClient::Send(const std::string& bytes) { asio::write(m_Socket, asio::buffer(bytes)); }

CHttpReply CHttpClient::ReadReply() {
  CHttpReply reply;
  boost::system::error_code error;
  std::size_t headerEnd;
  char chunk[8192];
  // Reads until the blank line that ends the headers is buffered. Bytes past it stay in m_Pending
  // for the body or a later reply.
  while ((headerEnd = m_Pending.find("\r\n\r\n")) == std::string::npos) {
    const std::size_t n = m_Socket.read_some(asio::buffer(chunk), error);
    // On any read error, including the timeout or a close, the reply is returned with ok still
    // false.
    if (error) return reply;
    m_Pending.append(chunk, n);
  }
  // head keeps the last header's CRLF, so every line in it ends in CRLF. The erase drops the
  // header block and the blank line together.
  const std::string head = m_Pending.substr(0, headerEnd + 2);
  m_Pending.erase(0, headerEnd + 4);
  std::size_t lineEnd = head.find("\r\n");
  reply.statusLine = head.substr(0, lineEnd);
  // The code starts after the 9 characters of "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" gives 404.
  // A line shorter than 12 characters leaves status at 0.
  if (reply.statusLine.size() >= 12) reply.status = std::atoi(reply.statusLine.c_str() + 9);
  // Each pass takes one header line and moves at past its CRLF. Lines without ": " are skipped.
  for (std::size_t at = lineEnd + 2; at < head.size(); at = lineEnd + 2) {
    lineEnd = head.find("\r\n", at);
    const std::string line = head.substr(at, lineEnd - at);
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos)
      reply.headers.emplace(line.substr(0, colon), line.substr(colon + 2));
  }
  // A missing Content-Length gives an empty text, which strtoul reads as 0, so the body is empty.
  const std::size_t length = std::strtoul(reply.Header("Content-Length").c_str(), nullptr, 10);
  while (m_Pending.size() < length) {
    const std::size_t n = m_Socket.read_some(asio::buffer(chunk), error);
    if (error) return reply;
    m_Pending.append(chunk, n);
  }
  // Only length bytes form the body. Anything after them is left for the next ReadReply on this
  // connection.
  reply.body = m_Pending.substr(0, length);
  m_Pending.erase(0, length);
  reply.ok = true;
  return reply;
}

CHttpReply CHttpClient::Get(const std::string& target, const std::string& extraHeaders) {
  // The final "\r\n" ends the header block. This only holds when every line in extraHeaders ends
  // in CRLF.
  Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n");
  return ReadReply();
}

bool CHttpClient::IsClosedByPeer() {
  char byte;
  boost::system::error_code error;
  m_Socket.read_some(asio::buffer(&byte, 1), error);
  // Any other outcome, such as a byte of data or a timeout, counts as not closed.
  return error == asio::error::eof || error == asio::error::connection_reset;
}

unsigned short FindFreePort() {
  asio::io_context io;
  // Port 0 lets the system pick a free port. The acceptor closes on return, so another process may
  // take the port before the test binds it.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

std::string CookieValue(const std::string& setCookie) {
  const std::size_t start = setCookie.find("WSID=");
  if (start == std::string::npos) return std::string();
  const std::size_t end = setCookie.find(';', start);
  // Skips the 5 characters of "WSID=". For "WSID=AB; path=/", start is 0 and end is 7, giving
  // "AB". With no ';', end is npos and the value runs to the end of the text.
  return setCookie.substr(start + 5, end - start - 5);
}
