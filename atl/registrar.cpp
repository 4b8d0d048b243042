/*
 * Runs registry scripts. UpdateRegistryFromResource loads a "REGISTRY" resource from the module,
 * widens its ANSI text and passes it to UpdateRegistryFromText. That function compiles the script,
 * builds the operand tables and adds the module's replacements, then the caller's, to a
 * CRegistryVirtualMachine. It then runs the program on that machine to register or unregister.
 */
#include "atl/registrar.h"

#include <vector>

#include "atl/hresult.h"
#include "atl/module.h"
#include "atl/registry_script.h"
#include "atl/registry_virtual_machine.h"

namespace ATL {

HRESULT UpdateRegistryFromText(const std::wstring& text, BOOL reg,
                               const _ATL_REGMAP_ENTRY* replacements) {
  try {
    CRegistryScript script;
    std::wstring error;
    // The compiler's message is dropped here; callers see only E_FAIL.
    if (!script.Compile(text, error)) return E_FAIL;
    std::vector<CRegistryProgramString> strings;
    std::vector<CRegistryProgramDword> dwords;
    std::vector<CRegistryProgramBinary> binaries;
    // The string table points into the script object's own strings, so script must stay alive
    // until the program has run.
    script.BuildTables(strings, dwords, binaries);

    CRegistryVirtualMachine vm;
    HRESULT hr = AddModuleReplacements(&vm);
    if (FAILED(hr)) return hr;
    // A null table is allowed; the walk stops at the first entry with a null key.
    for (const _ATL_REGMAP_ENTRY* e = replacements; e && e->szKey; ++e) {
      hr = vm.AddReplacement(e->szKey, e->szData);
      if (FAILED(hr)) return hr;
    }
    return RunRegistryProgram(&vm, script.Words().data(), strings.data(), dwords.data(),
                              binaries.data(), reg);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT UpdateRegistryFromResource(UINT id, BOOL reg, const _ATL_REGMAP_ENTRY* replacements) {
  const HINSTANCE instance = AtlModule().GetModuleInstance();
  const HRSRC found = ::FindResourceW(instance, MAKEINTRESOURCEW(id), L"REGISTRY");
  if (!found) return AtlHresultFromLastError();
  const HGLOBAL loaded = ::LoadResource(instance, found);
  const DWORD size = ::SizeofResource(instance, found);
  const char* bytes = loaded ? static_cast<const char*>(::LockResource(loaded)) : nullptr;
  if (!bytes) return AtlHresultFromLastError();
  std::wstring text;
  // An empty resource skips conversion and compiles as an empty script, so only the End word runs.
  if (size > 0) {
    // The first call measures and the second converts; because the byte count is given, no
    // terminator is added.
    const int length = ::MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(size), nullptr, 0);
    if (length <= 0) return AtlHresultFromLastError();
    text.resize(static_cast<std::size_t>(length));
    ::MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(size), &text[0], length);
  }
  return UpdateRegistryFromText(text, reg, replacements);
}

}  // namespace ATL
