// The process's symbols for the stack traces: the debug-help library, the map
// of loaded modules with the symbols loaded for each, and the debug-help
// mutex. The library is not safe for two threads at once: the state is used
// only under the mutex, by the traces (inside the report lock) and by the
// background symbol load (symbol_loader.h, outside it).
#pragma once

#include <windows.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "support/crash/dbghelp_library.h"
#include "support/crash/guarded_call.h"
#include "support/crash/report_module.h"
#include "support/crash/stack_trace.h"

struct CSymbolState {
  CDbgHelpLibrary dbghelp;
  HANDLE process = ::GetCurrentProcess();
  BOOL initialized = FALSE;
  std::map<std::wstring, CReportModule> modules;
  // The names of the last enumeration in its order; whether it was made while
  // the system loader's announcements were counted, and their count before it.
  std::vector<std::wstring> listed;
  bool enumerated = false;
  unsigned enumeratedAt = 0;
};

// Holds the debug-help mutex for at most the wait limit: its name is known to
// every process, so another one may hold it for ever.
class CDbgHelpMutexHold {
 public:
  explicit CDbgHelpMutexHold(ESymbolWait wait);
  ~CDbgHelpMutexHold();
  CDbgHelpMutexHold(const CDbgHelpMutexHold&) = delete;
  CDbgHelpMutexHold& operator=(const CDbgHelpMutexHold&) = delete;

  // Without a mutex (it could not be made) the holder runs without it.
  bool Held() const { return !m_mutex || m_owned; }
  // Not held while the background load had the library for a module.
  bool Loading() const { return m_loading; }

 private:
  HANDLE m_mutex;
  bool m_owned = false;
  bool m_loading = false;
};

// False when the mutex could not be made: nothing but the traces, which are
// serialised by the report lock, may then use the library.
bool DbgHelpMutexMade();

// Marks the background load's hold of the library for one module's symbols:
// a kSkipLoad hold gives up at once while it lasts. Under the mutex.
class CSymbolLoadMark {
 public:
  CSymbolLoadMark();
  ~CSymbolLoadMark();
  CSymbolLoadMark(const CSymbolLoadMark&) = delete;
  CSymbolLoadMark& operator=(const CSymbolLoadMark&) = delete;
};

// The state, made at the first call; null when the library cannot be used, was
// retired, or the process is exiting. A set-up that throws (no memory) is tried
// again by the next call. Under the mutex, inside UseDbgHelp.
CSymbolState* Symbols();
// For tests: the next set-up of the state throws std::bad_alloc, as when the
// memory runs out.
void FailNextSymbolSetUp();

// Where the library is used.
enum class EDbgHelpUse { kRefresh, kWalk, kLookUp, kLoad, kCleanUp };

// Bracket this thread's use of the library; see UseDbgHelp.
bool EnterDbgHelpUse() noexcept;
void LeaveDbgHelpUse(bool outer, EGuardedEnd end) noexcept;
void RunDbgHelpUseHook(EDbgHelpUse use);
// True while this thread is inside a use of the library: a report written then
// is of an exception raised inside it, and would find the library, and the
// state, half-way through a call.
bool InsideDbgHelpUse() noexcept;
// For tests: called at the start of each use of the library.
void SetDbgHelpUseHook(void (*hook)(EDbgHelpUse use)) noexcept;

// Runs use(), which calls into the library, under the structured exception
// guard; nothing when the library is retired. A platform exception inside it
// retires the library (CDbgHelpLibrary::Retire). True when use() returned.
template <class F>
bool UseDbgHelp(EDbgHelpUse which, F& use) noexcept {
  if (CDbgHelpLibrary::Retired()) return false;
  const bool outer = EnterDbgHelpUse();
  auto run = [&] {
    RunDbgHelpUseHook(which);
    use();
  };
  const EGuardedEnd end = CallGuardedEnd(run);
  LeaveDbgHelpUse(outer, end);
  return end == EGuardedEnd::kReturned;
}

// Brings the module map up to date: a record for each newly loaded module,
// none for a module that went (its symbols unloaded). The enumeration of the
// loaded modules costs tens of milliseconds under Wine (several calls into the
// Wine server per module and name): while the system loader's announcements
// are tracked, it runs only after one came or when a record's module is no
// longer loaded at its base. With loadNew the symbols of every module never
// tried are loaded at once. Returns the number of modules whose symbols were
// never tried; their names, in the order of the system's list (the executable
// first), go to untried when given. Under the mutex.
size_t RefreshModuleMap(CSymbolState& state, bool loadNew,
                        std::vector<std::wstring>* untried = nullptr);

// From the background load, which registers for the system loader's
// announcements of modules mapped and unmapped: from now on each one is noted.
void TrackModuleChanges();
// One announcement; called under the loader lock, so it only counts.
void NoteModuleChange();
