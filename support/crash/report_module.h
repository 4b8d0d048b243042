// One loaded module as the stack traces know it; it owns the symbols loaded
// for it and unloads them when it goes.
#pragma once

#include <windows.h>

#include <string>

#include "support/crash/dbghelp_library.h"

class CReportModule {
 public:
  CReportModule() = default;
  CReportModule(std::wstring name, DWORD64 base, DWORD size)
      : m_name(std::move(name)), m_base(base), m_size(size) {}
  ~CReportModule();
  // Copies only of records whose symbols are not loaded: the symbols have one owner.
  CReportModule(const CReportModule& other);
  CReportModule& operator=(const CReportModule&) = delete;

  // Loads the module's symbols from its image; FALSE when they were tried
  // already or the library refused. Tried once: a refusal is not retried.
  BOOL LoadModuleSymbols(const CDbgHelpLibrary& dbghelp, HANDLE process);

  const std::wstring& Name() const { return m_name; }
  DWORD64 Base() const { return m_base; }
  bool SymbolsTried() const { return m_symbolsTried; }
  bool seen = false;

 private:
  std::wstring m_name;
  DWORD64 m_base = 0;
  DWORD m_size = 0;
  BOOL m_symbolsLoaded = FALSE;
  bool m_symbolsTried = false;
  HANDLE m_process = reinterpret_cast<HANDLE>(-1);
  DWORD64 m_loadBase = 0;
  const CDbgHelpLibrary* m_dbghelp = nullptr;
};

// The full path of the loaded module of that name and base: its image holds
// the symbols. The name itself when the module is not found.
std::wstring GetModulePdbPath(const std::wstring& moduleName, DWORD64 base);
