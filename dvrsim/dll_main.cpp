// Entry points of dvrsim.dll.
#include <windows.h>

#include "dvrsim/class_factory.h"

namespace {
HINSTANCE g_instance = nullptr;

std::wstring ModulePath() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(g_instance, path, MAX_PATH);
  // A failed or truncated name (n of 0 or MAX_PATH) gives an empty path.
  return std::wstring(path, n < MAX_PATH ? n : 0);
}
}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_instance = instance;
    // This module does not need per-thread attach and detach notifications.
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return dvrsim::GetClassObject(clsid, iid, out);
}

// Unloading is allowed only when CanUnload reports no live objects or locks.
STDAPI DllCanUnloadNow() { return dvrsim::CanUnload() ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
  const std::wstring path = ModulePath();
  // Without a module path there is nothing to register.
  return path.empty() ? E_UNEXPECTED : dvrsim::RegisterServer(path);
}

STDAPI DllUnregisterServer() { return dvrsim::UnregisterServer(); }

}  // extern "C"
