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

namespace {

#if defined(_M_X64) || defined(__x86_64__)
constexpr DWORD kMachineType = IMAGE_FILE_MACHINE_AMD64;
#else
constexpr DWORD kMachineType = IMAGE_FILE_MACHINE_I386;
#endif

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

// Releases the mutex also when the trace is left by an exception.
class CDbgHelpMutexHold {
 public:
  explicit CDbgHelpMutexHold(HANDLE mutex) : m_mutex(mutex) {
    if (m_mutex) ::WaitForSingleObject(m_mutex, INFINITE);
  }
  ~CDbgHelpMutexHold() {
    if (m_mutex) ::ReleaseMutex(m_mutex);
  }
  CDbgHelpMutexHold(const CDbgHelpMutexHold&) = delete;
  CDbgHelpMutexHold& operator=(const CDbgHelpMutexHold&) = delete;

 private:
  HANDLE m_mutex;
};

// The symbol state: made by the first trace, cleaned up at exit. Used only
// under the debug-help mutex.
struct CSymbolState {
  CDbgHelpLibrary dbghelp;
  HANDLE process = ::GetCurrentProcess();
  BOOL initialized = FALSE;
  std::map<std::wstring, CReportModule> modules;
};

CSymbolState* g_Symbols = nullptr;
// Set once a platform exception was raised inside a trace: the library's own
// state may be broken, so it is not called again.
std::atomic<bool> g_TraceFaulted{false};

struct CTraceCall {
  CReportBuffer* buffer;
  const CONTEXT* context;
  bool thrown;
};

void TraceUnderGuard(void* argument) noexcept {
  auto* call = static_cast<CTraceCall*>(argument);
  try {
    WriteStackTrace(*call->buffer, call->context);
  } catch (...) {
    call->thrown = true;
  }
}

void CleanUpSymbols() {
  CSymbolState* state = g_Symbols;
  if (!state) return;
  g_Symbols = nullptr;
  state->modules.clear();
  if (state->initialized) state->dbghelp.SymCleanup(state->process);
  delete state;
}

// Throws when the library cannot be loaded: the caller writes its substitution line.
CSymbolState& Symbols() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto state = std::make_unique<CSymbolState>();
    if (state->dbghelp.Loaded()) {
      state->dbghelp.SymSetOptions(SYMOPT_UNDNAME | SYMOPT_LOAD_LINES |
                                   SYMOPT_FAIL_CRITICAL_ERRORS);
      state->initialized = state->dbghelp.SymInitialize(state->process, nullptr, FALSE);
    }
    g_Symbols = state.release();
    std::atexit(CleanUpSymbols);
  });
  if (!g_Symbols || !g_Symbols->dbghelp.Loaded()) throw std::runtime_error("no debug-help library");
  return *g_Symbols;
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

void WriteStackTraceLocked(CReportBuffer& buffer, const CONTEXT* context) {
  CDbgHelpMutexHold hold(g_DbgHelpMutex.Handle());
  if (g_TraceFaulted.load()) throw std::runtime_error("debug-help library faulted before");
  CTraceCall call{&buffer, context, false};
  if (!CallGuarded(TraceUnderGuard, &call)) {
    g_TraceFaulted.store(true);
    throw std::runtime_error("platform exception inside the trace");
  }
  if (call.thrown) throw std::runtime_error("trace failed");
}

void WriteStackTrace(CReportBuffer& buffer, const CONTEXT* context) {
  CSymbolState& state = Symbols();
  RefreshModuleMap(state);

  // The walk changes its context: it works on a copy read safely from the caller's.
  CONTEXT walk{};
  SIZE_T read = 0;
  if (!context || !::ReadProcessMemory(::GetCurrentProcess(), context, &walk, sizeof walk, &read) ||
      read != sizeof walk)
    throw std::runtime_error("unreadable context record");
  STACKFRAME64 frame{};
#if defined(_M_X64) || defined(__x86_64__)
  frame.AddrPC.Offset = walk.Rip;
  frame.AddrFrame.Offset = walk.Rbp;
  frame.AddrStack.Offset = walk.Rsp;
#else
  frame.AddrPC.Offset = walk.Eip;
  frame.AddrFrame.Offset = walk.Ebp;
  frame.AddrStack.Offset = walk.Esp;
#endif
  frame.AddrPC.Mode = frame.AddrFrame.Mode = frame.AddrStack.Mode = AddrModeFlat;

  for (int i = 0; i < kMaxStackFrames; ++i) {
    if (!state.dbghelp.StackWalk64(kMachineType, state.process, ::GetCurrentThread(), &frame, &walk,
                                   nullptr, state.dbghelp.SymFunctionTableAccess64,
                                   state.dbghelp.SymGetModuleBase64, nullptr) ||
        frame.AddrPC.Offset == 0)
      break;
    CReportFrameInfo info;
    if (SymbolizeAddress(frame.AddrPC.Offset, info))
      WriteFrameLine(buffer, frame.AddrPC.Offset, info);
    else
      buffer.AppendReportFormat("!%s\r\n",
                                CAddressText(static_cast<ULONG_PTR>(frame.AddrPC.Offset)).c_str());
  }
  buffer.AppendReportText("\r\n");
}

BOOL SymbolizeAddress(DWORD64 address, CReportFrameInfo& info) {
  CSymbolState* state = g_Symbols;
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
