#include "support/crash/stack_trace.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "support/crash/dbghelp_library.h"
#include "support/crash/guarded_call.h"
#include "support/crash/report_buffer.h"
#include "support/crash/report_module.h"
#include "support/crash/report_text.h"
#include "support/crash/resource_lock.h"
#include "support/crash/safe_read.h"

namespace {

#if defined(_M_X64) || defined(__x86_64__)
constexpr DWORD kMachineType = IMAGE_FILE_MACHINE_AMD64;
#else
constexpr DWORD kMachineType = IMAGE_FILE_MACHINE_I386;
#endif

// Long enough for another module's symbol load; short enough that a mutex
// held by someone else costs each report no more than this.
constexpr DWORD kDbgHelpWaitMs = 5000;
// -1: not decided yet (the environment decides at the first trace).
std::atomic<int> g_symbolsOn{-1};

bool SymbolsOn() {
  int on = g_symbolsOn.load();
  if (on < 0) {
    wchar_t value[8] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"MIROVANE_REPORT_SYMBOLS", value, 8);
    on = !(length == 1 && value[0] == L'0');
    g_symbolsOn.store(on);
  }
  return on != 0;
}

// Named after the process, so every module of this process shares it; made
// while the static objects are initialised, closed at exit.
class CDbgHelpMutex {
 public:
  CDbgHelpMutex() : m_handle(::CreateMutexW(nullptr, FALSE, GetDbgHelpMutexName().c_str())) {}
  ~CDbgHelpMutex() {
    if (m_handle) ::CloseHandle(m_handle);
  }
  CDbgHelpMutex(const CDbgHelpMutex&) = delete;
  CDbgHelpMutex& operator=(const CDbgHelpMutex&) = delete;
  HANDLE Handle() const { return m_handle; }

 private:
  HANDLE m_handle;
};

CDbgHelpMutex g_DbgHelpMutex;

// Holds the mutex for at most the wait limit: its name is known to every
// process, so another one may hold it for ever.
class CDbgHelpMutexHold {
 public:
  explicit CDbgHelpMutexHold(HANDLE mutex) : m_mutex(mutex) {
    if (!m_mutex) return;
    const DWORD result = ::WaitForSingleObject(m_mutex, kDbgHelpWaitMs);
    m_owned = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
  }
  ~CDbgHelpMutexHold() {
    if (m_owned) ::ReleaseMutex(m_mutex);
  }
  CDbgHelpMutexHold(const CDbgHelpMutexHold&) = delete;
  CDbgHelpMutexHold& operator=(const CDbgHelpMutexHold&) = delete;

  // Without a mutex (it could not be made) the trace runs without it.
  bool Held() const { return !m_mutex || m_owned; }

 private:
  HANDLE m_mutex;
  bool m_owned = false;
};

// The symbol state: made by the first trace, cleaned up at exit. Used only
// under the report lock and the debug-help mutex.
struct CSymbolState {
  CDbgHelpLibrary dbghelp;
  HANDLE process = ::GetCurrentProcess();
  BOOL initialized = FALSE;
  std::map<std::wstring, CReportModule> modules;
};

std::atomic<CSymbolState*> g_Symbols{nullptr};

// At exit: waits for a trace in progress (every trace runs under the report
// lock), so that no thread finds the state freed under it.
void CleanUpSymbols() {
  CResourceLock lock;
  CDbgHelpMutexHold hold(g_DbgHelpMutex.Handle());
  CSymbolState* state = g_Symbols.exchange(nullptr);
  if (!state) return;
  auto cleanUp = [state] {
    state->modules.clear();
    if (state->initialized) state->dbghelp.SymCleanup(state->process);
  };
  CallGuardedSection(cleanUp);
  delete state;
}

// The state, made at the first call; null when the library cannot be used or
// the process is exiting.
CSymbolState* Symbols() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto state = std::make_unique<CSymbolState>();
    if (state->dbghelp.Loaded()) {
      state->dbghelp.SymSetOptions(SYMOPT_UNDNAME | SYMOPT_LOAD_LINES |
                                   SYMOPT_FAIL_CRITICAL_ERRORS);
      state->initialized = state->dbghelp.SymInitialize(state->process, nullptr, FALSE);
    }
    g_Symbols.store(state.release());
    std::atexit(CleanUpSymbols);
  });
  CSymbolState* state = g_Symbols.load();
  return state && state->dbghelp.Loaded() ? state : nullptr;
}

BOOL CALLBACK AddLoadedModule(PCSTR name, DWORD64 base, ULONG size, PVOID context) {
  auto* list = static_cast<std::vector<CReportModule>*>(context);
  list->emplace_back(FromReportText(name), base, size);
  return TRUE;
}

void RefreshModuleMap(CSymbolState& state) {
  if (!state.initialized) return;
  std::vector<CReportModule> loaded;
  if (!state.dbghelp.EnumerateLoadedModules64(state.process, AddLoadedModule, &loaded))
    loaded.clear();
  for (auto& entry : state.modules) entry.second.seen = false;
  for (const CReportModule& module : loaded) {
    auto found = state.modules.find(module.Name());
    if (found == state.modules.end()) {
      found = state.modules.emplace(module.Name(), module).first;
      found->second.LoadModuleSymbols(state.dbghelp, state.process);
    }
    found->second.seen = true;
  }
  for (auto it = state.modules.begin(); it != state.modules.end();)
    it = it->second.seen ? std::next(it) : state.modules.erase(it);
}

// Up to kMaxStackFrames program counters, the context's own first.
struct CFrames {
  DWORD64 pc[kMaxStackFrames] = {};
  int count = 0;
};

#if defined(_M_X64) || defined(__x86_64__)

// The x64 unwind data of each module walks the stack; no debug-help call.
void WalkStack(CONTEXT context, CSymbolState*, CFrames& frames) {
  while (frames.count < kMaxStackFrames && context.Rip) {
    frames.pc[frames.count++] = context.Rip;
    const DWORD64 stack = context.Rsp;
    DWORD64 imageBase = 0;
    PRUNTIME_FUNCTION function = ::RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
    if (function) {
      void* handlerData = nullptr;
      DWORD64 establisherFrame = 0;
      ::RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context,
                         &handlerData, &establisherFrame, nullptr);
    } else {
      // A leaf function: its return address is at the stack pointer.
      if (!SafeRead(reinterpret_cast<const void*>(context.Rsp), context.Rip)) break;
      context.Rsp += sizeof(DWORD64);
    }
    if (context.Rsp <= stack) break;
  }
}

#else

void WalkStack(CONTEXT context, CSymbolState* state, CFrames& frames) {
  if (!state) return;
  STACKFRAME64 frame{};
  frame.AddrPC.Offset = context.Eip;
  frame.AddrFrame.Offset = context.Ebp;
  frame.AddrStack.Offset = context.Esp;
  frame.AddrPC.Mode = frame.AddrFrame.Mode = frame.AddrStack.Mode = AddrModeFlat;
  while (frames.count < kMaxStackFrames &&
         state->dbghelp.StackWalk64(kMachineType, state->process, ::GetCurrentThread(), &frame,
                                    &context, nullptr, state->dbghelp.SymFunctionTableAccess64,
                                    state->dbghelp.SymGetModuleBase64, nullptr) &&
         frame.AddrPC.Offset != 0)
    frames.pc[frames.count++] = frame.AddrPC.Offset;
}

#endif

// The module that holds an address, without symbols: name (the file name
// without its extension, as the debug-help library names modules) and base.
bool ModuleOfAddress(DWORD64 address, CReportFrameInfo& info) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(address)), &module))
    return false;
  wchar_t path[2048] = {};
  const DWORD length = ::GetModuleFileNameW(module, path, 2048);
  std::wstring name(path, length);
  name.erase(0, name.find_last_of(L"\\/") + 1);
  const size_t dot = name.find_last_of(L'.');
  if (dot != std::wstring::npos) name.erase(dot);
  info.moduleName = name;
  info.moduleBase = reinterpret_cast<ULONG_PTR>(module);
  return true;
}

void WriteFrameLine(CReportBuffer& buffer, DWORD64 pc, const CReportFrameInfo& info) {
  const std::string module = ToReportText(info.moduleName);
  const CAddressText address(static_cast<ULONG_PTR>(pc));
  const CAddressText base(static_cast<ULONG_PTR>(info.moduleBase));
  const int symbolOffset = static_cast<int>(info.symbolDisplacement);
  const int lineOffset = static_cast<int>(info.lineDisplacement);
  const int line = static_cast<int>(info.lineNumber);
  if (info.hasSymbol && info.hasLine) {
    buffer.AppendReportFormat("%s!%s %s +%d [%s, %d] +%d @%s\r\n", module.c_str(), address.c_str(),
                              ToReportText(info.symbolName).c_str(), symbolOffset,
                              ToReportText(info.sourceFile).c_str(), line, lineOffset,
                              base.c_str());
  } else if (info.hasSymbol) {
    buffer.AppendReportFormat("%s!%s %s +%d @%s\r\n", module.c_str(), address.c_str(),
                              ToReportText(info.symbolName).c_str(), symbolOffset, base.c_str());
  } else if (info.hasLine) {
    buffer.AppendReportFormat("%s!%s [%s, %d] +%d @%s\r\n", module.c_str(), address.c_str(),
                              ToReportText(info.sourceFile).c_str(), line, lineOffset,
                              base.c_str());
  } else {
    buffer.AppendReportFormat("%s!%s @%s\r\n", module.c_str(), address.c_str(), base.c_str());
  }
}

}  // namespace

std::wstring GetDbgHelpMutexName() {
  wchar_t name[64] = {};
  ::wsprintfW(name, L"Kestrum$DbgHelpMutex.P%08X", ::GetCurrentProcessId());
  return name;
}

void SetReportSymbols(bool on) { g_symbolsOn.store(on ? 1 : 0); }

void WriteStackTraceLocked(CReportBuffer& buffer, const CONTEXT* context) {
  CDbgHelpMutexHold hold(g_DbgHelpMutex.Handle());
  if (!hold.Held()) buffer.AppendReportText("(debug-help library busy: frames without symbols)\r\n");
  WriteStackTrace(buffer, context, hold.Held());
}

void WriteStackTrace(CReportBuffer& buffer, const CONTEXT* context, bool withSymbols) {
  // The walk changes its context: it works on a copy read safely from the caller's.
  CONTEXT start{};
  if (!SafeRead(context, start)) throw std::runtime_error("unreadable context record");

  // A fault inside the library ends its use for this trace only.
  const bool lookUp = withSymbols && SymbolsOn();
  CSymbolState* state = nullptr;
#if defined(_M_X64) || defined(__x86_64__)
  const bool walkNeedsLibrary = false;
#else
  const bool walkNeedsLibrary = withSymbols;
#endif
  if (lookUp || walkNeedsLibrary) {
    auto prepare = [&state, lookUp] {
      state = Symbols();
      if (state && lookUp) RefreshModuleMap(*state);
    };
    if (!CallGuardedSection(prepare)) state = nullptr;
  }

  auto frames = std::make_unique<CFrames>();
  auto walk = [&] { WalkStack(start, state, *frames); };
  CallGuardedSection(walk);  // a fault keeps the frames found before it

  bool symbolsUsable = lookUp && state && state->initialized;
  for (int i = 0; i < frames->count; ++i) {
    const DWORD64 pc = frames->pc[i];
    CReportFrameInfo info;
    bool found = false;
    if (symbolsUsable) {
      auto symbolize = [&] { found = SymbolizeAddress(pc, info) != FALSE; };
      if (!CallGuardedSection(symbolize)) {
        symbolsUsable = false;
        found = false;
        info = CReportFrameInfo();
      }
    }
    if (!found) found = ModuleOfAddress(pc, info);
    if (found)
      WriteFrameLine(buffer, pc, info);
    else
      buffer.AppendReportFormat("!%s\r\n", CAddressText(static_cast<ULONG_PTR>(pc)).c_str());
  }
  buffer.AppendReportText("\r\n");
}

BOOL SymbolizeAddress(DWORD64 address, CReportFrameInfo& info) {
  CSymbolState* state = g_Symbols.load();
  if (!state || !state->initialized) return FALSE;
  const CDbgHelpLibrary& dbghelp = state->dbghelp;

  IMAGEHLP_MODULE64 module{};
  module.SizeOfStruct = sizeof module;
  if (!dbghelp.SymGetModuleInfo64(state->process, address, &module)) return FALSE;
  info.moduleName = FromReportText(module.ModuleName);
  info.moduleBase = module.BaseOfImage;
  if (module.SymType == SymNone || module.SymType == SymDeferred) return TRUE;

  alignas(IMAGEHLP_SYMBOL64) char symbolBuffer[256] = {};
  auto* symbol = reinterpret_cast<IMAGEHLP_SYMBOL64*>(symbolBuffer);
  symbol->SizeOfStruct = sizeof(IMAGEHLP_SYMBOL64);
  symbol->MaxNameLength = sizeof symbolBuffer - sizeof(IMAGEHLP_SYMBOL64);
  DWORD64 symbolDisplacement = ~DWORD64{0};
  info.hasSymbol =
      dbghelp.SymGetSymFromAddr64(state->process, address, &symbolDisplacement, symbol);
  if (info.hasSymbol) {
    info.symbolDisplacement = symbolDisplacement;
    info.symbolName = FromReportText(symbol->Name);
  }

  IMAGEHLP_LINE64 line{};
  line.SizeOfStruct = sizeof line;
  DWORD lineDisplacement = ~DWORD{0};
  info.hasLine = dbghelp.SymGetLineFromAddr64(state->process, address, &lineDisplacement, &line);
  if (info.hasLine) {
    info.lineDisplacement = lineDisplacement;
    info.sourceFile = FromReportText(line.FileName);
    info.lineNumber = line.LineNumber;
  }
  return TRUE;
}
