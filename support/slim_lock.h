// A lock for data that many threads touch briefly and often: the system's slim
// reader/writer lock. A contended wait costs no call into the kernel (or the Wine
// server) the way an event-based mutex does. Not recursive; usable with
// std::lock_guard, std::unique_lock, std::shared_lock and std::condition_variable_any.
#pragma once

// Not windows.h: this header may come before Asio's, which needs winsock2.h first.
#include <windef.h>
#include <synchapi.h>

namespace support {

class CSlimLock {
 public:
  CSlimLock() = default;
  CSlimLock(const CSlimLock&) = delete;
  CSlimLock& operator=(const CSlimLock&) = delete;

  void lock() noexcept { ::AcquireSRWLockExclusive(&m_Lock); }
  bool try_lock() noexcept { return ::TryAcquireSRWLockExclusive(&m_Lock) != 0; }
  void unlock() noexcept { ::ReleaseSRWLockExclusive(&m_Lock); }

  void lock_shared() noexcept { ::AcquireSRWLockShared(&m_Lock); }
  bool try_lock_shared() noexcept { return ::TryAcquireSRWLockShared(&m_Lock) != 0; }
  void unlock_shared() noexcept { ::ReleaseSRWLockShared(&m_Lock); }

 private:
  SRWLOCK m_Lock = SRWLOCK_INIT;
};

}  // namespace support
