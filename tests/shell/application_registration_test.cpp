// The class registration script, the AppID script and the type library.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atl/com_ptr.h"
#include "atl/registrar.h"
#include "scratch_registry.h"
#include "shell/application.h"
#include "shell/application_registry.h"

namespace {

using testing_registry::CScratchClassesRoot;
using testing_registry::KeyExists;
using testing_registry::ReadValue;
using testing_registry::Snapshot;

// Registry text form of the coclass GUID, as the scripts and the registry hold it.
constexpr wchar_t kClassGuid[] = L"{EBB3D058-25C4-4CD9-A75C-A527C6F066D8}";
// The AppID GUID, which the type library also uses as its own GUID (checked in the last test).
constexpr wchar_t kAppId[] = L"{B87400CD-293D-49B8-A1CF-C5AB775FB8D3}";

// Compares the compiled class script word by word with the commented expectation, then checks the
// string table in index order, each entry with its expand flag.
TEST(ApplicationRegistration, CompiledClassScriptIsTheWorkedExample) {
  const std::vector<std::uint32_t> expected = {
      0x70000000,                                      // root HKEY_CLASSES_ROOT
      0x30004000, 0x80000002, 0x50000000,              // Mirovane.Application.1
      0x3000C000, 0x80000004, 0x50000000, 0x60000000,  //   CLSID
      0x60000000,                                      //
      0x30014000, 0x80000002, 0x50000000,              // Mirovane.Application
      0x3000C000, 0x80000004, 0x50000000, 0x60000000,  //   CLSID
      0x30018000, 0x80000001, 0x50000000, 0x60000000,  //   CurVer
      0x60000000,                                      //
      0x1000C000, 0x3000C000, 0x50000000,              // NoRemove CLSID
      0x20010000, 0x30010000, 0x80000002, 0x50000000,  //   ForceRemove {class GUID}
      0x3001C000, 0x80000001, 0x50000000, 0x60000000,  //     ProgID
      0x30020000, 0x80000005, 0x50000000, 0x60000000,  //     VersionIndependentProgID
      0x20024000, 0x30024000, 0x50000000, 0x60000000,  //     ForceRemove Programmable
      0x30028000, 0x8000000B, 0x50000000,              //     %MODULETYPE% = %MODULE%
      0x8003000D, 0x60000000,                          //       ThreadingModel = free
      0x8003800F,                                      //     AppID = %APPID%
      0x30040000, 0x80000011, 0x50000000, 0x60000000,  //     TypeLib
      0x60000000,                                      //
      0x60000000,                                      //
      0x60000000,                                      // end of the root block
  };
  // Guards the hand-written list itself, so a word dropped or added while editing it shows up
  // before the contents are compared.
  ASSERT_EQ(expected.size(), 53u);
  std::size_t count = 0;
  while (kApplicationRegistryWords[count] != 0) ++count;
  ASSERT_EQ(count, 53u);
  const std::vector<std::uint32_t> words(kApplicationRegistryWords,
                                         kApplicationRegistryWords + count);
  EXPECT_EQ(words, expected);

  // Entries written with percent signs are the ones flagged 1, which marks them for expansion
  // through the replacement map; plain names are flagged 0.
  const std::pair<const wchar_t*, int> strings[] = {
      {L"", 0},
      {L"Mirovane.Application.1", 0},
      {L"%FriendlyName%", 1},
      {L"CLSID", 0},
      {kClassGuid, 0},
      {L"Mirovane.Application", 0},
      {L"CurVer", 0},
      {L"ProgID", 0},
      {L"VersionIndependentProgID", 0},
      {L"Programmable", 0},
      {L"%MODULETYPE%", 1},
      {L"%MODULE%", 1},
      {L"ThreadingModel", 0},
      {L"free", 0},
      {L"AppID", 0},
      {L"%APPID%", 1},
      {L"TypeLib", 0},
      {L"%MODULEGUID%", 1},
  };
  for (std::size_t i = 0; i < std::size(strings); ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(kApplicationRegistryStrings[i].text, nullptr);
    EXPECT_STREQ(kApplicationRegistryStrings[i].text, strings[i].first);
    EXPECT_EQ(kApplicationRegistryStrings[i].expand, strings[i].second);
  }
  // A null text ends the string table, so it must follow the last expected entry.
  EXPECT_EQ(kApplicationRegistryStrings[std::size(strings)].text, nullptr);
  EXPECT_EQ(kApplicationRegistryDwords[0].isText, 0);
  EXPECT_EQ(kApplicationRegistryBinaries[0].isHexText, 0);
}

// Returns "<missing>" when the value is absent or is not REG_SZ, so a mismatch prints a readable
// actual value; otherwise the bytes are read as a null-terminated wide string.
std::wstring StringValue(HKEY root, const std::wstring& key, const wchar_t* name = nullptr) {
  DWORD type = 0;
  std::vector<BYTE> bytes;
  if (!ReadValue(root, key.c_str(), name, type, bytes) || type != REG_SZ) return L"<missing>";
  return reinterpret_cast<const wchar_t*>(bytes.data());
}

std::wstring ExecutablePath() {
  wchar_t path[MAX_PATH];
  // GetModuleFileNameW returns the number of characters copied and serves as the length; on
  // failure it is 0 and the path is empty.
  return std::wstring(path, ::GetModuleFileNameW(nullptr, path, MAX_PATH));
}

// Registers and unregisters into a scratch classes root, then compares snapshots: registering
// twice must change nothing, and unregistering must leave only the NoRemove keys.
TEST(ApplicationRegistration, ClassAndAppIdScriptsLeaveOnlyTheirNoRemoveKeys) {
  CScratchClassesRoot scratch(L"application registration");
  const HKEY root = scratch.Key();
  const auto before = Snapshot(root);

  const std::wstring path = ExecutablePath();
  // Keeps the part after the last backslash: "dir\\app.exe" gives "app.exe"; with no backslash,
  // npos + 1 wraps to 0 and the whole path is kept.
  const std::wstring fileName = path.substr(path.find_last_of(L'\\') + 1);
  // Replacements for the AppID script in resource 101; the null pair ends the map.
  const ATL::_ATL_REGMAP_ENTRY appIdReplacements[] = {{L"AppID", kAppId},
                                                      {L"ModuleName", fileName.c_str()},
                                                      {L"ServiceName", L"Belvora Mirovane"},
                                                      {nullptr, nullptr}};
  ASSERT_EQ(CApplication::UpdateRegistry(TRUE), S_OK);
  ASSERT_EQ(ATL::UpdateRegistryFromResource(101, TRUE, appIdReplacements), S_OK);

  const std::wstring clsid = std::wstring(L"CLSID\\") + kClassGuid;
  // Each entry names a key, a value name (null for the default value) and its expected REG_SZ
  // data.
  struct {
    std::wstring key;
    const wchar_t* name;
    std::wstring value;
  } const expected[] = {
      {L"Mirovane.Application.1", nullptr, L"CApplication Object"},
      {L"Mirovane.Application.1\\CLSID", nullptr, kClassGuid},
      {L"Mirovane.Application", nullptr, L"CApplication Object"},
      {L"Mirovane.Application\\CLSID", nullptr, kClassGuid},
      {L"Mirovane.Application\\CurVer", nullptr, L"Mirovane.Application.1"},
      {clsid, nullptr, L"CApplication Object"},
      {clsid, L"AppID", kAppId},
      {clsid + L"\\ProgID", nullptr, L"Mirovane.Application.1"},
      {clsid + L"\\VersionIndependentProgID", nullptr, L"Mirovane.Application"},
      {clsid + L"\\LocalServer32", nullptr, L"\"" + path + L"\""},
      {clsid + L"\\LocalServer32", L"ThreadingModel", L"free"},
      {clsid + L"\\TypeLib", nullptr, kAppId},
      {std::wstring(L"AppID\\") + kAppId, nullptr, L"Belvora Mirovane"},
      {L"AppID\\" + fileName, L"AppID", kAppId},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(std::string(e.key.begin(), e.key.end()));
    EXPECT_EQ(StringValue(root, e.key, e.name), e.value);
  }
  // Programmable is checked only for existence; the script gives it no value.
  EXPECT_TRUE(KeyExists(root, (clsid + L"\\Programmable").c_str()));

  // Registering again changes nothing.
  const auto registered = Snapshot(root);
  ASSERT_EQ(CApplication::UpdateRegistry(TRUE), S_OK);
  ASSERT_EQ(ATL::UpdateRegistryFromResource(101, TRUE, appIdReplacements), S_OK);
  EXPECT_EQ(Snapshot(root), registered);

  ASSERT_EQ(CApplication::UpdateRegistry(FALSE), S_OK);
  ASSERT_EQ(ATL::UpdateRegistryFromResource(101, FALSE, appIdReplacements), S_OK);
  // The NoRemove keys stay, empty.
  auto after = Snapshot(root);
  EXPECT_EQ(after.erase(L"\\CLSID"), 1u);
  EXPECT_EQ(after.erase(L"\\AppID"), 1u);
  EXPECT_EQ(after, before);
}

TEST(ApplicationRegistration, TypeLibraryIsMirovaneOneDotZero) {
  ATL::CComPtr<ITypeLib> library;
  // The type library is loaded from the test executable itself.
  ASSERT_EQ(::LoadTypeLib(ExecutablePath().c_str(), &library), S_OK);
  TLIBATTR* attributes = nullptr;
  ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
  EXPECT_TRUE(::IsEqualGUID(attributes->guid, LIBID_Mirovane));
  // Forty characters hold the 38-character braced GUID and its terminating null.
  wchar_t guid[40];
  ::StringFromGUID2(attributes->guid, guid, 40);
  EXPECT_STREQ(guid, kAppId) << "the library shares the AppID";
  EXPECT_EQ(attributes->wMajorVerNum, 1);
  EXPECT_EQ(attributes->wMinorVerNum, 0);
  library->ReleaseTLibAttr(attributes);

  BSTR name = nullptr;
  BSTR help = nullptr;
  // Index -1 asks for the library's own name and help string rather than those of a type.
  ASSERT_EQ(library->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
  EXPECT_STREQ(name, L"Mirovane");
  EXPECT_STREQ(help, L"Dovecrest Belvora Mirovane 1.0 Type Library");
  ::SysFreeString(name);
  ::SysFreeString(help);

  struct {
    const GUID* guid;
    TYPEKIND kind;
    const wchar_t* help;
  } const types[] = {
      {&DIID__ApplicationEvents, TKIND_DISPATCH, L"_ApplicationEvents Interface"},
      {&IID_IApplicationEvents, TKIND_DISPATCH, L"IApplicationEvents Interface"},
      {&IID_IApplication, TKIND_DISPATCH, L"IApplication Interface"},
      {&CLSID_CApplication, TKIND_COCLASS, L"Application Class"},
  };
  for (const auto& t : types) {
    SCOPED_TRACE(std::string(t.help, t.help + wcslen(t.help)));
    ATL::CComPtr<ITypeInfo> info;
    ASSERT_EQ(library->GetTypeInfoOfGuid(*t.guid, &info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, t.kind);
    info->ReleaseTypeAttr(attr);
    BSTR text = nullptr;
    // MEMBERID_NIL asks for the type's own help string.
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, nullptr, &text, nullptr, nullptr), S_OK);
    EXPECT_STREQ(text, t.help);
    ::SysFreeString(text);
  }

  // The events: Started 1 and Stopping 2, and the class's default source.
  ATL::CComPtr<ITypeInfo> events;
  ASSERT_EQ(library->GetTypeInfoOfGuid(DIID__ApplicationEvents, &events), S_OK);
  const std::pair<MEMBERID, const wchar_t*> members[] = {{1, L"Started"}, {2, L"Stopping"}};
  for (const auto& [id, expectedName] : members) {
    BSTR member = nullptr;
    ASSERT_EQ(events->GetDocumentation(id, &member, nullptr, nullptr, nullptr), S_OK);
    EXPECT_STREQ(member, expectedName);
    ::SysFreeString(member);
  }
  ATL::CComPtr<ITypeInfo> coclass;
  ASSERT_EQ(library->GetTypeInfoOfGuid(CLSID_CApplication, &coclass), S_OK);
  struct {
    const GUID* guid;
    int flags;
  } const implemented[] = {
      {&IID_IApplication, IMPLTYPEFLAG_FDEFAULT},
      {&DIID__ApplicationEvents, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};
  // Index 0 must be IApplication as the default interface and index 1 _ApplicationEvents as the
  // default source; the flags are compared exactly. Each HREFTYPE is resolved to its ITypeInfo to
  // read the GUID.
  for (UINT i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    int flags = 0;
    HREFTYPE ref = 0;
    ATL::CComPtr<ITypeInfo> type;
    TYPEATTR* implAttr = nullptr;
    ASSERT_EQ(coclass->GetImplTypeFlags(i, &flags), S_OK);
    EXPECT_EQ(flags, implemented[i].flags);
    ASSERT_EQ(coclass->GetRefTypeOfImplType(i, &ref), S_OK);
    ASSERT_EQ(coclass->GetRefTypeInfo(ref, &type), S_OK);
    ASSERT_EQ(type->GetTypeAttr(&implAttr), S_OK);
    EXPECT_TRUE(::IsEqualGUID(implAttr->guid, *implemented[i].guid));
    type->ReleaseTypeAttr(implAttr);
  }
}

}  // namespace
