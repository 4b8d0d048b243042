// Critical sections, their scoped lock and the threading models built on them.
#pragma once

#include <windows.h>

#include "atl/hresult.h"

namespace ATL {

// A critical section that is initialised and deleted explicitly (Init/Term), so
// that a failed initialisation can be returned as an HRESULT.
class CComCriticalSection {
 public:
  CComCriticalSection() noexcept = default;
  CComCriticalSection(const CComCriticalSection&) = delete;
  CComCriticalSection& operator=(const CComCriticalSection&) = delete;

  HRESULT Init() noexcept {
    if (m_initialized) return S_OK;
    if (!::InitializeCriticalSectionAndSpinCount(&m_sec, 0)) return AtlHresultFromLastError();
    m_initialized = true;
    return S_OK;
  }
  HRESULT Term() noexcept {
    if (m_initialized) {
      ::DeleteCriticalSection(&m_sec);
      m_initialized = false;
    }
    return S_OK;
  }
  HRESULT Lock() noexcept {
    ::EnterCriticalSection(&m_sec);
    return S_OK;
  }
  HRESULT Unlock() noexcept {
    ::LeaveCriticalSection(&m_sec);
    return S_OK;
  }
  bool IsInitialized() const noexcept { return m_initialized; }

 private:
  CRITICAL_SECTION m_sec{};
  bool m_initialized = false;
};

// Initialised by its constructor (a failure throws) and deleted by its destructor.
class CComAutoCriticalSection : public CComCriticalSection {
 public:
  CComAutoCriticalSection() { AtlCheck(CComCriticalSection::Init()); }
  ~CComAutoCriticalSection() { CComCriticalSection::Term(); }

 private:
  HRESULT Init();  // initialisation belongs to the constructor
  HRESULT Term();
};

// Stands in for a lock where the threading model needs none.
class CComFakeCriticalSection {
 public:
  HRESULT Init() noexcept { return S_OK; }
  HRESULT Term() noexcept { return S_OK; }
  HRESULT Lock() noexcept { return S_OK; }
  HRESULT Unlock() noexcept { return S_OK; }
};

// Scoped lock over any of the critical sections above; re-lockable within its scope.
template <class TLock>
class CComCritSecLock {
 public:
  explicit CComCritSecLock(TLock& cs, bool initialLock = true) : m_cs(cs) {
    if (initialLock) Lock();
  }
  ~CComCritSecLock() {
    if (m_locked) Unlock();
  }
  CComCritSecLock(const CComCritSecLock&) = delete;
  CComCritSecLock& operator=(const CComCritSecLock&) = delete;

  void Lock() {
    AtlCheck(m_cs.Lock());
    m_locked = true;
  }
  void Unlock() noexcept {
    m_cs.Unlock();
    m_locked = false;
  }

 private:
  TLock& m_cs;
  bool m_locked = false;
};

// Threading models: how an object's reference count changes and which lock
// the object's own Lock/Unlock uses.
class CComMultiThreadModelNoCS {
 public:
  static LONG Increment(LONG* p) noexcept { return ::InterlockedIncrement(p); }
  static LONG Decrement(LONG* p) noexcept { return ::InterlockedDecrement(p); }
  using AutoCriticalSection = CComFakeCriticalSection;
  using CriticalSection = CComFakeCriticalSection;
};

class CComMultiThreadModel {
 public:
  static LONG Increment(LONG* p) noexcept { return ::InterlockedIncrement(p); }
  static LONG Decrement(LONG* p) noexcept { return ::InterlockedDecrement(p); }
  using AutoCriticalSection = CComAutoCriticalSection;
  using CriticalSection = CComCriticalSection;
};

class CComSingleThreadModel {
 public:
  static LONG Increment(LONG* p) noexcept { return ++*p; }
  static LONG Decrement(LONG* p) noexcept { return --*p; }
  using AutoCriticalSection = CComFakeCriticalSection;
  using CriticalSection = CComFakeCriticalSection;
};

}  // namespace ATL
