/*
 * Keeps one loaded module's name, base and size, and loads its symbols through the debug-help
 * library at most once. LoadModuleSymbols asks GetModulePdbPath for the image that holds the
 * symbols. On success it records the process, load base and library, and the destructor unloads
 * with those same values unless the library has been retired.
 */
#include "support/crash/report_module.h"

#include "support/crash/report_text.h"

CReportModule::~CReportModule() {
  if (m_symbolsLoaded && m_dbghelp && !CDbgHelpLibrary::Retired())
    m_dbghelp->SymUnloadModule64(m_process, m_loadBase);
}

// A copy carries only name, base, size and seen; its symbols are neither tried nor loaded, so only
// the original ever unloads them.
CReportModule::CReportModule(const CReportModule& other)
    : seen(other.seen), m_name(other.m_name), m_base(other.m_base), m_size(other.m_size) {}

BOOL CReportModule::LoadModuleSymbols(const CDbgHelpLibrary& dbghelp, HANDLE process) {
  // A second call returns FALSE whether the first one succeeded or failed.
  if (m_symbolsLoaded || m_symbolsTried) return FALSE;
  m_symbolsTried = true;
  const std::string image = ToReportText(GetModulePdbPath(m_name, m_base));
  const std::string name = ToReportText(m_name);
  ::SetLastError(0);
  const DWORD64 loadBase =
      dbghelp.SymLoadModule64(process, nullptr, image.c_str(), name.c_str(), m_base, m_size);
  // The library returns 0 both on failure and when the module is already loaded, and only failure
  // sets an error, hence the cleared last error above.
  if (loadBase == 0 && ::GetLastError() != 0) return FALSE;
  m_process = process;
  m_loadBase = loadBase;
  m_dbghelp = &dbghelp;
  m_symbolsLoaded = TRUE;
  return TRUE;
}

std::wstring GetModulePdbPath(const std::wstring& moduleName, DWORD64 base) {
  // The binaries carry DWARF in their own image: the symbol file is the module.
  // The enumeration names modules without their extension; the base finds them.
  HMODULE module = reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(base));
  wchar_t path[2048] = {};
  // A zero length means no module is loaded at that base, and the given name is passed on instead.
  const DWORD length = ::GetModuleFileNameW(module, path, 2048);
  return length ? std::wstring(path, length) : moduleName;
}
