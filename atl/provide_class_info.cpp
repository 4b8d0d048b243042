/*
 * Loads the type library libid major.minor as registered, else from the module's own file, and
 * refuses a truncated path; REGKIND_NONE loads it without registering it.
 */
#include "atl/provide_class_info.h"

namespace ATL {

HRESULT LoadModuleTypeLib(const GUID& libid, WORD major, WORD minor, ITypeLib** library) {
  *library = nullptr;
  if (SUCCEEDED(::LoadRegTypeLib(libid, major, minor, LOCALE_NEUTRAL, library))) return S_OK;
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(AtlModule().GetModuleInstance(), path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return E_FAIL;
  return ::LoadTypeLibEx(path, REGKIND_NONE, library);
}

}  // namespace ATL
