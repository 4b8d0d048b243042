// A worker thread owned by a reference-counted object: Start returns once the
// thread reports that it runs; the last Release stops it through a manual-reset
// stop event and waits for its end (except on the thread itself).
//
//   CComPtr<CComObject<CThreadT<CFoo>>> thread;  // created, one reference held
//   thread->Start(this, &CFoo::WorkerMain);
//   DWORD CFoo::WorkerMain(CThreadT<CFoo>* thread, HANDLE* started, HANDLE* stop) {
//     SetEvent(*started);  // first, before anything that can fail
//     ... WaitForMultipleObjects({*stop, ...}) ...
//   }
#pragma once

#include <windows.h>

#include "atl/com_object.h"
#include "atl/hresult.h"

namespace ATL {

class CThreadBase {};

// Exit code of a thread that had to be ended by force.
constexpr DWORD kThreadTerminatedExitCode = 0xA76501F7;

template <class T>
class CThreadT : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                 public CThreadBase,
                 public IUnknown {
 public:
  using Procedure = DWORD (T::*)(CThreadT<T>* thread, HANDLE* started, HANDLE* stop);

  BEGIN_COM_MAP(CThreadT)
  COM_INTERFACE_ENTRY(IUnknown)
  END_COM_MAP()

  CThreadT() = default;
  CThreadT(const CThreadT&) = delete;
  CThreadT& operator=(const CThreadT&) = delete;
  ~CThreadT() {
    Stop();
    if (m_stop) ::CloseHandle(m_stop);
    if (m_started) ::CloseHandle(m_started);
  }

  HRESULT FinalConstruct() {
    m_started = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_started) return AtlHresultFromLastError();
    m_stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_stop) return AtlHresultFromLastError();
    return S_OK;
  }

  // Starts the thread and waits without a time-out until it has set its started
  // event or ended. Returns S_OK, the thread's exit code when it ended first,
  // or the creation failure. Called once, by the owner.
  HRESULT Start(T* object, Procedure procedure) {
    m_object = object;
    m_procedure = procedure;
    HANDLE thread = ::CreateThread(nullptr, 0, &CThreadT::ThreadStartRoutine, this,
                                   CREATE_SUSPENDED, &m_threadId);
    if (!thread) return AtlHresultFromLastError();
    m_thread = thread;
    ::ResumeThread(thread);
    const HANDLE handles[] = {m_started, thread};
    if (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
      DWORD exitCode = 0;
      ::GetExitCodeThread(thread, &exitCode);
      return static_cast<HRESULT>(exitCode);
    }
    return S_OK;
  }

  // Sets the stop event and, unless called on the thread itself, waits for the
  // thread's end; then closes the thread handle. Always S_OK.
  HRESULT Stop() {
    if (!m_thread) return S_OK;
    ::SetEvent(m_stop);
    if (::GetCurrentThreadId() != m_threadId) {
      if (::WaitForSingleObject(m_thread, INFINITE) != WAIT_OBJECT_0)
        ::TerminateThread(m_thread, kThreadTerminatedExitCode);
    }
    ::CloseHandle(m_thread);
    m_thread = nullptr;
    return S_OK;
  }

  DWORD GetThreadId() const { return m_threadId; }

 private:
  static DWORD WINAPI ThreadStartRoutine(void* parameter) {
    auto* self = static_cast<CThreadT*>(parameter);
    // The procedure may release the last reference to self: nothing of self is
    // touched once it returns.
    T* object = self->m_object;
    const Procedure procedure = self->m_procedure;
    try {
      return (object->*procedure)(self, &self->m_started, &self->m_stop);
    } catch (const CAtlException& e) {
      return static_cast<DWORD>(e.m_hr);
    } catch (...) {
      return static_cast<DWORD>(E_UNEXPECTED);
    }
  }

  T* m_object = nullptr;
  Procedure m_procedure = nullptr;
  HANDLE m_started = nullptr;
  HANDLE m_stop = nullptr;
  HANDLE m_thread = nullptr;
  DWORD m_threadId = 0;
};

}  // namespace ATL
