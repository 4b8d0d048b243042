#pragma once
// Requests waiting for a camera's next picture without holding a thread: each
// waiter is a handler that runs once on its connection's strand, with the JPEG
// when the camera has a new picture, or without one when the picture wait runs
// out first. One set per HTTP server, tied to its I/O service.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio.hpp>

#include "mod_marvik/frame_waiter_types.h"
#include "support/slim_lock.h"
#include "videocodec/resolution.h"

namespace mod_marvik {

typedef boost::asio::strand<boost::asio::io_context::executor_type> FrameStrand;

class CFrameWaiter {
 public:
  CFrameWaiter(std::shared_ptr<CFrameWaiters> owner, videocodec::EResolutionT resolution)
      : m_Owner(std::move(owner)), m_Resolution(resolution) {}
  // A waiter that goes while pending (whoever held it dropped it) leaves the
  // deadlines, which point at it.
  ~CFrameWaiter();
  CFrameWaiter(const CFrameWaiter&) = delete;
  CFrameWaiter& operator=(const CFrameWaiter&) = delete;

  CFrameWaiters& Owner() const { return *m_Owner; }
  videocodec::EResolutionT Resolution() const { return m_Resolution; }
  // Completed, timed out or cancelled: nothing more will run for it. Any thread.
  bool IsDone() const;

 private:
  friend class CFrameWaiters;
  typedef std::multimap<std::chrono::steady_clock::time_point, CFrameWaiter*> Deadlines;

  const std::shared_ptr<CFrameWaiters> m_Owner;
  const videocodec::EResolutionT m_Resolution;
  // Guarded by the owner's lock. Done until registered: a waiter whose
  // registration failed has no deadline to leave.
  bool m_Done = true;
  FrameHandler m_Handler;
  std::unique_ptr<FrameStrand> m_Strand;
  Deadlines::iterator m_Deadline;
};

class CFrameWaiters : public std::enable_shared_from_this<CFrameWaiters> {
 public:
  explicit CFrameWaiters(boost::asio::io_context& ioContext);
  ~CFrameWaiters();
  CFrameWaiters(const CFrameWaiters&) = delete;
  CFrameWaiters& operator=(const CFrameWaiters&) = delete;

  // A pending waiter whose handler runs on strand within wait; null once closed.
  FrameWaiterPtr Add(videocodec::EResolutionT resolution, std::chrono::milliseconds wait,
                     const FrameStrand& strand, FrameHandler handler);
  // Any thread: runs the handlers of the waiters still pending, each on its strand.
  void Complete(const std::vector<FrameWaiterPtr>& waiters, bool fetched, const JpegPtr& jpeg,
                PictureStamp picture);
  // Any thread: drops the waiter's handler unrun (its requester has gone).
  void Cancel(const FrameWaiterPtr& waiter);
  // Any thread: runs job on the I/O service's threads; false (job dropped) once closed.
  bool Post(std::function<void()> job);
  // Before the I/O service goes: every pending handler is dropped unrun, and
  // nothing is run or posted afterwards. Waits for a Complete or Post under way.
  void Close();

  std::size_t PendingCount();
  // Any thread: whether Close has begun.
  bool IsClosed();

 private:
  friend class CFrameWaiter;
  void ArmTimer(std::chrono::steady_clock::time_point at);
  void OnTimer(const boost::system::error_code& error);
  // Under the lock: takes the waiter's handler and strand and marks it done. A
  // done waiter keeps nothing of the I/O service, which may go before it.
  typedef std::pair<FrameHandler, std::unique_ptr<FrameStrand>> CTaken;
  CTaken Take(CFrameWaiter& waiter);
  // Counts a hand-over to the I/O service that Close must wait for.
  bool Enter();
  void Leave();

  boost::asio::io_context& m_IoContext;
  support::CSlimLock m_Lock;
  std::condition_variable_any m_Idle;
  bool m_Closed = false;
  unsigned m_Busy = 0;
  CFrameWaiter::Deadlines m_Deadlines;
  std::unique_ptr<boost::asio::steady_timer> m_Timer;
  std::chrono::steady_clock::time_point m_ArmedAt = std::chrono::steady_clock::time_point::max();
};

}  // namespace mod_marvik
