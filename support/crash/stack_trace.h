// Symbolised stack traces of a context record for the reports, through the
// platform's debug-help library (loaded by full path from the system folder on
// first use). Symbols come from each module's own image, where the DWARF is.
#pragma once

#include <windows.h>

#include <string>

class CReportBuffer;

// At most this many frame lines per trace.
constexpr int kMaxStackFrames = 33;

// One address looked up: module, symbol and source line.
struct CReportFrameInfo {
  std::wstring moduleName;
  DWORD64 moduleBase = ~DWORD64{0};
  BOOL hasSymbol = FALSE;
  std::wstring symbolName;
  DWORD64 symbolDisplacement = ~DWORD64{0};
  BOOL hasLine = FALSE;
  std::wstring sourceFile;
  DWORD lineNumber = 0;
  DWORD lineDisplacement = ~DWORD{0};
};

// What a trace does while the background symbol load (symbol_loader.h) holds
// the library for a module, and with modules whose symbols are not loaded yet.
enum class ESymbolWait {
  // Waits up to the wait limit and loads what is missing: the report that
  // ends the process wants its symbols.
  kWaitForLoad,
  // Goes on at once without them (the load thread loads them): a thread that
  // caught an exception must not stall for seconds, nor every other thread
  // behind it on the report lock.
  kSkipLoad,
};

// Name of the process's debug-help mutex ("Kestrum$DbgHelpMutex.P%08X").
std::wstring GetDbgHelpMutexName();
// Traces without symbols: each frame as module, address and base, for the
// offline symbol command. Also set by MIROVANE_REPORT_SYMBOLS=0 in the
// environment. For tests.
void SetReportSymbols(bool on);
bool ReportSymbolsOn();

// Appends the trace under the debug-help mutex. A fault inside the debug-help
// library retires it for the process (UseDbgHelp): this trace's frames and all
// later ones are written with module, address and base after a line that says
// so. Throws when the walk itself cannot go on (an unreadable context, no
// memory); the caller writes its own line.
void WriteStackTraceLocked(CReportBuffer& buffer, const CONTEXT* context,
                           ESymbolWait wait = ESymbolWait::kWaitForLoad);
// The trace itself; withSymbols false when the debug-help mutex could not be
// had, or the library is mid-call on this thread (it is then not called where
// the walk does not need it).
void WriteStackTrace(CReportBuffer& buffer, const CONTEXT* context, bool withSymbols,
                     ESymbolWait wait);

// Module, symbol and line of one address; FALSE when the symbols are not
// initialised or no module holds the address. Call under the debug-help mutex.
BOOL SymbolizeAddress(DWORD64 address, CReportFrameInfo& info);
