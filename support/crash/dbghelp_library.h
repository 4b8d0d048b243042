// The debug-help library's entry points, loaded by full path from the system
// folder. Not safe for two threads at once: callers hold the debug-help mutex.
#pragma once

#include <windows.h>
// dbghelp.h after windows.h
#include <dbghelp.h>

class CDbgHelpLibrary {
 public:
  // Loads the library and its entry points; Loaded() tells whether all are there.
  CDbgHelpLibrary();
  ~CDbgHelpLibrary();
  CDbgHelpLibrary(const CDbgHelpLibrary&) = delete;
  CDbgHelpLibrary& operator=(const CDbgHelpLibrary&) = delete;

  bool Loaded() const { return m_loaded; }

  // After a platform exception inside the library nothing calls into it again
  // in this process: a lock it held stays held (an unwind releases none). It
  // also stays loaded: its unload would run its own code.
  static void Retire() noexcept;
  static bool Retired() noexcept;

  decltype(&::SymSetOptions) SymSetOptions = nullptr;
  decltype(&::SymInitialize) SymInitialize = nullptr;
  decltype(&::SymCleanup) SymCleanup = nullptr;
  decltype(&::EnumerateLoadedModules64) EnumerateLoadedModules64 = nullptr;
  decltype(&::SymLoadModule64) SymLoadModule64 = nullptr;
  decltype(&::SymUnloadModule64) SymUnloadModule64 = nullptr;
  decltype(&::SymGetModuleInfo64) SymGetModuleInfo64 = nullptr;
  decltype(&::SymGetSymFromAddr64) SymGetSymFromAddr64 = nullptr;
  decltype(&::SymGetLineFromAddr64) SymGetLineFromAddr64 = nullptr;
  decltype(&::StackWalk64) StackWalk64 = nullptr;
  decltype(&::SymFunctionTableAccess64) SymFunctionTableAccess64 = nullptr;
  decltype(&::SymGetModuleBase64) SymGetModuleBase64 = nullptr;

 private:
  HMODULE m_module = nullptr;
  bool m_loaded = false;
};
