// The stack traces' module map follows the modules that the process loads and
// unloads, also once it enumerates them only after the system loader has
// announced a change.
#include <windows.h>

#include <gtest/gtest.h>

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

}  // namespace
