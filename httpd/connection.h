#pragma once
// One accepted TCP connection: reads a request, has it answered, writes the reply
// and reads the next one; while a live stream runs it answers the same request
// again after every write. Owned through shared references; every pending
// operation holds one.
#include <array>
#include <cstddef>
#include <memory>
#include <mutex>

#include <boost/asio.hpp>
#include <boost/logic/tribool.hpp>

#include "httpd/reply.h"
#include "httpd/request.h"
#include "httpd/request_parser.h"

namespace httpd {

class CRequestHandler;

class CConnection : public std::enable_shared_from_this<CConnection> {
 public:
  static constexpr std::size_t kBufferSize = 8192;
  // What a closing connection reads and drops from its peer before it closes anyway.
  static constexpr std::size_t kMaxDrainBytes = 1024 * 1024;

  CConnection(boost::asio::io_context& ioContext, const CRequestHandler& handler);
  virtual ~CConnection() = default;
  CConnection(const CConnection&) = delete;
  CConnection& operator=(const CConnection&) = delete;

  boost::asio::ip::tcp::socket& Socket() { return m_Socket; }
  // Called once the accept has completed into the socket.
  void Start();

  // Set by the live-stream page only, inside the handler (on the strand).
  // false: no stream; indeterminate: header part sent; true: parts flowing.
  boost::logic::tribool m_StreamState{false};
  // Close the socket once the current write completes.
  bool m_CloseAfterWrite = false;

 private:
  void StartRead();
  void HandleRead(const boost::system::error_code& error, std::size_t bytes);
  // Parses what the buffer holds from m_Pending on; answers or reads on.
  void ParseBuffered();
  void Answer();
  void WriteReply();
  void HandleWrite(const boost::system::error_code& error);
  // After the last reply: reads and drops until the peer closes, then closes.
  void Drain();
  void Trace(const char* prefix);

  CRequest m_Request;
  CRequestParser m_Parser;
  const CRequestHandler& m_Handler;
  CReply m_Reply;
  boost::asio::strand<boost::asio::io_context::executor_type> m_Strand;
  boost::asio::ip::tcp::socket m_Socket;
  std::array<char, kBufferSize> m_Buffer;
  // Bytes of the buffer not yet parsed: a pipelined request that follows the last.
  std::size_t m_Pending = 0;
  std::size_t m_Filled = 0;
  // Bytes of the current request so far, to close the connection past the limit.
  std::size_t m_RequestBytes = 0;
  std::size_t m_Drained = 0;
  std::mutex m_WriteMutex;
};

typedef std::shared_ptr<CConnection> ConnectionPtr;

}  // namespace httpd
