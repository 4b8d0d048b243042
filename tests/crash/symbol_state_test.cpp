// The stack traces' module map follows the modules that the process loads and
// unloads, also once it enumerates them only after the system loader has
// announced a change. The debug-help mutex is this process's user's alone.
#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "atl/handle.h"
#include "support/crash/symbol_loader.h"
#include "support/crash/symbol_state.h"

namespace {

bool MapHas(const wchar_t* name) {
  CDbgHelpMutexHold hold(ESymbolWait::kWaitForLoad);
  CSymbolState* state = Symbols();
  if (!hold.Held() || !state) return false;
  RefreshModuleMap(*state, false);
  for (const auto& entry : state->modules)
    if (::lstrcmpiW(entry.first.c_str(), name) == 0) return true;
  return false;
}

TEST(SymbolState, ModuleMapFollowsModulesLoadedAndUnloaded) {
  StartSymbolLoad();  // from here on the announcements are counted
  ASSERT_TRUE(WaitForSymbolLoad(60000));
  ASSERT_EQ(::GetModuleHandleW(L"winmm.dll"), nullptr);
  EXPECT_FALSE(MapHas(L"winmm"));
  HMODULE winmm = ::LoadLibraryW(L"winmm.dll");
  ASSERT_TRUE(winmm);
  EXPECT_TRUE(MapHas(L"winmm"));
  ::FreeLibrary(winmm);
  ASSERT_EQ(::GetModuleHandleW(L"winmm.dll"), nullptr) << "winmm.dll stayed loaded";
  EXPECT_FALSE(MapHas(L"winmm"));
}

struct CLocalFree {
  void operator()(void* block) const { ::LocalFree(block); }
};

std::vector<BYTE> ProcessUser() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  ATL::CHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  if (!size || !::GetTokenInformation(token, TokenUser, user.data(), size, &size)) return {};
  return user;
}

// Its name is known from the process id: every other user could open it and
// hold it. Windows enforces the list; Wine does not, so the list is read back.
TEST(DbgHelpMutex, AccessListAdmitsTheProcessUserOnly) {
  ATL::CHandle mutex(::OpenMutexW(READ_CONTROL, FALSE, GetDbgHelpMutexName().c_str()));
  ASSERT_TRUE(mutex) << "no mutex of that name: " << ::GetLastError();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  ASSERT_EQ(::GetSecurityInfo(mutex, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &raw),
            static_cast<DWORD>(ERROR_SUCCESS));
  std::unique_ptr<void, CLocalFree> descriptor(raw);
  wchar_t* text = nullptr;
  ::ConvertSecurityDescriptorToStringSecurityDescriptorW(raw, SDDL_REVISION_1,
                                                         DACL_SECURITY_INFORMATION, &text, nullptr);
  std::unique_ptr<wchar_t, CLocalFree> textOwner(text);
  const std::wstring list = text ? text : L"?";
  ASSERT_TRUE(dacl) << "no access list: everyone may use it";
  ACL_SIZE_INFORMATION size{};
  ASSERT_TRUE(::GetAclInformation(dacl, &size, sizeof size, AclSizeInformation));
  ASSERT_EQ(size.AceCount, 1u) << std::string(list.begin(), list.end());
  ACE_HEADER* header = nullptr;
  ASSERT_TRUE(::GetAce(dacl, 0, reinterpret_cast<void**>(&header)));
  ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE);
  const auto* entry = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
  const std::vector<BYTE> user = ProcessUser();
  ASSERT_FALSE(user.empty());
  EXPECT_TRUE(::EqualSid(const_cast<DWORD*>(&entry->SidStart),
                         reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid))
      << std::string(list.begin(), list.end());
  EXPECT_EQ(entry->Mask, static_cast<DWORD>(MUTEX_ALL_ACCESS));
}

}  // namespace
