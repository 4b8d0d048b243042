#include "support/crash/symbol_state.h"

#include <atomic>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "support/crash/dbghelp_mutex.h"
#include "support/crash/report_text.h"
#include "support/crash/resource_lock.h"
#include "support/crash/stack_trace.h"
#include "support/slim_lock.h"

namespace {

// Long enough for another module's symbol load; short enough that a mutex
// held by someone else costs each report no more than this.
constexpr DWORD kDbgHelpWaitMs = 5000;

// A handle made while the static objects are initialised, closed at exit.
// Unlike ATL::CHandle it keeps its value when closed: a trace at exit then
// fails to wait for the mutex instead of going on as if there were none.
class CStaticHandle {
 public:
  explicit CStaticHandle(HANDLE handle) : m_handle(handle) {}
  ~CStaticHandle() {
    if (m_handle) ::CloseHandle(m_handle);
  }
  CStaticHandle(const CStaticHandle&) = delete;
  CStaticHandle& operator=(const CStaticHandle&) = delete;
  HANDLE Get() const { return m_handle; }

 private:
  HANDLE m_handle;
};

CStaticHandle g_DbgHelpMutex(CreateDbgHelpMutex());
// Set while the background load holds the mutex for one module's symbols.
CStaticHandle g_SymbolLoading(::CreateEventW(nullptr, TRUE, FALSE, nullptr));

std::atomic<CSymbolState*> g_Symbols{nullptr};
// The one-time set-up. Not std::call_once: with this thread library a set-up
// that throws leaves it locked for good, and every later report, and the exit,
// would wait on it. Here the next use tries again. The lock is not recursive:
// a report written on this thread during the set-up goes without the library
// (InsideDbgHelpUse).
support::CSlimLock g_SetUpLock;
std::atomic<bool> g_SetUpDone{false};
std::atomic<bool> g_FailSetUp{false};

// Set while this thread runs a use of the library.
thread_local bool t_InDbgHelpUse = false;
std::atomic<void (*)(EDbgHelpUse)> g_UseHook{nullptr};

// At exit: waits for a trace in progress (every trace runs under the report
// lock) and for the background load's module, so that no thread finds the
// state freed under it. When the mutex cannot be had, the state stays.
void CleanUpSymbols() {
  CResourceLock lock;
  CDbgHelpMutexHold hold(ESymbolWait::kWaitForLoad);
  if (!hold.Held()) return;
  CSymbolState* state = g_Symbols.exchange(nullptr);
  if (!state) return;
  auto cleanUp = [state] {
    state->modules.clear();
    if (state->initialized) state->dbghelp.SymCleanup(state->process);
  };
  // A retired library is not called: the records then keep their symbols.
  UseDbgHelp(EDbgHelpUse::kCleanUp, cleanUp);
  delete state;
}

void SetUpSymbols() {
  std::lock_guard<support::CSlimLock> lock(g_SetUpLock);
  if (g_SetUpDone.load()) return;
  if (g_FailSetUp.exchange(false)) throw std::bad_alloc();
  auto state = std::make_unique<CSymbolState>();
  if (state->dbghelp.Loaded()) {
    state->dbghelp.SymSetOptions(SYMOPT_UNDNAME | SYMOPT_LOAD_LINES | SYMOPT_FAIL_CRITICAL_ERRORS);
    state->initialized = state->dbghelp.SymInitialize(state->process, nullptr, FALSE);
  }
  g_Symbols.store(state.release());
  std::atexit(CleanUpSymbols);
  g_SetUpDone.store(true);
}

// Counted by the system loader's announcements, once they are tracked.
std::atomic<bool> g_ModuleChangesTracked{false};
std::atomic<unsigned> g_ModuleChanges{0};

// True when the map holds what an enumeration would give now: no module was
// announced since the last one, and every record's module is still loaded at
// its base (an unmapping is announced before the module leaves the list).
bool MapCurrent(const CSymbolState& state, unsigned changes) {
  if (!state.enumerated || changes != state.enumeratedAt) return false;
  for (const auto& entry : state.modules) {
    const DWORD64 base = entry.second.Base();
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(base)), &module) ||
        reinterpret_cast<ULONG_PTR>(module) != base)
      return false;
  }
  return true;
}

struct CLoadedModules {
  std::vector<CReportModule> list;
  bool complete = true;
};

// Called by the library: nothing may be thrown through its frames.
BOOL CALLBACK AddLoadedModule(PCSTR name, DWORD64 base, ULONG size, PVOID context) {
  auto* modules = static_cast<CLoadedModules*>(context);
  try {
    modules->list.emplace_back(FromReportText(name), base, size);
    return TRUE;
  } catch (...) {
    modules->complete = false;
    return FALSE;
  }
}

}  // namespace

CDbgHelpMutexHold::CDbgHelpMutexHold(ESymbolWait wait) : m_mutex(g_DbgHelpMutex.Get()) {
  if (!m_mutex) return;
  HANDLE loading = g_SymbolLoading.Get();
  DWORD result = WAIT_FAILED;
  if (wait == ESymbolWait::kSkipLoad && loading) {
    // The mutex first: when both are signalled the lower index wins.
    const HANDLE handles[] = {m_mutex, loading};
    result = ::WaitForMultipleObjects(2, handles, FALSE, kDbgHelpWaitMs);
  } else {
    result = ::WaitForSingleObject(m_mutex, kDbgHelpWaitMs);
  }
  m_owned = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED_0;
  m_loading = !m_owned && loading && ::WaitForSingleObject(loading, 0) == WAIT_OBJECT_0;
}

CDbgHelpMutexHold::~CDbgHelpMutexHold() {
  if (m_owned) ::ReleaseMutex(m_mutex);
}

bool DbgHelpMutexMade() { return g_DbgHelpMutex.Get() != nullptr; }

CSymbolLoadMark::CSymbolLoadMark() {
  if (g_SymbolLoading.Get()) ::SetEvent(g_SymbolLoading.Get());
}

CSymbolLoadMark::~CSymbolLoadMark() {
  if (g_SymbolLoading.Get()) ::ResetEvent(g_SymbolLoading.Get());
}

CSymbolState* Symbols() {
  if (CDbgHelpLibrary::Retired()) return nullptr;
  if (!g_SetUpDone.load()) SetUpSymbols();
  CSymbolState* state = g_Symbols.load();
  return state && state->dbghelp.Loaded() ? state : nullptr;
}

void FailNextSymbolSetUp() { g_FailSetUp.store(true); }

bool EnterDbgHelpUse() noexcept { return std::exchange(t_InDbgHelpUse, true); }

void LeaveDbgHelpUse(bool outer, EGuardedEnd end) noexcept {
  t_InDbgHelpUse = outer;
  if (end == EGuardedEnd::kFaulted) CDbgHelpLibrary::Retire();
}

bool InsideDbgHelpUse() noexcept { return t_InDbgHelpUse; }

void RunDbgHelpUseHook(EDbgHelpUse use) {
  if (auto hook = g_UseHook.load()) hook(use);
}

void SetDbgHelpUseHook(void (*hook)(EDbgHelpUse use)) noexcept { g_UseHook.store(hook); }

void TrackModuleChanges() { g_ModuleChangesTracked.store(true); }

void NoteModuleChange() { ++g_ModuleChanges; }

size_t RefreshModuleMap(CSymbolState& state, bool loadNew, std::vector<std::wstring>* untried) {
  if (!state.initialized) return 0;
  // Read before the enumeration they stand for.
  const bool tracked = g_ModuleChangesTracked.load();
  const unsigned changes = g_ModuleChanges.load();
  if (!MapCurrent(state, changes)) {
    CLoadedModules modules;
    if (!state.dbghelp.EnumerateLoadedModules64(state.process, AddLoadedModule, &modules))
      modules.list.clear();
    if (!modules.complete) throw std::bad_alloc();
    const std::vector<CReportModule>& loaded = modules.list;
    state.listed.clear();
    for (auto& entry : state.modules) entry.second.seen = false;
    for (const CReportModule& module : loaded) {
      auto found = state.modules.find(module.Name());
      if (found == state.modules.end()) found = state.modules.emplace(module.Name(), module).first;
      if (!found->second.seen) state.listed.push_back(module.Name());
      found->second.seen = true;
    }
    for (auto it = state.modules.begin(); it != state.modules.end();)
      it = it->second.seen ? std::next(it) : state.modules.erase(it);
    state.enumerated = tracked && !loaded.empty();
    state.enumeratedAt = changes;
  }
  size_t count = 0;
  for (const std::wstring& name : state.listed) {
    CReportModule& module = state.modules.at(name);
    if (loadNew) module.LoadModuleSymbols(state.dbghelp, state.process);
    if (module.SymbolsTried()) continue;
    ++count;
    if (untried) untried->push_back(name);
  }
  return count;
}
