/*
 * Tests the module object. A scoped module replaces the built-in one as current while it lives,
 * runs its termination callbacks once in reverse order, and starts with the executable as its
 * resource instance.
 */
#include "atl/module.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> g_calls;
// Keeps each callback argument in call order, so the test can check both the order and the count.
void Record(DWORD_PTR argument) { g_calls.push_back(static_cast<int>(argument)); }

TEST(AtlModule, ScopedModuleBecomesCurrentAndRunsItsTerminationCallbacksOnce) {
  ATL::CAtlModule& builtIn = ATL::AtlModule();
  g_calls.clear();
  {
    ATL::CAtlModule module;
    ASSERT_EQ(&ATL::AtlModule(), &module);
    {
      ATL::CAtlModule second;  // a module is already installed: this one is not current
      EXPECT_EQ(&ATL::AtlModule(), &module);
    }
    ASSERT_EQ(module.AddTermFunc(&Record, 1), S_OK);
    ASSERT_EQ(module.AddTermFunc(&Record, 2), S_OK);
    module.Term();
    EXPECT_EQ(g_calls, (std::vector<int>{2, 1}));  // last registered runs first
    EXPECT_TRUE(module.IsTerminating());
    // After Term the module refuses new callbacks, so argument 3 is never recorded.
    EXPECT_EQ(module.AddTermFunc(&Record, 3), E_UNEXPECTED);
    // A second Term finds no callbacks left to run.
    module.Term();
  }  // the destructor's Term finds nothing more to run
  EXPECT_EQ(g_calls, (std::vector<int>{2, 1}));
  EXPECT_EQ(&ATL::AtlModule(), &builtIn);
  EXPECT_FALSE(builtIn.IsTerminating());
}

TEST(AtlModule, ResourceInstanceIsExchangedAndDefaultsToTheExecutable) {
  ATL::CAtlModule module;
  EXPECT_EQ(module.GetResourceInstance(), ::GetModuleHandleW(nullptr));
  // Any module handle other than the executable's shows the exchange, since SetResourceInstance
  // returns the previous handle.
  const HINSTANCE other = ::GetModuleHandleW(L"kernel32.dll");
  EXPECT_EQ(module.SetResourceInstance(other), ::GetModuleHandleW(nullptr));
  EXPECT_EQ(module.GetResourceInstance(), other);
}

}  // namespace
