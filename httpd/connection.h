#pragma once
// One accepted TCP connection: reads a request, has it answered, writes the reply
// and reads the next one; while a live stream runs it answers the same request
// again after every write. Owned through shared references; every pending
// operation holds one.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio.hpp>
#include <boost/logic/tribool.hpp>

#include "httpd/reply.h"
#include "mod_marvik/frame_waiters.h"
#include "httpd/request.h"
#include "httpd/request_parser.h"

namespace httpd {

class CRequestHandler;

class CConnection : public std::enable_shared_from_this<CConnection> {
 public:
  static constexpr std::size_t kBufferSize = 8192;
  // What a closing connection reads and drops from its peer before it closes anyway.
  static constexpr std::size_t kMaxDrainBytes = 1024 * 1024;

  CConnection(boost::asio::io_context& ioContext, const CRequestHandler& handler,
              std::shared_ptr<mod_marvik::CFrameWaiters> frameWaiters);
  virtual ~CConnection();
  CConnection(const CConnection&) = delete;
  CConnection& operator=(const CConnection&) = delete;

  boost::asio::ip::tcp::socket& Socket() { return m_Socket; }
  // Called once the accept has completed into the socket.
  void Start();
  // The request being answered; the live pages read its cookie. On the strand only.
  const CRequest& CurrentRequest() const { return m_Request; }

  // For the live pages, on the strand: a picture's waiter runs here and is
  // registered with the server's set of waiters.
  const mod_marvik::FrameStrand& Strand() const { return m_Strand; }
  mod_marvik::CFrameWaiters& FrameWaiters() const { return *m_FrameWaiters; }
  // Inside the handler: the reply comes later, through ResumeReply, when the
  // waiter completes. A stream's connection watches its peer meanwhile, so that
  // a viewer who goes frees the waiter at once.
  void DeferReply(mod_marvik::FrameWaiterPtr waiter, bool watchPeer);
  // On the strand, from the deferred waiter's handler: writes the reply as if
  // the handler had given it.
  void ResumeReply(CReply reply);

  // The page a request resolved to in the file system. A stream's next part
  // reuses it for up to a second instead of asking the file system again at
  // every picture; a page forbidden meanwhile still ends the stream.
  struct CResolvedPage {
    std::string urlPath;
    std::string fullPath;
  };
  static constexpr std::chrono::milliseconds kResolvedPageLifetime{1000};
  // Null unless this is a stream's next part and the page was resolved less
  // than kResolvedPageLifetime ago. Inside the handler, on the strand.
  const CResolvedPage* RecentlyResolvedPage() const;
  void RememberResolvedPage(std::string urlPath, std::string fullPath);

  // Connections in the process, for leak checks.
  static long InstanceCount() { return s_Instances; }
  // Replies the socket did not take whole at once, so far (tests).
  static long LateWriteCount() { return s_LateWrites; }

  // Set by the live-stream page only, inside the handler (on the strand).
  // false: no stream; indeterminate: header part sent; true: parts flowing.
  boost::logic::tribool m_StreamState{false};
  // The picture the stream's last part waited for; its next part waits for a later one.
  mod_marvik::PictureStamp m_StreamPicture = 0;
  // Close the socket once the current write completes.
  bool m_CloseAfterWrite = false;

 private:
  void StartRead();
  void HandleRead(const boost::system::error_code& error, std::size_t bytes);
  // Parses what the buffer holds from m_Pending on; answers or reads on.
  void ParseBuffered();
  enum class EPassT { Incoming, Sequential };
  // Has the handler answer the request; writes unless the reply was deferred.
  void RunHandler(EPassT pass);
  void FinishReply();
  // Writes the reply; when the socket takes it whole at once, goes on to the next
  // step (HandleWrite) at once, in a loop.
  void WriteReply();
  // Sends what the socket takes now. True: the write is over (error tells how);
  // false: the rest is being written asynchronously, and HandleWrite follows.
  bool SendNow(boost::system::error_code& error);
  // After a write, under the write mutex: decides and starts the next step.
  void HandleWrite(const boost::system::error_code& error);
  // After the last reply: reads and drops until the peer closes, then closes.
  void Drain();
  // One read that is not a request: the stream's peer watch, or the drain.
  void ReadIdle();
  void HandleIdleRead(const boost::system::error_code& error, std::size_t bytes);
  void Trace(const char* prefix);

  CRequest m_Request;
  CRequestParser m_Parser;
  const CRequestHandler& m_Handler;
  CReply m_Reply;
  // The reply's status line and headers in one piece, for the write.
  std::string m_Head;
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
  const std::shared_ptr<mod_marvik::CFrameWaiters> m_FrameWaiters;
  // The pending picture waiter of a deferred reply, and which run it answers.
  mod_marvik::FrameWaiterPtr m_Waiter;
  EPassT m_Pass = EPassT::Incoming;
  CResolvedPage m_ResolvedPage;
  std::chrono::steady_clock::time_point m_ResolvedAt;
  bool m_IdleReadPending = false;
  // The socket is non-blocking: a write tries a plain send before an asynchronous one.
  bool m_SendsDirect = false;
  // WriteReply's loop runs; m_WriteAgain: a reply to send is ready.
  bool m_Writing = false;
  bool m_WriteAgain = false;
  bool m_Draining = false;

  static std::atomic<long> s_Instances;
  static std::atomic<long> s_LateWrites;
};

typedef std::shared_ptr<CConnection> ConnectionPtr;

}  // namespace httpd
