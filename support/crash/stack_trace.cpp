/*
 * Writes a stack trace of a context record into a report buffer, one line per frame.
 * WriteStackTraceLocked takes the debug-help mutex, or writes why it could not, and passes to
 * WriteStackTrace. That function copies the context, prepares the symbol state through UseDbgHelp,
 * walks the stack (x64 by unwind data, x86 by StackWalk64), looks up every frame and only then
 * writes the lines. Each library call runs inside UseDbgHelp, so a fault retires the library, and
 * frames without a look-up fall back to module and base from the loader.
 */
#include "support/crash/stack_trace.h"

#include <atomic>
#include <memory>
#include <stdexcept>

#include "support/crash/guarded_call.h"
#include "support/crash/report_buffer.h"
#include "support/crash/report_text.h"
#include "support/crash/safe_read.h"
#include "support/crash/symbol_loader.h"
#include "support/crash/symbol_state.h"

namespace {

#if defined(_M_X64) || defined(__x86_64__)
constexpr DWORD kMachineType = IMAGE_FILE_MACHINE_AMD64;
#else
constexpr DWORD kMachineType = IMAGE_FILE_MACHINE_I386;
#endif

// -1: not decided yet (the environment decides at the first use).
std::atomic<int> g_symbolsOn{-1};

// Lines of a trace whose symbols are missing, and why.
constexpr char kLibraryBusyLine[] = "(debug-help library busy: frames without symbols)\r\n";
// Written both when the mutex could not be had during loading and when this trace itself started
// the load thread.
constexpr char kSymbolsLoadingLine[] = "(symbols still loading: frames without symbols)\r\n";
constexpr char kModulesLoadingLine[] =
    "(symbols of new modules still loading: their frames without symbols)\r\n";
constexpr char kLibraryFaultedLine[] = "(debug-help library faulted: frames without symbols)\r\n";
constexpr char kLibraryInUseLine[] =
    "(exception while the debug-help library was in use: frames without symbols)\r\n";

// Up to kMaxStackFrames program counters, the context's own first, and what
// was found for each.
struct CFrames {
  // pc[i], info[i] and found[i] describe the same frame; count says how many leading entries are
  // filled.
  DWORD64 pc[kMaxStackFrames] = {};
  CReportFrameInfo info[kMaxStackFrames];
  bool found[kMaxStackFrames] = {};
  int count = 0;
};

#if defined(_M_X64) || defined(__x86_64__)

// The x64 unwind data of each module walks the stack; no debug-help call.
void WalkStack(CONTEXT context, CSymbolState*, CFrames& frames) {
  // Ends at a zero program counter or once kMaxStackFrames are taken.
  while (frames.count < kMaxStackFrames && context.Rip) {
    frames.pc[frames.count++] = context.Rip;
    const DWORD64 stack = context.Rsp;
    DWORD64 imageBase = 0;
    // A function with a table entry is unwound by RtlVirtualUnwind, which writes the caller's
    // registers, Rip and Rsp among them, back into context.
    PRUNTIME_FUNCTION function = ::RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
    if (function) {
      void* handlerData = nullptr;
      DWORD64 establisherFrame = 0;
      ::RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context,
                         &handlerData, &establisherFrame, nullptr);
    } else {
      // A leaf function: its return address is at the stack pointer.
      if (!SafeRead(reinterpret_cast<const void*>(context.Rsp), context.Rip)) break;
      // Pops the return address as the return instruction would.
      context.Rsp += sizeof(DWORD64);
    }
    // The stack must move up on each step; an unwind that leaves Rsp where it was or lower ends
    // the walk instead of looping.
    if (context.Rsp <= stack) break;
  }
}

#else

void WalkStack(CONTEXT context, CSymbolState* state, CFrames& frames) {
  // With no symbol state there is nothing to walk with, so the trace gets no frame lines.
  if (!state) return;
  STACKFRAME64 frame{};
  frame.AddrPC.Offset = context.Eip;
  frame.AddrFrame.Offset = context.Ebp;
  frame.AddrStack.Offset = context.Esp;
  frame.AddrPC.Mode = frame.AddrFrame.Mode = frame.AddrStack.Mode = AddrModeFlat;
  // Stops when the library finds no further frame, at a zero program counter, or when the table is
  // full.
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
  // The unchanged-refcount flag keeps the look-up from pinning the module.
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(address)), &module))
    return false;
  wchar_t path[2048] = {};
  const DWORD length = ::GetModuleFileNameW(module, path, 2048);
  std::wstring name(path, length);
  // With no separator, npos + 1 wraps to 0 and nothing is erased: C:\bin\tool.dll becomes
  // tool.dll, then tool below.
  name.erase(0, name.find_last_of(L"\\/") + 1);
  const size_t dot = name.find_last_of(L'.');
  if (dot != std::wstring::npos) name.erase(dot);
  info.moduleName = name;
  info.moduleBase = reinterpret_cast<ULONG_PTR>(module);
  return true;
}

// One of four layouts, by which of symbol and line were found; each starts with module!address and
// ends with @base, for instance tool!00401a2b @00400000 with neither.
void WriteFrameLine(CReportBuffer& buffer, DWORD64 pc, const CReportFrameInfo& info) {
  const std::string module = ToReportText(info.moduleName);
  const CAddressText address(static_cast<ULONG_PTR>(pc));
  const CAddressText base(static_cast<ULONG_PTR>(info.moduleBase));
  // The ~0 defaults would print as -1, but each value is printed only when its flag says it was
  // found.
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

// One mutex per process: process 1234 gets the suffix P000004D2.
std::wstring GetDbgHelpMutexName() {
  wchar_t name[64] = {};
  ::wsprintfW(name, L"Kestrum$DbgHelpMutex.P%08X", ::GetCurrentProcessId());
  return name;
}

void SetReportSymbols(bool on) { g_symbolsOn.store(on ? 1 : 0); }

bool ReportSymbolsOn() {
  // The undecided -1 is settled from the environment on first use: only the exact value 0 turns
  // symbols off, while an unset, empty or other value leaves them on.
  int on = g_symbolsOn.load();
  if (on < 0) {
    wchar_t value[8] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"MIROVANE_REPORT_SYMBOLS", value, 8);
    on = !(length == 1 && value[0] == L'0');
    g_symbolsOn.store(on);
  }
  return on != 0;
}

// Inside this thread's own library use the mutex is not taken again, and the trace goes without
// symbols.
void WriteStackTraceLocked(CReportBuffer& buffer, const CONTEXT* context, ESymbolWait wait) {
  // A report of an exception that leaves this thread's own use of the library.
  if (InsideDbgHelpUse()) {
    buffer.AppendReportText(kLibraryInUseLine);
    WriteStackTrace(buffer, context, false, wait);
    return;
  }
  CDbgHelpMutexHold hold(wait);
  // Loading() chooses which of the two lines explains the missing symbols.
  if (!hold.Held())
    buffer.AppendReportText(hold.Loading() ? kSymbolsLoadingLine : kLibraryBusyLine);
  WriteStackTrace(buffer, context, hold.Held(), wait);
}

void WriteStackTrace(CReportBuffer& buffer, const CONTEXT* context, bool withSymbols,
                     ESymbolWait wait) {
  // The walk changes its context: it works on a copy read safely from the caller's.
  CONTEXT start{};
  // SafeRead gives false for a null or unreadable context; the throw leaves the report's own line
  // to the caller.
  if (!SafeRead(context, start)) throw std::runtime_error("unreadable context record");

  // A fault inside the library retires it: this trace and all later ones go without it.
  const bool lookUp = withSymbols && ReportSymbolsOn();
  CSymbolState* state = nullptr;
#if defined(_M_X64) || defined(__x86_64__)
  // On x64 the walk uses unwind data and never the library; on x86 StackWalk64 needs the symbol
  // state whenever symbols are allowed.
  const bool walkNeedsLibrary = false;
#else
  const bool walkNeedsLibrary = withSymbols;
#endif
  if (lookUp || walkNeedsLibrary) {
    // New modules are left to the background load when it runs, unless the
    // report is worth the wait.
    bool handedOver = false;
    bool loadStarted = false;
    // Runs inside UseDbgHelp: it gets the state and, with look-ups on, refreshes the module map.
    auto prepare = [&] {
      state = Symbols();
      if (!state || !lookUp) return;
      // The first report that would not wait starts the load thread.
      if (wait == ESymbolWait::kSkipLoad && !SymbolLoadRunning()) {
        StartSymbolLoad();
        loadStarted = SymbolLoadRunning();
      }
      // kWaitForLoad always loads here; kSkipLoad loads here only when no load thread is running,
      // for instance when it failed to start.
      const bool loadHere = wait == ESymbolWait::kWaitForLoad || !SymbolLoadRunning();
      // A positive count hands modules to the load thread, which is then asked to run; the trace
      // notes that their frames may lack symbols.
      handedOver = RefreshModuleMap(*state, loadHere) > 0;
      if (handedOver) RequestSymbolLoad();
    };
    // A fault in prepare drops the state, so neither the walk nor the look-ups touch the library.
    if (!UseDbgHelp(EDbgHelpUse::kRefresh, prepare)) state = nullptr;
    if (handedOver)
      buffer.AppendReportText(loadStarted ? kSymbolsLoadingLine : kModulesLoadingLine);
  }

  // Allocated rather than local; a failed allocation throws to the caller, as the header says.
  auto frames = std::make_unique<CFrames>();
  auto walk = [&] { WalkStack(start, state, *frames); };
  // A fault keeps the frames found before it.
  if (walkNeedsLibrary)
    UseDbgHelp(EDbgHelpUse::kWalk, walk);
  else
    CallGuardedSection(walk);

  // All look-ups before the first line: a fault ends them, and the trace says so first.
  const bool symbolsUsable = lookUp && state && state->initialized;
  // Look-ups stop at the first fault: that frame's partial result is cleared, and it and every
  // later frame fall back to ModuleOfAddress.
  for (int i = 0; symbolsUsable && i < frames->count; ++i) {
    auto symbolize = [&] {
      frames->found[i] = SymbolizeAddress(frames->pc[i], frames->info[i]) != FALSE;
    };
    if (UseDbgHelp(EDbgHelpUse::kLookUp, symbolize)) continue;
    frames->found[i] = false;
    frames->info[i] = CReportFrameInfo();
    break;
  }
  // The retirement may come from this trace's fault or an earlier one; either way the line comes
  // before all frame lines.
  if ((lookUp || walkNeedsLibrary) && CDbgHelpLibrary::Retired())
    buffer.AppendReportText(kLibraryFaultedLine);

  for (int i = 0; i < frames->count; ++i) {
    const DWORD64 pc = frames->pc[i];
    CReportFrameInfo& info = frames->info[i];
    // A frame that no module holds is written as its bare address after the exclamation mark.
    if (frames->found[i] || ModuleOfAddress(pc, info))
      WriteFrameLine(buffer, pc, info);
    else
      buffer.AppendReportFormat("!%s\r\n", CAddressText(static_cast<ULONG_PTR>(pc)).c_str());
  }
  // The empty line ends the trace.
  buffer.AppendReportText("\r\n");
}

// Fills info in steps: module first, then symbol and line only when the module's symbols are
// loaded. Returns TRUE once the module is known, even when neither symbol nor line is found.
BOOL SymbolizeAddress(DWORD64 address, CReportFrameInfo& info) {
  CSymbolState* state = Symbols();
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
  // The symbol structure ends in a short Name array; the rest of the 256-byte buffer, 256 minus
  // the structure size, is the room left for longer names.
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
