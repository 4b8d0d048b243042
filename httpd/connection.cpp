#include "httpd/connection.h"

#include <algorithm>
#include <exception>
#include <string>
#include <tuple>

#include "configuration/log_writers.h"
#include "httpd/request_handler.h"

namespace httpd {

namespace asio = boost::asio;

std::atomic<long> CConnection::s_Instances{0};
std::atomic<long> CConnection::s_LateWrites{0};

CConnection::CConnection(asio::io_context& ioContext, const CRequestHandler& handler,
                         std::shared_ptr<mod_marvik::CFrameWaiters> frameWaiters)
    : m_Handler(handler),
      m_Strand(asio::make_strand(ioContext)),
      m_Socket(ioContext),
      m_FrameWaiters(std::move(frameWaiters)) {
  ResetRequest(m_Request);
  ++s_Instances;
}

CConnection::~CConnection() { --s_Instances; }

void CConnection::Start() {
  // Writes try a plain send first (see SendNow); asynchronous operations ignore the mode.
  boost::system::error_code error;
  m_Socket.non_blocking(true, error);
  m_SendsDirect = !error;
  ResetRequest(m_Request);
  m_Parser.Reset();
  m_RequestBytes = 0;
  StartRead();
}

void CConnection::StartRead() {
  m_Pending = m_Filled = 0;
  m_Socket.async_read_some(
      asio::buffer(m_Buffer),
      asio::bind_executor(
          m_Strand, [self = shared_from_this()](const boost::system::error_code& e, std::size_t n) {
            // Nothing may leave a completion handler: a failure drops this connection only.
            try {
              self->HandleRead(e, n);
            } catch (...) {
            }
          }));
}

void CConnection::HandleRead(const boost::system::error_code& error, std::size_t bytes) {
  if (error) return;
  m_Pending = 0;
  m_Filled = bytes;
  ParseBuffered();
}

void CConnection::ParseBuffered() {
  const char* const begin = m_Buffer.data() + m_Pending;
  const char* const end = m_Buffer.data() + m_Filled;
  boost::logic::tribool result;
  const char* next;
  std::tie(result, next) = m_Parser.Parse(m_Request, begin, end);
  m_RequestBytes += static_cast<std::size_t>(next - begin);
  m_Pending = static_cast<std::size_t>(next - m_Buffer.data());
  if (result) {
    RunHandler(EPassT::Incoming);
  } else if (!result) {
    m_Reply = CReply::StockReply(CReply::bad_request);
    // The rest of a bad request is no request of its own.
    m_Pending = m_Filled;
    // Past the size limit the rest of the request is still on its way: close.
    if (m_RequestBytes > CRequestParser::kMaxRequestSize) m_CloseAfterWrite = true;
    WriteReply();
  } else {
    StartRead();
  }
}

void CConnection::RunHandler(EPassT pass) {
  m_Pass = pass;
  try {
    m_Handler.HandleRequest(m_Request, m_Reply, shared_from_this());
  } catch (const std::exception& e) {
    WriteTraceLog(std::string("Request failed: ") + e.what());
    m_Reply = CReply::StockReply(CReply::internal_server_error);
  } catch (...) {
    m_Reply = CReply::StockReply(CReply::internal_server_error);
  }
  // The live page answers when its picture comes (or its wait runs out).
  if (m_Waiter) return;
  FinishReply();
}

const CConnection::CResolvedPage* CConnection::RecentlyResolvedPage() const {
  if (m_Pass != EPassT::Sequential) return nullptr;
  if (std::chrono::steady_clock::now() - m_ResolvedAt >= kResolvedPageLifetime) return nullptr;
  return &m_ResolvedPage;
}

void CConnection::RememberResolvedPage(std::string urlPath, std::string fullPath) {
  m_ResolvedPage.urlPath = std::move(urlPath);
  m_ResolvedPage.fullPath = std::move(fullPath);
  m_ResolvedAt = std::chrono::steady_clock::now();
}

void CConnection::DeferReply(mod_marvik::FrameWaiterPtr waiter, bool watchPeer) {
  m_Waiter = std::move(waiter);
  if (watchPeer && !m_IdleReadPending) {
    // The stream's request is parsed: no byte the peer sends is read as a request again.
    m_Pending = m_Filled = 0;
    ReadIdle();
  }
}

void CConnection::ResumeReply(CReply reply) {
  m_Waiter.reset();
  m_Reply = std::move(reply);
  FinishReply();
}

void CConnection::FinishReply() {
  if (m_Pass == EPassT::Incoming) {
    Trace("Incoming request: ");
  } else if (m_Reply.status != CReply::none) {
    // Anything but a stream part (logged out, forbidden, gone) ends the stream.
    m_StreamState = false;
    m_CloseAfterWrite = true;
    Trace("Sequential request: ");
  }
  WriteReply();
}

void CConnection::Trace(const char* prefix) {
  // Reading the peer's address is a call into the system: not for a line nobody reads.
  if (!IsTraceLogWritten()) return;
  boost::system::error_code error;
  const auto peer = m_Socket.remote_endpoint(error);
  const std::string address = error ? std::string() : peer.address().to_string();
  WriteTraceLog(prefix + address + ": " + m_Request.uri.substr(0, m_Request.uri.find('?')) +
                " with the status: " + std::to_string(static_cast<int>(m_Reply.status)));
}

void CConnection::WriteReply() {
  // The next step of a write that this loop completed: the loop sends it, so
  // that pipelined requests follow one another here instead of nesting.
  if (m_Writing) {
    m_WriteAgain = true;
    return;
  }
  m_Writing = true;
  struct CWriting {
    bool& flag;
    ~CWriting() { flag = false; }
  } writing{m_Writing};
  do {
    m_WriteAgain = false;
    boost::system::error_code error;
    if (!SendNow(error)) return;
    HandleWrite(error);
  } while (m_WriteAgain);
}

bool CConnection::SendNow(boost::system::error_code& error) {
  // The buffers point into m_Reply and m_Head, unchanged until the write completes.
  std::array<asio::const_buffer, 2> buffers = CReply::Gather(m_Reply, m_Head);
  std::size_t sent = 0;
  if (m_SendsDirect) {
    // A send that completes at once queues no completion to wake a worker for.
    sent = m_Socket.write_some(buffers, error);
    if (error == asio::error::would_block) error.clear();
    if (error) return true;
    if (sent == asio::buffer_size(buffers)) return true;
    ++s_LateWrites;
  }
  for (asio::const_buffer& buffer : buffers) {
    const std::size_t gone = std::min(sent, buffer.size());
    buffer += gone;
    sent -= gone;
  }
  asio::async_write(
      m_Socket, buffers,
      asio::bind_executor(
          m_Strand, [self = shared_from_this()](const boost::system::error_code& e, std::size_t) {
            try {
              self->HandleWrite(e);
            } catch (...) {
            }
          }));
  return false;
}

void CConnection::Drain() {
  m_Draining = true;
  m_Drained = 0;
  // A stream's peer watch is a read already pending: it drains from now on.
  if (!m_IdleReadPending) ReadIdle();
}

void CConnection::ReadIdle() {
  m_IdleReadPending = true;
  m_Socket.async_read_some(
      asio::buffer(m_Buffer),
      asio::bind_executor(
          m_Strand, [self = shared_from_this()](const boost::system::error_code& e, std::size_t n) {
            try {
              self->HandleIdleRead(e, n);
            } catch (...) {
            }
          }));
}

void CConnection::HandleIdleRead(const boost::system::error_code& error, std::size_t bytes) {
  m_IdleReadPending = false;
  if (m_Draining) {
    m_Drained += bytes;
    if (!error && m_Drained < kMaxDrainBytes) {
      ReadIdle();
      return;
    }
    boost::system::error_code ignored;
    m_Socket.close(ignored);
    return;
  }
  if (error) {
    // The viewer has gone: its waiter goes now, not when a picture or the wait's end comes.
    if (m_Waiter) m_FrameWaiters->Cancel(m_Waiter);
    m_Waiter.reset();
    boost::system::error_code ignored;
    m_Socket.close(ignored);
    return;
  }
  ReadIdle();
}

void CConnection::HandleWrite(const boost::system::error_code& error) {
  if (error) return;
  if (m_CloseAfterWrite) {
    // Send our end first and read what the peer still sends: closing with unread
    // bytes would reset the connection, and the peer could lose the last reply.
    boost::system::error_code ignored;
    m_Socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    Drain();
    return;
  }
  std::lock_guard<std::mutex> lock(m_WriteMutex);
  if (!m_StreamState) {
    ResetRequest(m_Request);
    m_Parser.Reset();
    m_RequestBytes = 0;
    if (m_Pending < m_Filled) {
      ParseBuffered();
    } else {
      StartRead();
    }
    return;
  }
  // A live stream: the same request again yields the next part.
  RunHandler(EPassT::Sequential);
}

}  // namespace httpd
