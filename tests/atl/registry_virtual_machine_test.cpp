/*
 * Tests the registry virtual machine by running hand-built word programs against a scratch classes
 * root. Run passes the words, with the string, dword and binary tables, to RunRegistryProgram; reg
 * TRUE writes and FALSE removes. In these tests each table ends with an entry of zeros or nulls.
 * The tests compare values read back and whole-tree snapshots, covering value types and expansion,
 * NoRemove and ForceRemove, empty key names, malformed programs and the replacement map.
 */
#include "atl/registry_virtual_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch_registry.h"

namespace {

using ATL::CRegistryProgramBinary;
using ATL::CRegistryProgramDword;
using ATL::CRegistryProgramString;
using ATL::CRegistryVirtualMachine;
using ATL::ERegistryOpcode;
using ATL::RegistryWord;
using testing_registry::CScratchClassesRoot;
using testing_registry::KeyExists;
using testing_registry::ReadValue;
using testing_registry::Snapshot;

constexpr std::uint32_t kEnd = 0;
constexpr std::uint32_t kRoot = RegistryWord(ERegistryOpcode::Root, 0);  // HKEY_CLASSES_ROOT
constexpr std::uint32_t kBlock = RegistryWord(ERegistryOpcode::Block);
constexpr std::uint32_t kEndBlock = RegistryWord(ERegistryOpcode::EndBlock);
// Each helper builds one word whose operands are string-table indexes; Sz takes a value name and a
// text.
constexpr std::uint32_t Key(std::uint32_t name) { return RegistryWord(ERegistryOpcode::Key, name); }
constexpr std::uint32_t NoRemove(std::uint32_t name) {
  return RegistryWord(ERegistryOpcode::NoRemove, name);
}
constexpr std::uint32_t ForceRemove(std::uint32_t name) {
  return RegistryWord(ERegistryOpcode::ForceRemove, name);
}
constexpr std::uint32_t Sz(std::uint32_t name, std::uint32_t text) {
  return RegistryWord(ERegistryOpcode::Sz, name, text);
}

// A string's bytes with the terminating null, as REG_SZ data is stored: Wide(L"n") is 4 bytes.
std::vector<BYTE> Wide(const std::wstring& text) {
  const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
  return std::vector<BYTE>(p, p + (text.size() + 1) * sizeof(wchar_t));
}

class RegistryVm : public ::testing::Test {
 protected:
  // By default the dword and binary tables hold only their end entry, for programs that use
  // neither.
  HRESULT Run(const std::vector<std::uint32_t>& words,
              const std::vector<CRegistryProgramString>& strings, BOOL reg,
              const std::vector<CRegistryProgramDword>& dwords = {{0, 0}},
              const std::vector<CRegistryProgramBinary>& binaries = {{nullptr, 0, 0}}) {
    return ATL::RunRegistryProgram(&vm, words.data(), strings.data(), dwords.data(),
                                   binaries.data(), reg);
  }
  HKEY Root() const { return scratch.Key(); }

  // Declared before vm, so the scratch key is made before the machine and destroyed after it.
  CScratchClassesRoot scratch{L"registry vm"};
  CRegistryVirtualMachine vm;
};

// One value written as T\v: its opcode, text and expand flag, the expected result, and on success
// the stored type and bytes.
struct CValueCase {
  const char* what;
  ERegistryOpcode op;
  const wchar_t* text;
  int expand;
  HRESULT hr;
  DWORD type;
  std::vector<BYTE> bytes;
};

// Two names one character apart: the 31-character name expands, and the 32-character name fails.
const std::wstring kName31(31, L'N');
const std::wstring kName32(32, L'L');

TEST_F(RegistryVm, ValuesAndExpansionEdgeCases) {
  // The two Twice names differ only in case, and both are accepted.
  ASSERT_EQ(vm.AddReplacement(L"FRIENDLY", L"Friendly"), S_OK);
  ASSERT_EQ(vm.AddReplacement(kName31.c_str(), L"thirty-one"), S_OK);
  ASSERT_EQ(vm.AddReplacement(kName32.c_str(), L"thirty-two"), S_OK);
  ASSERT_EQ(vm.AddReplacement(L"Twice", L"first"), S_OK);
  ASSERT_EQ(vm.AddReplacement(L"TWICE", L"second"), S_OK);
  const std::wstring text31 = L"%" + kName31 + L"%";
  const std::wstring text32 = L"%" + kName32 + L"%";

  // Name lookup ignores case, and of two names differing only in case the first added wins. A
  // two-byte binary text 0aFF gives 0x0A 0xFF, and decimal 4660 is 0x1234, stored little-endian.
  const CValueCase cases[] = {
      {"two percent signs give one", ERegistryOpcode::Sz, L"100%% sure", 1, S_OK, REG_SZ,
       Wide(L"100% sure")},
      {"unexpanded text is kept", ERegistryOpcode::Sz, L"%MODULE%", 0, S_OK, REG_SZ,
       Wide(L"%MODULE%")},
      {"lower-case name, upper-case replacement", ERegistryOpcode::Sz, L"<%friendly%>", 1, S_OK,
       REG_SZ, Wide(L"<Friendly>")},
      {"31 characters", ERegistryOpcode::Sz, text31.c_str(), 1, S_OK, REG_SZ, Wide(L"thirty-one")},
      {"32 characters", ERegistryOpcode::Sz, text32.c_str(), 1, E_FAIL, 0, {}},
      {"unclosed percent", ERegistryOpcode::Sz, L"50%FRIENDLY", 1, E_FAIL, 0, {}},
      {"unknown name", ERegistryOpcode::Sz, L"%NOWHERE%", 1, E_FAIL, 0, {}},
      {"replacement added twice", ERegistryOpcode::Sz, L"%twice%", 1, S_OK, REG_SZ, Wide(L"first")},
      {"multi a,b",
       ERegistryOpcode::MultiSz,
       L"a\\0b",
       0,
       S_OK,
       REG_MULTI_SZ,
       {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {"multi empty", ERegistryOpcode::MultiSz, L"", 0, S_OK, REG_MULTI_SZ, {0, 0}},
      {"binary 0aFF", ERegistryOpcode::Binary, L"0aFF", 0, S_OK, REG_BINARY, {0x0A, 0xFF}},
      {"binary zz", ERegistryOpcode::Binary, L"zz", 0, S_OK, REG_BINARY, {0x00}},
      {"binary odd length", ERegistryOpcode::Binary, L"abc", 0, E_FAIL, 0, {}},
      {"dword text", ERegistryOpcode::Dword, L"4660", 0, S_OK, REG_DWORD, {0x34, 0x12, 0, 0}},
      {"dword text that does not convert", ERegistryOpcode::Dword, L"12 apples", 0, E_FAIL, 0, {}},
  };
  for (const CValueCase& c : cases) {
    SCOPED_TRACE(c.what);
    ::RegDeleteTreeW(Root(), L"T");
    // String 1 is the key T, string 2 the value name v, and string 3 the case's text.
    const std::vector<CRegistryProgramString> strings = {
        {L"", 0}, {L"T", 0}, {L"v", 0}, {c.text, c.expand}, {nullptr, 0}};
    // Dword and Binary words take entry 0 of their own tables. Here those entries, {3, 1} and
    // {nullptr, 3, 1}, lead to string 3, as the dword and binary results show; the other types
    // take string 3 directly.
    const bool tableOperand = c.op == ERegistryOpcode::Dword || c.op == ERegistryOpcode::Binary;
    const std::vector<std::uint32_t> words = {
        kRoot,     Key(1),    kBlock, RegistryWord(c.op, 2, tableOperand ? 0 : 3),
        kEndBlock, kEndBlock, kEnd};
    EXPECT_EQ(Run(words, strings, TRUE, {{3, 1}, {0, 0}}, {{nullptr, 3, 1}, {nullptr, 0, 0}}),
              c.hr);
    DWORD type = 0;
    std::vector<BYTE> bytes;
    // The value v must exist exactly when the run succeeded.
    const bool written = ReadValue(Root(), L"T", L"v", type, bytes);
    EXPECT_EQ(written, SUCCEEDED(c.hr));
    if (written) {
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(bytes, c.bytes);
    }
  }
}

TEST_F(RegistryVm, DefaultAndNamedValuesFromTablesOfData) {
  const BYTE data[] = {1, 2, 3};
  const std::vector<CRegistryProgramString> strings = {{L"", 0},  {L"K", 0}, {L"n", 0},
                                                       {L"d", 0}, {L"b", 0}, {nullptr, 0}};
  // Sz(0, 2) right after Key(1) sets K's default value to n before its block opens. Here the dword
  // and binary entries carry their data themselves: 7 and three bytes.
  const std::vector<std::uint32_t> words = {kRoot,
                                            Key(1),
                                            Sz(0, 2),
                                            kBlock,
                                            RegistryWord(ERegistryOpcode::Dword, 3, 0),
                                            RegistryWord(ERegistryOpcode::Binary, 4, 0),
                                            kEndBlock,
                                            kEndBlock,
                                            kEnd};
  ASSERT_EQ(Run(words, strings, TRUE, {{7, 0}, {0, 0}}, {{data, 3, 0}, {nullptr, 0, 0}}), S_OK);
  DWORD type = 0;
  std::vector<BYTE> bytes;
  ASSERT_TRUE(ReadValue(Root(), L"K", nullptr, type, bytes));
  EXPECT_EQ(bytes, Wide(L"n"));
  ASSERT_TRUE(ReadValue(Root(), L"K", L"d", type, bytes));
  // 7 as a REG_DWORD is four little-endian bytes.
  EXPECT_EQ(bytes, (std::vector<BYTE>{7, 0, 0, 0}));
  ASSERT_TRUE(ReadValue(Root(), L"K", L"b", type, bytes));
  EXPECT_EQ(bytes, (std::vector<BYTE>{1, 2, 3}));
}

// K { NoRemove Keep { Child } ; Gone { Sub } } with values on the way.
const std::vector<CRegistryProgramString> kTreeStrings = {
    {L"", 0},    {L"Keep", 0}, {L"Child", 0}, {L"Gone", 0},
    {L"Sub", 0}, {L"text", 0}, {L"named", 0}, {nullptr, 0}};
// NoRemove(1) marks the Key(1) after it. Each Key may be followed by its default value and then a
// Block to EndBlock pair with its contents; inside a block, Sz(6, 5) is a named value, and the
// last EndBlock closes the root.
const std::vector<std::uint32_t> kTreeWords = {
    kRoot,                                       //
    NoRemove(1), Key(1),   kBlock,               // NoRemove Keep
    Key(2),      Sz(0, 5), kBlock,   kEndBlock,  //   Child = s 'text'
    kEndBlock,                                   //
    Key(3),      kBlock,                         // Gone
    Key(4),      kBlock,   Sz(6, 5), kEndBlock,  //   Sub { val named }
    kEndBlock,                                   //
    kEndBlock,   kEnd};

TEST_F(RegistryVm, UnregisterKeepsNoRemoveKeysButRunsTheirBlocks) {
  const auto before = Snapshot(Root());
  ASSERT_EQ(Run(kTreeWords, kTreeStrings, TRUE), S_OK);
  ASSERT_TRUE(KeyExists(Root(), L"Keep\\Child"));
  ASSERT_TRUE(KeyExists(Root(), L"Gone\\Sub"));
  // What the script does not name goes with its key.
  HKEY extra = nullptr;
  // Adds keys and a value that the program never names under Gone\Sub, to show that unregistering
  // removes them with Gone.
  ASSERT_EQ(::RegCreateKeyExW(Root(), L"Gone\\Sub\\Unnamed\\Deeper", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &extra, nullptr),
            ERROR_SUCCESS);
  ::RegSetValueExW(extra, L"x", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"y"), 4);
  ::RegCloseKey(extra);

  // Unregistering removes Child inside the kept Keep, and removes all of Gone, including the
  // unnamed keys.
  ASSERT_EQ(Run(kTreeWords, kTreeStrings, FALSE), S_OK);
  EXPECT_TRUE(KeyExists(Root(), L"Keep"));
  EXPECT_FALSE(KeyExists(Root(), L"Keep\\Child"));
  EXPECT_FALSE(KeyExists(Root(), L"Gone"));
  ::RegDeleteKeyW(Root(), L"Keep");
  // With Keep deleted by hand, the tree is back to its starting snapshot.
  EXPECT_EQ(Snapshot(Root()), before);
}

TEST_F(RegistryVm, UnregisteringKeysThatDoNotExistChangesNothing) {
  // An unrelated key that must survive unregistering a tree that was never written.
  HKEY other = nullptr;
  ::RegCreateKeyExW(Root(), L"Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &other, nullptr);
  ::RegCloseKey(other);
  const auto before = Snapshot(Root());
  EXPECT_EQ(Run(kTreeWords, kTreeStrings, FALSE), S_OK);
  EXPECT_EQ(Snapshot(Root()), before);
}

TEST_F(RegistryVm, AKeyNameThatExpandsToNothingFailsBeforeAnyChange) {
  // Empty maps to the empty text, so %Empty% expands to nothing.
  ASSERT_EQ(vm.AddReplacement(L"Empty", L""), S_OK);
  ::RegSetKeyValueW(Root(), L"Parent\\Sibling", L"v", REG_SZ, L"s", 4);
  const auto before = Snapshot(Root());
  // Parent { Made = s 'text' ; <name> { val v = s 'text' } }, the bad name last.
  struct {
    const char* what;
    CRegistryProgramString name;
  } const cases[] = {
      {"empty after expansion", {L"%Empty%", 1}},
      {"empty text", {L"", 0}},
      {"no text", {nullptr, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<CRegistryProgramString> strings = {
        {L"", 0}, {L"Parent", 0}, {L"Made", 0}, {L"text", 0}, {L"v", 0}, c.name, {nullptr, 0}};
    // The bad key is tried bare, marked ForceRemove and marked NoRemove. In each form, and for
    // both reg values, the run fails and the snapshot is unchanged: Parent and Made are not
    // written, and the existing Parent\Sibling is not touched.
    for (std::uint32_t mark : {kEnd, ForceRemove(5), NoRemove(5)}) {
      std::vector<std::uint32_t> words = {kRoot, Key(1), kBlock, Key(2), Sz(0, 3), kBlock,
                                          kEndBlock};
      if (mark != kEnd) words.push_back(mark);
      // The bad key comes last, so the unchanged snapshot shows the whole program is rejected
      // before any earlier key is written.
      words.insert(words.end(), {Key(5), kBlock, Sz(4, 3), kEndBlock, kEndBlock, kEndBlock, kEnd});
      for (BOOL reg : {TRUE, FALSE}) {
        EXPECT_EQ(Run(words, strings, reg), E_FAIL) << std::hex << mark << " " << reg;
        EXPECT_EQ(Snapshot(Root()), before) << std::hex << mark << " " << reg;
      }
    }
  }
}

TEST_F(RegistryVm, ForceRemoveClearsTheSubtreeBeforeWriting) {
  const std::vector<CRegistryProgramString> strings = {
      {L"", 0}, {L"F", 0}, {L"fresh", 0}, {nullptr, 0}};
  // ForceRemove(1) marks F, whose default value is fresh.
  const std::vector<std::uint32_t> words = {kRoot,  ForceRemove(1), Key(1),    Sz(0, 2),
                                            kBlock, kEndBlock,      kEndBlock, kEnd};
  // A key that does not exist is no error.
  ASSERT_EQ(Run(words, strings, TRUE), S_OK);
  // Gives F a subkey tree and a stale value for the second run to clear.
  HKEY old = nullptr;
  ::RegCreateKeyExW(Root(), L"F\\Old\\Older", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &old,
                    nullptr);
  ::RegCloseKey(old);
  ::RegSetKeyValueW(Root(), L"F", L"stale", REG_SZ, L"s", 4);

  ASSERT_EQ(Run(words, strings, TRUE), S_OK);
  EXPECT_TRUE(KeyExists(Root(), L"F"));
  EXPECT_FALSE(KeyExists(Root(), L"F\\Old"));
  DWORD type = 0;
  std::vector<BYTE> bytes;
  // The stale value went with the old F; only the program's default value is written again.
  EXPECT_FALSE(ReadValue(Root(), L"F", L"stale", type, bytes));
  ASSERT_TRUE(ReadValue(Root(), L"F", nullptr, type, bytes));
  EXPECT_EQ(bytes, Wide(L"fresh"));
}

TEST_F(RegistryVm, ProgramShapes) {
  const std::vector<CRegistryProgramString> strings = {{L"", 0}, {L"X", 0}, {nullptr, 0}};
  const auto before = Snapshot(Root());
  struct {
    const char* what;
    std::vector<std::uint32_t> words;
    HRESULT hr;
  } const cases[] = {
      {"the lone end word", {kEnd}, S_OK},
      {"first word not a root", {Key(1), kBlock, kEndBlock, kEnd}, E_FAIL},
      {"undefined opcode 4",
       {kRoot, RegistryWord(static_cast<ERegistryOpcode>(4), 1), kEnd},
       E_FAIL},
      {"undefined opcode 15",
       {kRoot, RegistryWord(static_cast<ERegistryOpcode>(15)), kEndBlock, kEnd},
       E_FAIL},
      {"program ending inside a block", {kRoot, kEnd}, S_OK},
  };
  // Each program gives the same result when registering and unregistering, and changes nothing.
  // Opcodes 4 and 15 are undefined and fail, while a program ending before its root block closes
  // still succeeds.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run(c.words, strings, TRUE), c.hr);
    EXPECT_EQ(Run(c.words, strings, FALSE), c.hr);
    EXPECT_EQ(Snapshot(Root()), before);
  }
  // A null word list, or a null string table, gives E_INVALIDARG.
  EXPECT_EQ(ATL::RunRegistryProgram(&vm, nullptr, strings.data(), nullptr, nullptr, TRUE),
            E_INVALIDARG);
  const std::uint32_t end = 0;
  EXPECT_EQ(ATL::RunRegistryProgram(&vm, &end, nullptr, nullptr, nullptr, TRUE), E_INVALIDARG);
}

TEST_F(RegistryVm, ReplacementsAndInterfaces) {
  EXPECT_EQ(vm.AddReplacement(nullptr, L"v"), E_INVALIDARG);
  EXPECT_EQ(vm.AddReplacement(L"k", nullptr), E_INVALIDARG);
  ASSERT_EQ(vm.AddReplacement(L"k", L"v"), S_OK);
  // Lookup finds k when asked for K.
  EXPECT_STREQ(vm.FindReplacement(L"K", 1), L"v");
  EXPECT_EQ(vm.ClearReplacements(), S_OK);
  EXPECT_EQ(vm.FindReplacement(L"k", 1), nullptr);

  void* p = nullptr;
  EXPECT_EQ(vm.QueryInterface(IID_IUnknown, &p), S_OK);
  // The IUnknown query answers with the machine's IRegistrarBase base.
  EXPECT_EQ(p, static_cast<ATL::IRegistrarBase*>(&vm));
  EXPECT_EQ(vm.QueryInterface(IID_IDispatch, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(vm.QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  // The reported count stays 1 across AddRef and Release; the machine lives as long as the
  // fixture.
  EXPECT_EQ(vm.AddRef(), 1u);
  EXPECT_EQ(vm.Release(), 1u);
}

}  // namespace
