/*
 * Keeps an io_context running on its own thread, held open by a work guard, with a CFrameWaiters
 * bound to it. Tests use it to register picture waiters as the HTTP server does. Wait gives
 * WaitForLiveFrame a callback that adds one waiter on a fresh strand and reports through the
 * caller's pointers.
 */
#include "tests/mod_marvik/waiter_run.h"

#include "mod_marvik/facade.h"

namespace mmtest {

// Members start in declaration order, so the thread runs the service only after the guard and the
// waiters exist; the guard keeps run from returning while no work is queued.
CWaiterRun::CWaiterRun()
    : m_Work(boost::asio::make_work_guard(m_Io)),
      m_Waiters(std::make_shared<mod_marvik::CFrameWaiters>(m_Io)),
      m_Thread([this] { m_Io.run(); }) {}

CWaiterRun::~CWaiterRun() {
  m_Waiters->Close();
  m_Work.reset();
  // The guard is released first, then stop makes run return even with handlers still queued, so
  // the join does not wait for them.
  m_Io.stop();
  m_Thread.join();
}

bool CWaiterRun::Wait(const wchar_t* cameraId, videocodec::EResolutionT size,
                      std::atomic<int>* answer, std::vector<unsigned char>* jpeg,
                      mod_marvik::PictureStamp shown,
                      std::atomic<mod_marvik::PictureStamp>* stamp) {
  *answer = -1;
  auto strand = boost::asio::make_strand(m_Io);
  return WaitForLiveFrame(
      cameraId,
      [&](std::chrono::milliseconds wait) {
        return m_Waiters->Add(size, wait, strand,
                              [answer, jpeg, stamp](bool fetched, const mod_marvik::JpegPtr& bytes,
                                                    mod_marvik::PictureStamp picture) {
                                // The answer is stored last, so a test that sees it turn 0 or 1
                                // also sees the bytes and stamp written before it.
                                if (bytes) *jpeg = *bytes;
                                if (stamp) *stamp = picture;
                                *answer = fetched ? 1 : 0;
                              });
      },
      shown);
}

}  // namespace mmtest
