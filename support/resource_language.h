// Language resource DLLs: the user-interface resources in another language,
// one resource-only DLL per language ("Mirovane.lang-1031.dll" for German),
// next to the executable or in the "Satellite Path" folder. A DLL is loaded
// as a plain resource image, so no code of it ever runs, and only when its
// product version equals the executable's.
#pragma once

#include <windows.h>

#include <string>

#include "atl/module.h"

// The language to use: HKCU then HKLM "SOFTWARE\Dovecrest\Belvora\Locale", the
// REG_DWORD named after the module's base name, else "Default"; the user's
// default locale when neither root has one or while the installation mutex
// "Belvora.Installation.Mutex" exists.
LCID GetResourceLanguageId(HMODULE module);

// "<module base name>.lang-<low 16 bits of locale>.dll".
std::wstring BuildLanguageDllName(HMODULE module, LCID locale);

// "Satellite Path" under root\subkey (REG_SZ, or REG_EXPAND_SZ not expanded).
// FALSE on failure, with the low 16 bits of the error as the last error.
BOOL QuerySatellitePath(HKEY root, const wchar_t* subkey, std::wstring& path);
// From HKCU, else HKLM; empty when none is configured.
std::wstring GetSatellitePath();

// TRUE when both files carry the same product version (all four parts).
BOOL HaveSameProductVersion(const wchar_t* pathA, const wchar_t* pathB);

// Acceptance policy: a DLL is used only with the executable's product version.
struct CModuleResourceInstanceProductVersionCompaibility {
  static BOOL Accept(const wchar_t* executablePath, const wchar_t* dllPath) {
    return HaveSameProductVersion(executablePath, dllPath);
  }
};

using ResourceDllAccept = BOOL (*)(const wchar_t* executablePath, const wchar_t* dllPath);

// The resource module to use: the language DLL of module's language when one
// is found by full path (module's folder, then the satellite folder; never the
// current folder) and accepted, else defaultInstance. An accepted DLL replaces
// (and releases) the one in *member.
HINSTANCE LoadResourceLanguageDll(HMODULE* member, HMODULE module, HINSTANCE defaultInstance,
                                  ResourceDllAccept accept);

// Releases *member unless it is null or the executable itself; clears it.
void FreeResourceDll(HMODULE* member, HMODULE executable);

// Mixin of the program's module object (T derives from ATL::CAtlModule): picks
// the language DLL once, while the module is built, and makes it the process's
// resource module; releases it with the module.
template <class T, class TPolicy>
class CModuleResourceInstanceT {
 public:
  CModuleResourceInstanceT() = default;
  CModuleResourceInstanceT(const CModuleResourceInstanceT&) = delete;
  CModuleResourceInstanceT& operator=(const CModuleResourceInstanceT&) = delete;
  ~CModuleResourceInstanceT() {
    const HMODULE executable = ::GetModuleHandleW(nullptr);
    ATL::CAtlModule& module = ATL::AtlModule();
    if (m_hResourceDll && module.GetResourceInstance() == m_hResourceDll)
      module.SetResourceInstance(executable);
    FreeResourceDll(&m_hResourceDll, executable);
  }

  // Runs on the main thread before any resource is loaded.
  void LoadResourceInstance(ATL::CAtlModule& module) {
    m_hResourceDll = nullptr;
    module.SetResourceInstance(LoadResourceLanguageDll(&m_hResourceDll, module.GetModuleInstance(),
                                                       module.GetResourceInstance(),
                                                       &TPolicy::Accept));
  }
  HMODULE GetResourceDll() const noexcept { return m_hResourceDll; }

 private:
  HMODULE m_hResourceDll = nullptr;
};
