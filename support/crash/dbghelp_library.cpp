/*
 * Loads the debug-help library by its full path in the system folder and binds each entry point by
 * name into the object's function pointers. The && chain stops at the first name that is not
 * found, leaving the later pointers null and Loaded() false. A process-wide retired flag, once
 * set, keeps every destructor from freeing the library.
 */
#include "support/crash/dbghelp_library.h"

#include <atomic>
#include <string>

#include "support/system_file_path.h"

namespace {

// Shared by all instances; nothing here ever sets it back to false.
std::atomic<bool> g_Retired{false};

template <class F>
bool Bind(HMODULE module, const char* name, F& entry) {
  // GetProcAddress returns a generic function pointer, which is converted through void* to the
  // entry's own type. A missing name leaves the entry null.
  entry = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
  return entry != nullptr;
}

}  // namespace

CDbgHelpLibrary::CDbgHelpLibrary() {
  const std::wstring path = ATL::GetSystemFilePath(L"dbghelp.dll");
  // Without a path, m_module stays null, so the destructor frees nothing.
  if (path.empty()) return;
  m_module = ::LoadLibraryW(path.c_str());
  if (!m_module) return;
  m_loaded = Bind(m_module, "SymSetOptions", SymSetOptions) &&
             Bind(m_module, "SymInitialize", SymInitialize) &&
             Bind(m_module, "SymCleanup", SymCleanup) &&
             Bind(m_module, "EnumerateLoadedModules64", EnumerateLoadedModules64) &&
             Bind(m_module, "SymLoadModule64", SymLoadModule64) &&
             Bind(m_module, "SymUnloadModule64", SymUnloadModule64) &&
             Bind(m_module, "SymGetModuleInfo64", SymGetModuleInfo64) &&
             Bind(m_module, "SymGetSymFromAddr64", SymGetSymFromAddr64) &&
             Bind(m_module, "SymGetLineFromAddr64", SymGetLineFromAddr64) &&
             Bind(m_module, "StackWalk64", StackWalk64) &&
             Bind(m_module, "SymFunctionTableAccess64", SymFunctionTableAccess64) &&
             Bind(m_module, "SymGetModuleBase64", SymGetModuleBase64);
}

CDbgHelpLibrary::~CDbgHelpLibrary() {
  // A retired library stays loaded, even past its last object.
  if (m_module && !Retired()) ::FreeLibrary(m_module);
}

void CDbgHelpLibrary::Retire() noexcept { g_Retired.store(true); }

bool CDbgHelpLibrary::Retired() noexcept { return g_Retired.load(); }
