#include "support/crash/symbol_loader.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "support/crash/stack_trace.h"
#include "support/crash/symbol_state.h"

namespace {

// The system loader's notification of each module mapped or unmapped (ntdll,
// since Windows Vista). Its callback runs under the loader lock: it only
// wakes the load thread.
using DllNotification = void(CALLBACK*)(ULONG reason, const void* data, void* context);
using RegisterDllNotification = LONG(NTAPI*)(ULONG flags, DllNotification notification,
                                             void* context, void** cookie);

std::once_flag g_StartOnce;
HANDLE g_Wake = nullptr;  // auto-reset
std::atomic<bool> g_Running{false};
// Passes asked for and the request count that the last finished pass had seen.
// The thread outlives the static objects: nothing here has a destructor.
std::atomic<unsigned> g_Requested{0};
SRWLOCK g_DoneLock = SRWLOCK_INIT;
CONDITION_VARIABLE g_DoneChanged = CONDITION_VARIABLE_INIT;
unsigned g_Done = 0;
std::atomic<void (*)(const wchar_t*)> g_LoadHook{nullptr};

void CALLBACK OnDllNotification(ULONG, const void*, void*) {
  NoteModuleChange();
  ::SetEvent(g_Wake);
}

void RegisterForModuleChanges() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  auto registerNotification = reinterpret_cast<RegisterDllNotification>(
      reinterpret_cast<void*>(ntdll ? ::GetProcAddress(ntdll, "LdrRegisterDllNotification")
                                    : nullptr));
  void* cookie = nullptr;  // kept registered until the process ends
  if (registerNotification &&
      registerNotification(0, OnDllNotification, nullptr, &cookie) >= 0)
    TrackModuleChanges();
}

// The map brought up to date; the names of the modules whose symbols were never tried.
std::vector<std::wstring> PendingModules() {
  std::vector<std::wstring> pending;
  CDbgHelpMutexHold hold(ESymbolWait::kWaitForLoad);
  // Held elsewhere for the wait limit: the traces load what they find missing.
  if (!hold.Held()) return pending;
  auto refresh = [&pending] {
    CSymbolState* state = Symbols();
    if (state) RefreshModuleMap(*state, false, &pending);
  };
  if (!UseDbgHelp(EDbgHelpUse::kRefresh, refresh)) pending.clear();
  return pending;
}

// One module per hold of the library, so that a trace waits for one load at most.
void LoadPendingModules() {
  for (const std::wstring& name : PendingModules()) {
    CDbgHelpMutexHold hold(ESymbolWait::kWaitForLoad);
    if (!hold.Held()) return;
    CSymbolLoadMark mark;
    auto load = [&name] {
      CSymbolState* state = Symbols();
      if (!state) return;
      const auto found = state->modules.find(name);
      if (found == state->modules.end() || found->second.SymbolsTried()) return;
      if (auto hook = g_LoadHook.load()) hook(name.c_str());
      found->second.LoadModuleSymbols(state->dbghelp, state->process);
    };
    // A fault inside the library ends this pass and retires the library; the
    // module stays tried.
    if (!UseDbgHelp(EDbgHelpUse::kLoad, load)) return;
  }
}

DWORD WINAPI SymbolLoadThread(void*) {
  // Here rather than in the report that starts the thread: the registration
  // takes the loader lock, which a thread waiting for the report lock may hold.
  // Before the first enumeration, so that no module loaded after it goes unnoticed.
  RegisterForModuleChanges();
  for (;;) {
    ::WaitForSingleObject(g_Wake, INFINITE);
    const unsigned requested = g_Requested.load();
    LoadPendingModules();
    ::AcquireSRWLockExclusive(&g_DoneLock);
    g_Done = requested;
    ::ReleaseSRWLockExclusive(&g_DoneLock);
    ::WakeAllConditionVariable(&g_DoneChanged);
  }
}

}  // namespace

void StartSymbolLoad() noexcept {
  std::call_once(g_StartOnce, [] {
    // Without the mutex the load could not keep out of the traces' way.
    if (!ReportSymbolsOn() || !DbgHelpMutexMade()) return;
    g_Wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!g_Wake) return;
    HANDLE thread = ::CreateThread(nullptr, 0, SymbolLoadThread, nullptr, 0, nullptr);
    if (!thread) return;
    ::CloseHandle(thread);
    g_Running.store(true);
  });
  RequestSymbolLoad();
}

bool SymbolLoadRunning() noexcept { return g_Running.load(); }

void RequestSymbolLoad() noexcept {
  if (!g_Running.load()) return;
  ++g_Requested;
  ::SetEvent(g_Wake);
}

bool WaitForSymbolLoad(DWORD timeoutMs) noexcept {
  if (!g_Running.load()) return true;
  const unsigned target = ++g_Requested;
  ::SetEvent(g_Wake);
  const DWORD start = ::GetTickCount();
  ::AcquireSRWLockExclusive(&g_DoneLock);
  bool done = false;
  for (;;) {
    done = static_cast<int>(g_Done - target) >= 0;
    const DWORD waited = ::GetTickCount() - start;
    if (done || waited >= timeoutMs) break;
    ::SleepConditionVariableSRW(&g_DoneChanged, &g_DoneLock, timeoutMs - waited, 0);
  }
  ::ReleaseSRWLockExclusive(&g_DoneLock);
  return done;
}

void SetSymbolLoadHook(void (*hook)(const wchar_t* module)) noexcept { g_LoadHook.store(hook); }
