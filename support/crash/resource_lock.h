// Scoped hold of the process-wide recursive resource lock of the module object:
// it serialises all reports and the hook's installation and removal.
#pragma once

#include <windows.h>

class CResourceLock {
 public:
  CResourceLock() noexcept { Lock(); }
  ~CResourceLock() { Unlock(); }
  CResourceLock(const CResourceLock&) = delete;
  CResourceLock& operator=(const CResourceLock&) = delete;

  void Lock() noexcept;
  void Unlock() noexcept;

 private:
  BOOL m_locked = FALSE;
};
