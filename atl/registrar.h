// The registrar of registry scripts held as text (resources of type "REGISTRY"):
// it compiles the text and runs it on CRegistryVirtualMachine with the module's
// replacements and the caller's.
#pragma once

#include <windows.h>

#include <string>

namespace ATL {

// One replacement; a table of them ends with a null key.
struct _ATL_REGMAP_ENTRY {
  LPCOLESTR szKey;
  LPCOLESTR szData;
};

// TRUE registers, FALSE unregisters. A script that does not compile: E_FAIL.
HRESULT UpdateRegistryFromText(const std::wstring& script, BOOL reg,
                               const _ATL_REGMAP_ENTRY* replacements);
// The script is resource id of type "REGISTRY" in the module's instance, ANSI text.
HRESULT UpdateRegistryFromResource(UINT id, BOOL reg, const _ATL_REGMAP_ENTRY* replacements);

}  // namespace ATL
