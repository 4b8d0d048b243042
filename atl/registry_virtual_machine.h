// Registers and unregisters the keys and values of a compiled registry script
// (atl/registry_program.h), filling %NAME% texts from replacements.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <string>
#include <utility>
#include <vector>

#include "atl/registry_program.h"

namespace ATL {

struct IRegistrarBase : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AddReplacement(LPCOLESTR key, LPCOLESTR item) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearReplacements() = 0;
};

}  // namespace ATL

__CRT_UUID_DECL(ATL::IRegistrarBase, 0x5a2f7e31, 0x9c4b, 0x4d8e, 0xb6, 0xa1, 0x3f, 0x0d, 0x2c, 0x7e,
                0x9b, 0x54)

namespace ATL {

// Not reference counted: its owner creates and destroys it (a local of the
// registration). One thread runs one script on it.
class CRegistryVirtualMachine : public IRegistrarBase {
 public:
  CRegistryVirtualMachine() = default;
  CRegistryVirtualMachine(const CRegistryVirtualMachine&) = delete;
  CRegistryVirtualMachine& operator=(const CRegistryVirtualMachine&) = delete;
  virtual ~CRegistryVirtualMachine() = default;

  STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override { return 1; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  // Adding a key twice keeps the first value in effect.
  STDMETHOD(AddReplacement)(LPCOLESTR key, LPCOLESTR item) override;
  STDMETHOD(ClearReplacements)() override;

  // The value of key (compared without regard to case), or null.
  const wchar_t* FindReplacement(const wchar_t* key, std::size_t length) const;

 private:
  std::vector<std::pair<std::wstring, std::wstring>> m_replacements;
};

// "Module", "Module_Raw", "MODULEGUID", "MODULETYPE" and the module's common
// replacements (AtlModule().AddCommonRGSReplacements).
HRESULT AddModuleReplacements(CRegistryVirtualMachine* vm);

// Runs the script: TRUE registers, FALSE unregisters. A key name that expands
// to nothing (empty or missing) fails with E_FAIL before anything changes; any
// other failure stops the run at once, and nothing done before it is rolled back.
HRESULT RunRegistryProgram(CRegistryVirtualMachine* vm, const std::uint32_t* words,
                           const CRegistryProgramString* strings,
                           const CRegistryProgramDword* dwords,
                           const CRegistryProgramBinary* binaries, BOOL reg);

// One block from the word at position; leaves position after its end word
// (at the end-of-program word when the program ends inside the block).
HRESULT ExecuteRegistryBlock(CRegistryVirtualMachine* vm, HKEY blockKey,
                             const std::uint32_t*& position, const CRegistryProgramString* strings,
                             const CRegistryProgramDword* dwords,
                             const CRegistryProgramBinary* binaries, BOOL reg);

// The text of string index, with %NAME% filled in (into buffer) when it is
// marked for expansion. S_FALSE and a null text for an entry with no text.
HRESULT ExpandRegistryOperand(std::uint32_t index, const CRegistryProgramString* strings,
                              const CRegistryVirtualMachine* vm, std::wstring& buffer,
                              const wchar_t** text);

// Opens key name under parent for reading, setting values and creating subkeys,
// else creates it.
HRESULT CreateOperandKey(HKEY parent, const wchar_t* name, HKEY* key);
// Deletes key name under parent with everything below it; a missing key is no error.
HRESULT DeleteOperandKey(HKEY parent, const wchar_t* name);

}  // namespace ATL
