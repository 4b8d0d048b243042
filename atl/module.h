// The module object: lock count, process-wide locks, termination callbacks and
// the resource instance. The application shell derives its module from it; code
// that runs without the shell (the DVR module and its tests) gets a built-in one.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <utility>
#include <vector>

#include "atl/critical_section.h"

namespace ATL {

struct IRegistrarBase;

using AtlTermFunc = void (*)(DWORD_PTR argument);

class CAtlModule {
 public:
  // The first module constructed while none is installed becomes the current
  // one (AtlModule()); its destructor terminates it and uninstalls it.
  CAtlModule();
  virtual ~CAtlModule();
  CAtlModule(const CAtlModule&) = delete;
  CAtlModule& operator=(const CAtlModule&) = delete;

  // Every live COM object holds one lock; callable from any thread.
  virtual LONG Lock();
  virtual LONG Unlock();
  LONG GetLockCount() const { return m_lockCount.load(); }

  // Callbacks run once by Term, the last added first. Refused (E_UNEXPECTED)
  // once termination has begun.
  HRESULT AddTermFunc(AtlTermFunc func, DWORD_PTR argument);
  // Runs the termination callbacks; only the first call does anything.
  void Term();
  bool IsTerminating() const { return m_terminating.load(); }

  // Guards lazily made process-wide objects (such as the timed-event daemon).
  CComCriticalSection& StaticDataLock() { return m_staticDataLock; }
  // The process-wide recursive lock of the resource list; also serialises reports.
  CComCriticalSection& ResourceLock() { return m_resourceLock; }

  // Module that string, dialog and message-table lookups go to (the language
  // resource DLL when one is in use). Exchanged atomically; returns the old one.
  HINSTANCE GetResourceInstance() const { return m_resourceInstance.load(); }
  HINSTANCE SetResourceInstance(HINSTANCE instance) {
    return m_resourceInstance.exchange(instance);
  }
  HINSTANCE GetModuleInstance() const { return m_moduleInstance; }

  // The module's type library ("MODULEGUID" of its registry scripts); GUID_NULL
  // when it has none.
  virtual const GUID& GetTypeLibraryGuid() const { return GUID_NULL; }
  // Replacements every registry script of the module gets beside the standard ones.
  virtual HRESULT AddCommonRGSReplacements(IRegistrarBase* /*registrar*/) { return S_OK; }

 private:
  struct BuiltIn {};
  explicit CAtlModule(BuiltIn);
  friend CAtlModule& AtlModule();

  std::atomic<LONG> m_lockCount{0};
  std::atomic<bool> m_terminating{false};
  CComCriticalSection m_staticDataLock;
  CComCriticalSection m_resourceLock;
  CComCriticalSection m_termLock;
  std::vector<std::pair<AtlTermFunc, DWORD_PTR>> m_termFuncs;
  HINSTANCE m_moduleInstance;
  std::atomic<HINSTANCE> m_resourceInstance;
  bool m_installed = false;
};

// The current module: the installed one, else a built-in module made on first use.
CAtlModule& AtlModule();

}  // namespace ATL
