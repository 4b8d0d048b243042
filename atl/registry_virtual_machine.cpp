/*
 * Executes compiled registry programs. RunRegistryProgram first checks that every key name
 * expands, then runs each top-level root word through ExecuteRegistryBlock, which calls itself
 * once per nested block and passes the key of the latest key word down as the parent of the inner
 * block. Registering opens or creates keys and writes values that BuildValue turns into registry
 * bytes. Unregistering opens keys, runs their blocks and then deletes them unless they are marked
 * NoRemove. Operand texts are filled from the %NAME% replacements held by the
 * CRegistryVirtualMachine, which AddModuleReplacements seeds with values taken from the module.
 */
#include "atl/registry_virtual_machine.h"

#include <oleauto.h>
#include <shellapi.h>

#include <memory>
#include <new>

#include "atl/hresult.h"
#include "atl/module.h"
#include "atl/reg_key.h"

namespace ATL {
namespace {

constexpr REGSAM kOperandKeyAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;  // 0x2001F
constexpr std::size_t kMaxReplacementName = 31;

// Bundles the three operand tables so the value helpers take one argument; the pointers are not
// owned.
struct CTables {
  const CRegistryProgramString* strings;
  const CRegistryProgramDword* dwords;
  const CRegistryProgramBinary* binaries;
};

// Predefined root keys are the sign-extended values starting at 0x80000000, so index 0 gives
// HKEY_CLASSES_ROOT and 2 gives HKEY_LOCAL_MACHINE. The cast through LONG keeps the sign where
// HKEY is pointer-sized.
HKEY PredefinedKey(std::uint32_t index) {
  return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000000u + index)));
}

// Opcodes run from 0 to 11, with 4 unassigned.
bool IsDefinedOpcode(std::uint32_t op) { return op <= 11 && op != 4; }

// Value of one hex digit in either case, so "0A" and "0a" both give 10 in the low nibble.
int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return 0;  // any other character counts as 0
}

// The data of one value instruction, in the byte form RegSetValueExW takes.
struct CValueData {
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;
};

// Like ExpandRegistryOperand, but it rejects the null text of a table's terminating entry with
// ERROR_INVALID_DATA, so a value never reads through a null pointer. text may point into buffer,
// so buffer must outlive its use.
HRESULT ValueText(std::uint32_t index, const CTables& t, const CRegistryVirtualMachine* vm,
                  std::wstring& buffer, const wchar_t** text) {
  const HRESULT hr = ExpandRegistryOperand(index, t.strings, vm, buffer, text);
  if (FAILED(hr)) return hr;
  if (!*text) return AtlHresultFromWin32(ERROR_INVALID_DATA);
  return S_OK;
}

// Turns the A operand of a value word into registry bytes. For Sz and MultiSz it is a string
// index; for Dword and Binary it indexes the dword or binary table. A non-value opcode gives
// E_UNEXPECTED.
HRESULT BuildValue(ERegistryOpcode op, std::uint32_t a, const CTables& t,
                   const CRegistryVirtualMachine* vm, CValueData& value) {
  std::wstring buffer;
  const wchar_t* text = nullptr;
  switch (op) {
    case ERegistryOpcode::Sz: {
      const HRESULT hr = ValueText(a, t, vm, buffer, &text);
      if (FAILED(hr)) return hr;
      const BYTE* p = reinterpret_cast<const BYTE*>(text);
      value.type = REG_SZ;
      // Length plus terminator, in bytes: "free" gives (4 + 1) * 2 = 10 bytes.
      value.bytes.assign(p, p + (::lstrlenW(text) + 1) * sizeof(wchar_t));
      return S_OK;
    }
    case ERegistryOpcode::MultiSz: {
      const HRESULT hr = ValueText(a, t, vm, buffer, &text);
      if (FAILED(hr)) return hr;
      const std::size_t length = ::lstrlenW(text);
      // Two extra zeroed slots hold the double terminator. The output is never longer than the
      // input, because each two-character \0 shrinks to one character.
      std::unique_ptr<wchar_t[]> list(new (std::nothrow) wchar_t[length + 2]());
      if (!list) return E_OUTOFMEMORY;
      std::size_t out = 0;
      for (std::size_t i = 0; i < length; ++i) {
        // A backslash followed by 0 separates entries. When i is the last character, text[i + 1]
        // reads the terminator, which is never '0'. Example: one\0two becomes "one", NUL, "two".
        if (text[i] == L'\\' && text[i + 1] == L'0') {
          list[out++] = L'\0';
          ++i;
        } else {
          list[out++] = text[i];
        }
      }
      list[out] = list[out + 1] = L'\0';
      // The strings up to the first empty one, then the final zero.
      std::size_t size = 0;
      // For one\0two this counts (4 + 4) * 2 = 16 bytes, then adds 2 for the final zero, 18 in
      // all. An empty entry, as in a\0\0b, ends the list after "a".
      for (const wchar_t* p = list.get(); *p; p += ::lstrlenW(p) + 1)
        size += (::lstrlenW(p) + 1) * sizeof(wchar_t);
      size += sizeof(wchar_t);
      const BYTE* p = reinterpret_cast<const BYTE*>(list.get());
      value.type = REG_MULTI_SZ;
      value.bytes.assign(p, p + size);
      return S_OK;
    }
    case ERegistryOpcode::Dword: {
      const CRegistryProgramDword& entry = t.dwords[a];
      ULONG number = entry.value;
      // A text entry holds a string index in value, which VarUI4FromStr converts: "256" gives 256,
      // and a non-number fails with E_FAIL. Otherwise value is the number itself.
      if (entry.isText == 1) {
        const HRESULT hr = ValueText(entry.value, t, vm, buffer, &text);
        if (FAILED(hr)) return hr;
        if (FAILED(::VarUI4FromStr(const_cast<LPOLESTR>(text), 0, 0, &number))) return E_FAIL;
      }
      const DWORD dword = number;
      const BYTE* p = reinterpret_cast<const BYTE*>(&dword);
      value.type = REG_DWORD;
      value.bytes.assign(p, p + sizeof dword);
      return S_OK;
    }
    case ERegistryOpcode::Binary: {
      const CRegistryProgramBinary& entry = t.binaries[a];
      value.type = REG_BINARY;
      // Entries not marked as hex text carry raw bytes. Marked entries reuse size as the string
      // index of their hex text, which is how the build tool emits them.
      if (entry.isHexText != 1) {
        value.bytes.assign(entry.data, entry.data + entry.size);
        return S_OK;
      }
      const HRESULT hr = ValueText(entry.size, t, vm, buffer, &text);
      if (FAILED(hr)) return hr;
      const std::size_t length = ::lstrlenW(text);
      // Each byte needs two digits: "0A1f" gives bytes 0x0A and 0x1F, while "0A1" fails.
      if (length % 2 != 0) return E_FAIL;
      try {
        value.bytes.assign(length / 2, 0);
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
      for (std::size_t i = 0; i < length / 2; ++i)
        value.bytes[i] = static_cast<BYTE>(HexDigit(text[2 * i]) << 4 | HexDigit(text[2 * i + 1]));
      return S_OK;
    }
    case ERegistryOpcode::End:
    case ERegistryOpcode::NoRemove:
    case ERegistryOpcode::ForceRemove:
    case ERegistryOpcode::Key:
    case ERegistryOpcode::Block:
    case ERegistryOpcode::EndBlock:
    case ERegistryOpcode::Root:
      return E_UNEXPECTED;
  }
  return E_UNEXPECTED;
}

// A key instruction's name: an empty or missing one would name the parent key
// itself (opening "" opens the parent), so that unregistering deleted the parent.
HRESULT ExpandKeyName(std::uint32_t word, const CRegistryProgramString* strings,
                      const CRegistryVirtualMachine* vm, std::wstring& buffer,
                      const wchar_t** name) {
  const HRESULT hr = ExpandRegistryOperand(RegistryWordB(word), strings, vm, buffer, name);
  if (FAILED(hr)) return hr;
  // Fails both for a missing text, where the expansion returns S_FALSE and leaves name null, and
  // for a text that expands to "".
  return *name && **name ? S_OK : E_FAIL;
}

bool IsKeyOpcode(std::uint32_t opcode) {
  return opcode == static_cast<std::uint32_t>(ERegistryOpcode::NoRemove) ||
         opcode == static_cast<std::uint32_t>(ERegistryOpcode::ForceRemove) ||
         opcode == static_cast<std::uint32_t>(ERegistryOpcode::Key);
}

// Every key name of the program expands to a name, checked before anything changes.
HRESULT CheckKeyNames(const std::uint32_t* words, const CRegistryProgramString* strings,
                      const CRegistryVirtualMachine* vm) {
  std::wstring buffer;
  // Scans every word up to the terminating zero and ignores the block structure, so a bad name
  // anywhere stops the run before any key is touched.
  for (const std::uint32_t* p = words; *p; ++p) {
    if (!IsKeyOpcode(RegistryWordOpcode(*p))) continue;
    const wchar_t* name = nullptr;
    const HRESULT hr = ExpandKeyName(*p, strings, vm, buffer, &name);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT WriteValue(ERegistryOpcode op, std::uint32_t word, HKEY current, HKEY blockKey,
                   const CTables& t, const CRegistryVirtualMachine* vm) {
  // B is the value's name index; 0 means the default value.
  const std::uint32_t b = RegistryWordB(word);
  // The default value goes to the key just written, a named value to the block's key.
  const HKEY key = b == 0 && current ? current : blockKey;
  std::wstring nameBuffer;
  const wchar_t* name = nullptr;
  // With b at 0, name stays null, which RegSetValueExW takes as the key's default value.
  if (b != 0) {
    const HRESULT hr = ExpandRegistryOperand(b, t.strings, vm, nameBuffer, &name);
    if (FAILED(hr)) return hr;
  }
  CValueData value;
  const HRESULT hr = BuildValue(op, RegistryWordA(word), t, vm, value);
  if (FAILED(hr)) return hr;
  return AtlHresultFromWin32(::RegSetValueExW(key, name, 0, value.type, value.bytes.data(),
                                              static_cast<DWORD>(value.bytes.size())));
}

}  // namespace

// Answers only IUnknown and IRegistrarBase and takes no reference, since AddRef and Release do
// nothing for this owner-managed object.
STDMETHODIMP CRegistryVirtualMachine::QueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, __uuidof(IRegistrarBase))) {
    *ppv = static_cast<IRegistrarBase*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// Appends without checking for duplicates; FindReplacement returns the first match, so an earlier
// entry for the same key stays in effect.
STDMETHODIMP CRegistryVirtualMachine::AddReplacement(LPCOLESTR key, LPCOLESTR item) {
  if (!key || !item) return E_INVALIDARG;
  try {
    m_replacements.emplace_back(key, item);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// shrink_to_fit also gives back the vector's storage, not just its entries.
STDMETHODIMP CRegistryVirtualMachine::ClearReplacements() {
  m_replacements.clear();
  m_replacements.shrink_to_fit();
  return S_OK;
}

const wchar_t* CRegistryVirtualMachine::FindReplacement(const wchar_t* key,
                                                        std::size_t length) const {
  // Compares exactly length characters of key, so key can be a slice of a longer text, as
  // ExpandRegistryOperand passes it. TRUE ignores case, so "module" matches "Module".
  for (const auto& pair : m_replacements)
    if (::CompareStringOrdinal(pair.first.c_str(), static_cast<int>(pair.first.size()), key,
                               static_cast<int>(length), TRUE) == CSTR_EQUAL)
      return pair.second.c_str();
  return nullptr;
}

HRESULT ExpandRegistryOperand(std::uint32_t index, const CRegistryProgramString* strings,
                              const CRegistryVirtualMachine* vm, std::wstring& buffer,
                              const wchar_t** text) {
  // index is not checked against the table; it comes from the compiled program's operands.
  const CRegistryProgramString& entry = strings[index];
  *text = entry.text;
  // A null text marks the table's end entry.
  if (!entry.text) return S_FALSE;
  // Unexpanded texts are returned in place: buffer stays untouched and text points into the table.
  if (!entry.expand) return S_OK;
  buffer.clear();
  for (const wchar_t* p = entry.text; *p;) {
    if (*p != L'%') {
      buffer += *p++;
      continue;
    }
    // "%%" writes one literal percent sign.
    if (p[1] == L'%') {
      buffer += L'%';
      p += 2;
      continue;
    }
    const wchar_t* close = ::wcschr(p + 1, L'%');
    if (!close) return E_FAIL;
    // Length of the name between the percent signs: %Module% gives 6. More than 31 characters, an
    // unclosed %, a null vm or an unknown name all fail with E_FAIL.
    const std::size_t length = static_cast<std::size_t>(close - p - 1);
    if (length > kMaxReplacementName) return E_FAIL;
    const wchar_t* value = vm ? vm->FindReplacement(p + 1, length) : nullptr;
    if (!value) return E_FAIL;
    buffer += value;
    p = close + 1;
  }
  *text = buffer.c_str();
  return S_OK;
}

// Opens first so that an existing key is reused. *key is reset after a failed open, and again
// after a failed create, so a caller always sees null on failure.
HRESULT CreateOperandKey(HKEY parent, const wchar_t* name, HKEY* key) {
  *key = nullptr;
  if (::RegOpenKeyExW(parent, name, 0, kOperandKeyAccess, key) == ERROR_SUCCESS) return S_OK;
  *key = nullptr;
  const LONG error = ::RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       kOperandKeyAccess, nullptr, key, nullptr);
  if (error != ERROR_SUCCESS) *key = nullptr;
  return AtlHresultFromWin32(error);
}

HRESULT DeleteOperandKey(HKEY parent, const wchar_t* name) {
  CRegKey key;
  LONG error = ::RegOpenKeyExW(parent, name, 0, kOperandKeyAccess, &key.m_hKey);
  // A key that is already missing counts as deleted.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return S_OK;
  if (error != ERROR_SUCCESS) return AtlHresultFromWin32(error);
  for (;;) {
    // Key names are at most 255 characters, so 257 leaves room for the name and its terminator.
    wchar_t child[257];
    DWORD length = 257;
    // Always asks for index 0: each pass deletes that child, so the next child moves up. Children
    // go depth first, before the key itself.
    error = ::RegEnumKeyExW(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr);
    if (error == ERROR_NO_MORE_ITEMS) break;
    if (error != ERROR_SUCCESS) return AtlHresultFromWin32(error);
    const HRESULT hr = DeleteOperandKey(key, child);
    if (FAILED(hr)) return hr;
  }
  // The handle is closed before the key is deleted through its parent.
  key.Close();
  error = ::RegDeleteKeyW(parent, name);
  // The key may have been removed in the meantime; that also counts as success.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return S_OK;
  return AtlHresultFromWin32(error);
}

// Runs words from position until EndBlock or End. current holds the key opened for the latest key
// word and becomes the parent of the next Block.
HRESULT ExecuteRegistryBlock(CRegistryVirtualMachine* vm, HKEY blockKey,
                             const std::uint32_t*& position, const CRegistryProgramString* strings,
                             const CRegistryProgramDword* dwords,
                             const CRegistryProgramBinary* binaries, BOOL reg) {
  const CTables t{strings, dwords, binaries};
  CRegKey current;  // closed when the block ends, however it ends
  // A NoRemove word sets this, and it stays set until the next Block; when unregistering, that
  // Block's key is then kept.
  bool noRemove = false;
  std::uint32_t remembered = 0;  // 0: no key word seen in this block
  HRESULT result = S_OK;
  std::wstring buffer;
  for (;;) {
    const std::uint32_t word = *position;
    const std::uint32_t opcode = RegistryWordOpcode(word);
    // Compiled scripts hold no undefined opcode; fail rather than guess.
    if (!IsDefinedOpcode(opcode)) return E_FAIL;
    const ERegistryOpcode op = static_cast<ERegistryOpcode>(opcode);
    switch (op) {
      case ERegistryOpcode::End:
        // End is not consumed, so each enclosing call also sees it and returns, and
        // RunRegistryProgram then stops on the zero word.
        return S_OK;
      case ERegistryOpcode::EndBlock:
        ++position;
        return result;
      case ERegistryOpcode::NoRemove:
      case ERegistryOpcode::ForceRemove:
      case ERegistryOpcode::Key: {
        ++position;
        noRemove = noRemove || op == ERegistryOpcode::NoRemove;
        // Unregistering neither opens nor removes a NoRemove key.
        if (!reg && op == ERegistryOpcode::NoRemove) {
          result = S_OK;
          break;
        }
        const wchar_t* name = nullptr;
        result = ExpandKeyName(word, strings, vm, buffer, &name);
        if (FAILED(result)) return result;
        if (reg) {
          // ForceRemove first deletes the existing key and everything below it, so the key that
          // follows is created empty.
          if (op == ERegistryOpcode::ForceRemove && blockKey) {
            result = DeleteOperandKey(blockKey, name);
            if (FAILED(result)) return result;
          }
          HKEY key = nullptr;
          result = CreateOperandKey(blockKey, name, &key);
          if (FAILED(result)) return result;
          current.Attach(key);
        } else {
          // Drops the previous key first, so that a missing key leaves current null.
          current.Close();
          if (blockKey) {
            HKEY key = nullptr;
            const LONG error = ::RegOpenKeyExW(blockKey, name, 0, kOperandKeyAccess, &key);
            if (error == ERROR_SUCCESS)
              current.Attach(key);
            else if (error != ERROR_FILE_NOT_FOUND)
              return AtlHresultFromWin32(error);
          }
          result = S_OK;
          // Remembered so the key can be deleted once its block has removed what lies below it.
          remembered = word;
        }
        break;
      }
      case ERegistryOpcode::Block: {
        ++position;
        // The nested block runs under current; on return, position is past its EndBlock.
        result = ExecuteRegistryBlock(vm, current, position, strings, dwords, binaries, reg);
        if (FAILED(result)) return result;
        if (!reg) {
          // Deletes only when the key was not NoRemove, a parent key exists and some key word was
          // seen in this block.
          if (!noRemove && blockKey && remembered) {
            const wchar_t* name = nullptr;
            result = ExpandKeyName(remembered, strings, vm, buffer, &name);
            if (FAILED(result)) return result;
            result = DeleteOperandKey(blockKey, name);
            if (FAILED(result)) return result;
          }
          noRemove = false;
        }
        break;
      }
      case ERegistryOpcode::Root:
        ++position;
        // The root block's end also ends this block.
        return ExecuteRegistryBlock(vm, PredefinedKey(RegistryWordB(word)), position, strings,
                                    dwords, binaries, reg);
      case ERegistryOpcode::Sz:
      case ERegistryOpcode::MultiSz:
      case ERegistryOpcode::Dword:
      case ERegistryOpcode::Binary:
        ++position;
        // Values are written only when registering; deleting a key removes its values with it.
        if (reg) {
          result = WriteValue(op, word, current, blockKey, t, vm);
          if (FAILED(result)) return result;
        }
        break;
    }
  }
}

HRESULT RunRegistryProgram(CRegistryVirtualMachine* vm, const std::uint32_t* words,
                           const CRegistryProgramString* strings,
                           const CRegistryProgramDword* dwords,
                           const CRegistryProgramBinary* binaries, BOOL reg) {
  // strings is required; dwords and binaries are read only when value words index them.
  if (!words || !strings) return E_INVALIDARG;
  HRESULT result = CheckKeyNames(words, strings, vm);
  if (FAILED(result)) return result;
  const std::uint32_t* position = words;
  for (;;) {
    const std::uint32_t word = *position;
    if (word == 0) return result;
    // Every top-level word must be a Root; anything else gives E_FAIL.
    if (RegistryWordOpcode(word) != static_cast<std::uint32_t>(ERegistryOpcode::Root))
      return E_FAIL;
    ++position;
    // Each root block starts at the word after its Root. The returned position is past that
    // block's EndBlock, or at the zero word.
    result = ExecuteRegistryBlock(vm, PredefinedKey(RegistryWordB(word)), position, strings, dwords,
                                  binaries, reg);
    if (FAILED(result)) return result;
  }
}

HRESULT AddModuleReplacements(CRegistryVirtualMachine* vm) {
  CAtlModule& module = AtlModule();
  const HINSTANCE instance = module.GetModuleInstance();
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(instance, path, MAX_PATH);
  if (length == 0) return AtlHresultFromLastError();
  if (length >= MAX_PATH) return AtlHresultFromWin32(ERROR_BUFFER_OVERFLOW);  // 0x8007007A
  // A null instance or the process's own handle means the module is the executable. Its path is
  // quoted for "Module", as a command line would be.
  const bool executable = !instance || instance == ::GetModuleHandleW(nullptr);
  const std::wstring quoted = executable ? L"\"" + std::wstring(path) + L"\"" : path;
  HRESULT hr = vm->AddReplacement(L"Module", quoted.c_str());
  if (FAILED(hr)) return hr;
  hr = vm->AddReplacement(L"Module_Raw", path);
  if (FAILED(hr)) return hr;
  wchar_t guid[40];
  // 40 characters fit the 38-character braced GUID plus its terminator.
  if (!::StringFromGUID2(module.GetTypeLibraryGuid(), guid, 40)) return E_FAIL;
  hr = vm->AddReplacement(L"MODULEGUID", guid);
  if (FAILED(hr)) return hr;
  // SHGFI_EXETYPE returns nonzero for executables and zero for DLLs, which picks LocalServer32 or
  // InprocServer32.
  const bool exeType = ::SHGetFileInfoW(path, 0, nullptr, 0, SHGFI_EXETYPE) != 0;
  hr = vm->AddReplacement(L"MODULETYPE", exeType ? L"LocalServer32" : L"InprocServer32");
  if (FAILED(hr)) return hr;
  return module.AddCommonRGSReplacements(vm);
}

}  // namespace ATL
