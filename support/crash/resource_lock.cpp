#include "support/crash/resource_lock.h"

#include "atl/module.h"

void CResourceLock::Lock() noexcept {
  m_locked = FALSE;
  try {
    ATL::AtlModule().ResourceLock().Lock();
    m_locked = TRUE;
  } catch (...) {
    // A report is written without the lock rather than not at all.
  }
}

void CResourceLock::Unlock() noexcept {
  if (!m_locked) return;
  ATL::AtlModule().ResourceLock().Unlock();
  m_locked = FALSE;
}
