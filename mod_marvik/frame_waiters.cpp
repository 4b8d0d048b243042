#include "mod_marvik/frame_waiters.h"

#include <utility>

namespace mod_marvik {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Runs a waiter's handler on its strand: inline where the strand is free, so a
// picture reaches its viewers without a hand-over each, but posted from inside
// the strand itself. That is the request that registers the waiter (its camera
// may answer as it goes): the answer must come after the request's handler.
template <class Handler>
void RunOnStrand(const FrameStrand& strand, Handler&& handler) {
  if (strand.running_in_this_thread()) {
    asio::post(strand, std::forward<Handler>(handler));
  } else {
    asio::dispatch(strand, std::forward<Handler>(handler));
  }
}

}  // namespace

bool CFrameWaiter::IsDone() const {
  std::lock_guard<support::CSlimLock> lock(m_Owner->m_Lock);
  return m_Done;
}

CFrameWaiter::~CFrameWaiter() {
  std::lock_guard<support::CSlimLock> lock(m_Owner->m_Lock);
  if (!m_Done) m_Owner->m_Deadlines.erase(m_Deadline);
}

CFrameWaiters::CFrameWaiters(asio::io_context& ioContext)
    : m_IoContext(ioContext), m_Timer(new asio::steady_timer(ioContext)) {}

CFrameWaiters::~CFrameWaiters() { Close(); }

FrameWaiterPtr CFrameWaiters::Add(videocodec::EResolutionT resolution,
                                  std::chrono::milliseconds wait, const FrameStrand& strand,
                                  FrameHandler handler) {
  auto waiter = std::make_shared<CFrameWaiter>(shared_from_this(), resolution);
  waiter->m_Handler = std::move(handler);
  waiter->m_Strand.reset(new FrameStrand(strand));
  const Clock::time_point deadline = Clock::now() + wait;
  std::unique_lock<support::CSlimLock> lock(m_Lock);
  if (m_Closed) {
    lock.unlock();
    return nullptr;
  }
  waiter->m_Deadline = m_Deadlines.emplace(deadline, waiter.get());
  waiter->m_Done = false;
  // Waits of one length come in deadline order, so the timer is rarely moved.
  if (deadline < m_ArmedAt) ArmTimer(deadline);
  return waiter;
}

CFrameWaiters::CTaken CFrameWaiters::Take(CFrameWaiter& waiter) {
  if (waiter.m_Done) return CTaken();
  waiter.m_Done = true;
  m_Deadlines.erase(waiter.m_Deadline);
  return CTaken(std::move(waiter.m_Handler), std::move(waiter.m_Strand));
}

bool CFrameWaiters::Enter() {
  if (m_Closed) return false;
  ++m_Busy;
  return true;
}

void CFrameWaiters::Leave() {
  std::lock_guard<support::CSlimLock> lock(m_Lock);
  if (--m_Busy == 0) m_Idle.notify_all();
}

void CFrameWaiters::Complete(const std::vector<FrameWaiterPtr>& waiters, bool fetched,
                             const JpegPtr& jpeg, PictureStamp picture) {
  std::vector<std::pair<FrameHandler, FrameStrand>> due;
  due.reserve(waiters.size());
  {
    std::lock_guard<support::CSlimLock> lock(m_Lock);
    if (!Enter()) return;
    for (const FrameWaiterPtr& waiter : waiters) {
      CTaken taken = Take(*waiter);
      if (taken.first) due.emplace_back(std::move(taken.first), *taken.second);
    }
  }
  for (auto& item : due) {
    RunOnStrand(item.second, [handler = std::move(item.first), fetched, jpeg, picture] {
      try {
        handler(fetched, jpeg, picture);
      } catch (...) {
      }
    });
  }
  Leave();
}

void CFrameWaiters::Cancel(const FrameWaiterPtr& waiter) {
  CTaken dropped;
  {
    std::lock_guard<support::CSlimLock> lock(m_Lock);
    dropped = Take(*waiter);
  }
  // The handler holds its connection: it goes here, outside the lock.
}

bool CFrameWaiters::Post(std::function<void()> job) {
  {
    std::lock_guard<support::CSlimLock> lock(m_Lock);
    if (!Enter()) return false;
  }
  asio::post(m_IoContext, [job = std::move(job)] {
    try {
      job();
    } catch (...) {
    }
  });
  Leave();
  return true;
}

void CFrameWaiters::ArmTimer(Clock::time_point at) {
  m_ArmedAt = at;
  m_Timer->expires_at(at);
  m_Timer->async_wait([self = shared_from_this()](const boost::system::error_code& error) {
    self->OnTimer(error);
  });
}

void CFrameWaiters::OnTimer(const boost::system::error_code& error) {
  if (error == asio::error::operation_aborted) return;
  std::vector<std::pair<FrameHandler, FrameStrand>> due;
  {
    std::lock_guard<support::CSlimLock> lock(m_Lock);
    if (!Enter()) return;
    m_ArmedAt = Clock::time_point::max();
    const Clock::time_point now = Clock::now();
    while (!m_Deadlines.empty() && m_Deadlines.begin()->first <= now) {
      CFrameWaiter& waiter = *m_Deadlines.begin()->second;
      // Handler and strand are taken: the camera's list may hold the waiter's last reference.
      CTaken taken = Take(waiter);
      if (taken.first) due.emplace_back(std::move(taken.first), *taken.second);
    }
    if (!m_Deadlines.empty()) ArmTimer(m_Deadlines.begin()->first);
  }
  for (auto& item : due) {
    RunOnStrand(item.second, [handler = std::move(item.first)] {
      try {
        handler(false, JpegPtr(), 0);
      } catch (...) {
      }
    });
  }
  Leave();
}

void CFrameWaiters::Close() {
  std::vector<CTaken> dropped;
  std::unique_ptr<asio::steady_timer> timer;
  {
    std::unique_lock<support::CSlimLock> lock(m_Lock);
    if (m_Closed && !m_Timer) return;
    m_Closed = true;
    m_Idle.wait(lock, [this] { return m_Busy == 0; });
    while (!m_Deadlines.empty()) dropped.push_back(Take(*m_Deadlines.begin()->second));
    timer = std::move(m_Timer);
  }
  // Handlers hold their connections, and strands and the timer their service:
  // all go while the I/O service still exists.
  dropped.clear();
  timer.reset();
}

bool CFrameWaiters::IsClosed() {
  std::lock_guard<support::CSlimLock> lock(m_Lock);
  return m_Closed;
}

std::size_t CFrameWaiters::PendingCount() {
  std::lock_guard<support::CSlimLock> lock(m_Lock);
  return m_Deadlines.size();
}

}  // namespace mod_marvik
