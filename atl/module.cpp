#include "atl/module.h"

namespace ATL {
namespace {

std::atomic<CAtlModule*> g_installed{nullptr};

HINSTANCE ExecutableInstance() { return ::GetModuleHandleW(nullptr); }

}  // namespace

CAtlModule::CAtlModule() : CAtlModule(BuiltIn{}) {
  CAtlModule* expected = nullptr;
  m_installed = g_installed.compare_exchange_strong(expected, this);
}

CAtlModule::CAtlModule(BuiltIn)
    : m_moduleInstance(ExecutableInstance()), m_resourceInstance(m_moduleInstance) {
  // Creating a critical section cannot fail on the systems this program runs on;
  // a failure here would leave the locks unusable, so it ends the process.
  if (FAILED(m_staticDataLock.Init()) || FAILED(m_resourceLock.Init()) || FAILED(m_termLock.Init()))
    ::RaiseException(static_cast<DWORD>(E_OUTOFMEMORY), EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

CAtlModule::~CAtlModule() {
  Term();
  if (m_installed) {
    CAtlModule* expected = this;
    g_installed.compare_exchange_strong(expected, nullptr);
  }
  m_termLock.Term();
  m_resourceLock.Term();
  m_staticDataLock.Term();
}

LONG CAtlModule::Lock() { return ++m_lockCount; }

LONG CAtlModule::Unlock() { return --m_lockCount; }

HRESULT CAtlModule::AddTermFunc(AtlTermFunc func, DWORD_PTR argument) {
  if (!func) return E_INVALIDARG;
  CComCritSecLock<CComCriticalSection> lock(m_termLock);
  if (m_terminating.load()) return E_UNEXPECTED;
  try {
    m_termFuncs.emplace_back(func, argument);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void CAtlModule::Term() {
  std::vector<std::pair<AtlTermFunc, DWORD_PTR>> funcs;
  {
    CComCritSecLock<CComCriticalSection> lock(m_termLock);
    if (m_terminating.exchange(true)) return;
    funcs.swap(m_termFuncs);
  }
  // Outside the lock: a callback may take other locks or wait for threads.
  for (auto it = funcs.rbegin(); it != funcs.rend(); ++it) it->first(it->second);
}

CAtlModule& AtlModule() {
  if (CAtlModule* installed = g_installed.load()) return *installed;
  static CAtlModule builtIn{CAtlModule::BuiltIn{}};
  return builtIn;
}

}  // namespace ATL
