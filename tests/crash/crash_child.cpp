// A child process of the crash-report tests: installs the crash hooks with the
// report log file given on its command line, then does one thing that writes
// reports (see kScenarios). Its exit code tells the parent how it ended.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "atl/com_ptr.h"
#include "support/check_pointer.h"
#include "support/crash/crash_report.h"
#include "support/crash/report_log_file.h"
#include "support/crash/symbol_loader.h"
#include "support/crash/symbol_state.h"

namespace {

volatile int* volatile g_NullAddress = nullptr;

// A local with a destructor gives the frame its own cleanup, so the exception
// passes it as a frame of this program.
struct CFrameGuard {
  ~CFrameGuard() { std::fputs("", stdout); }
};

__attribute__((noinline)) void ThrowFromInnerFrame(int value) {
  CFrameGuard guard;
  if (value > 0) throw std::runtime_error("inner");
}

__attribute__((noinline)) void PassThroughOuterFrame(int value) {
  CFrameGuard guard;
  ThrowFromInnerFrame(value + 1);
}

int CaughtThroughTwoFrames() {
  try {
    PassThroughOuterFrame(1);
  } catch (const std::runtime_error&) {
    return 0;
  }
  return 1;
}

int EmptyPointer() {
  ATL::CComPtr<IUnknown> empty;
  return ATL::CheckPointer(empty) == nullptr ? 0 : 1;
}

__attribute__((noinline)) void WriteThroughNull() { *g_NullAddress = 1; }

// Stands in for the system's own last filter: the process ends with the code.
LONG WINAPI ExecuteHandlerFilter(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

// A previous filter that ends the process itself instead of returning.
LONG WINAPI TerminatingFilter(EXCEPTION_POINTERS* pointers) {
  ::TerminateProcess(::GetCurrentProcess(), pointers->ExceptionRecord->ExceptionCode);
  return EXCEPTION_CONTINUE_SEARCH;
}

int AccessViolation() {
  WriteThroughNull();
  return 1;
}

__attribute__((noinline)) void ThrowOnWorker() { throw std::logic_error("uncaught on a worker"); }

int UncaughtOnWorker() {
  std::thread worker(ThrowOnWorker);
  worker.join();
  return 1;
}

int AfterRemoval() {
  RemoveCrashHooks();
  const int caught = CaughtThroughTwoFrames();
  return caught + EmptyPointer();
}

// A throw caught in the function that throws it.
__attribute__((noinline)) int CaughtHere() {
  try {
    throw std::runtime_error("here");
  } catch (const std::runtime_error&) {
    return 0;
  }
  return 1;
}

// Another component's error object whose texts fault when read.
class CFaultingErrorInfo : public IErrorInfo {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (iid != IID_IUnknown && iid != IID_IErrorInfo) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
    *guid = IID_IErrorInfo;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR*) override { return Fault(); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR*) override { return Fault(); }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD*) override { return E_NOTIMPL; }

 private:
  static HRESULT Fault() {
    *g_NullAddress = 1;
    return S_OK;
  }
};

CFaultingErrorInfo g_FaultingErrorInfo;

int FaultingErrorObject() {
  ::SetErrorInfo(0, &g_FaultingErrorInfo);
  const int result = CaughtThroughTwoFrames();
  ::SetErrorInfo(0, nullptr);
  return result;
}

// Threads that throw and catch without end while the main thread removes the
// hooks and returns from main: the exit must not free what a report uses.
std::atomic<int> g_Throws{0};

int ExitWhileThrowing() {
  for (int i = 0; i < 4; ++i) {
    std::thread([] {
      for (;;) g_Throws += 1 + CaughtThroughTwoFrames();
    }).detach();
  }
  // Reports are being written when the hooks go.
  while (g_Throws.load() < 8) ::SwitchToThread();
  RemoveCrashHooks();
  return 0;
}

// Generous (a symbol load on a loaded machine), and shorter than the parent's
// wait for the child.
constexpr DWORD kLoadWaitMs = 60000;

// No symbol load until the first report of a caught exception, which starts
// it and goes on without them; the load is held at its first module until the
// reports written meanwhile are done; then reports again once it has finished.
HANDLE g_LoadPaused = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
HANDLE g_LoadGoesOn = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);

void PauseFirstLoad(const wchar_t*) {
  ::SetEvent(g_LoadPaused);
  ::WaitForSingleObject(g_LoadGoesOn, kLoadWaitMs);
}

int CaughtWhileSymbolsLoad() {
  if (SymbolLoadRunning()) return 8;
  if (CaughtHere() != 0) return 1;
  if (::WaitForSingleObject(g_LoadPaused, kLoadWaitMs) != WAIT_OBJECT_0) return 6;
  const int during = CaughtThroughTwoFrames();
  ::SetEvent(g_LoadGoesOn);
  if (!WaitForSymbolLoad(kLoadWaitMs)) return 5;
  return during + CaughtThroughTwoFrames();
}

// A module that the program loads after the start: the load thread learns of
// it from the system loader, without a report that asks.
HANDLE g_LaterModuleLoading = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);

void NoteLaterModule(const wchar_t* module) {
  if (::lstrcmpiW(module, L"winmm") == 0) ::SetEvent(g_LaterModuleLoading);
}

int ModuleLoadedLater() {
  SetSymbolLoadHook(NoteLaterModule);
  if (!::LoadLibraryW(L"winmm.dll")) return 6;
  if (::WaitForSingleObject(g_LaterModuleLoading, kLoadWaitMs) != WAIT_OBJECT_0) return 7;
  if (!WaitForSymbolLoad(kLoadWaitMs)) return 5;
  return CaughtThroughTwoFrames();
}

// The first set-up of the symbols runs out of memory: its report goes without
// them, the next one sets them up, and the exit cleans them up.
int SymbolSetUpThrowsOnce() {
  FailNextSymbolSetUp();
  if (CaughtHere() != 0 || CaughtHere() != 0) return 1;
  if (!WaitForSymbolLoad(kLoadWaitMs)) return 5;
  return CaughtThroughTwoFrames();
}

// One use of the debug-help library faults (the test hook makes it); the uses
// after that are counted.
EDbgHelpUse g_FaultingUse = EDbgHelpUse::kLoad;
std::atomic<int> g_UsesBeforeFault{0};
std::atomic<bool> g_Faulted{false};
std::atomic<int> g_UsesAfterFault{0};

void FaultOnce(EDbgHelpUse use) {
  if (g_Faulted.load()) {
    ++g_UsesAfterFault;
  } else if (use == g_FaultingUse && g_UsesBeforeFault-- == 0) {
    g_Faulted.store(true);
    WriteThroughNull();
  }
}

// Exit 10: nothing faulted; 9: the library was used after the fault.
int DbgHelpFaultsAt(EDbgHelpUse use, int usesBefore) {
  g_FaultingUse = use;
  g_UsesBeforeFault.store(usesBefore);
  SetDbgHelpUseHook(FaultOnce);
  StartSymbolLoad();
  if (!WaitForSymbolLoad(kLoadWaitMs)) return 5;
  const int result = CaughtThroughTwoFrames();
  if (!g_Faulted.load()) return 10;
  return g_UsesAfterFault.load() ? 9 : result;
}

// The load faults at the module after the executable, whose symbols are in.
int DbgHelpFaultsInLoad() { return DbgHelpFaultsAt(EDbgHelpUse::kLoad, 1); }
// The first report's first look-up faults.
int DbgHelpFaultsInLookUp() { return DbgHelpFaultsAt(EDbgHelpUse::kLookUp, 0); }

struct CScenario {
  const char* name;
  LPTOP_LEVEL_EXCEPTION_FILTER previousFilter;
  int (*run)();
  // Set before the hooks go in; null: the scenario starts once the symbols are loaded.
  void (*loadHook)(const wchar_t*) = nullptr;
  bool startAtOnce = false;
};

const CScenario kScenarios[] = {
    {"caught", nullptr, CaughtThroughTwoFrames},
    {"check-pointer", nullptr, EmptyPointer},
    {"access-violation", ExecuteHandlerFilter, AccessViolation},
    {"filter-ends-process", TerminatingFilter, AccessViolation},
    {"worker-uncaught", nullptr, UncaughtOnWorker},
    {"removed", nullptr, AfterRemoval},
    {"caught-here", nullptr, CaughtHere},
    {"faulting-error-object", nullptr, FaultingErrorObject},
    {"exit-while-throwing", nullptr, ExitWhileThrowing},
    {"caught-while-symbols-load", nullptr, CaughtWhileSymbolsLoad, PauseFirstLoad, true},
    {"module-loaded-later", nullptr, ModuleLoadedLater},
    {"symbol-set-up-throws", nullptr, SymbolSetUpThrowsOnce, nullptr, true},
    {"dbghelp-faults-in-load", nullptr, DbgHelpFaultsInLoad, nullptr, true},
    {"dbghelp-faults-in-look-up", nullptr, DbgHelpFaultsInLookUp, nullptr, true},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  const std::string logPath = argv[2];
  SetLogFilePath(std::wstring(logPath.begin(), logPath.end()));
  for (const CScenario& scenario : kScenarios) {
    if (std::strcmp(argv[1], scenario.name) != 0) continue;
    if (scenario.previousFilter) ::SetUnhandledExceptionFilter(scenario.previousFilter);
    if (scenario.loadHook) SetSymbolLoadHook(scenario.loadHook);
    if (!InstallCrashHooks()) return 4;
    // As after the program's first report; reports written while the symbols
    // load go without them (a test of its own).
    if (!scenario.startAtOnce) {
      StartSymbolLoad();
      if (!WaitForSymbolLoad(kLoadWaitMs)) return 5;
    }
    const int result = scenario.run();
    RemoveCrashHooks();
    return result;
  }
  return 2;
}
