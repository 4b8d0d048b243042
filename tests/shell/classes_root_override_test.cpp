/*
 * Checks that a per-user classes-root override sends writes made through HKEY_CLASSES_ROOT into a
 * scratch user key, and only while the override object lives. A per-user override whose key cannot
 * be made must throw an ATL exception carrying a failed HRESULT.
 */
#include "shell/classes_root_override.h"

#include <gtest/gtest.h>

#include <string>

#include "atl/hresult.h"
#include "tests/shell/shell_test_support.h"

namespace {

// True when the key opens for reading under HKEY_CLASSES_ROOT; the handle is closed at once
// because only whether the key exists matters.
bool ClassesRootHas(const wchar_t* key) {
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  ::RegCloseKey(opened);
  return true;
}

TEST(ClassesRootOverride, PerUserRegistrationWritesUnderTheUsersKeyOrFails) {
  CScratchKey userClasses(L"ClassesRoot");
  {
    CClassesRootOverride perUser(true, L"Software\\MirovaneTests\\ClassesRoot");
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CLASSES_ROOT, L"MirovaneOverrideProbe", nullptr, REG_SZ,
                                L"p", 4),
              ERROR_SUCCESS);
  }
  // The override's scope has closed, so the probe must now be found under the scratch key and no
  // longer be seen through HKEY_CLASSES_ROOT.
  HKEY probe = nullptr;
  EXPECT_EQ(::RegOpenKeyExW(userClasses.Get(), L"MirovaneOverrideProbe", 0, KEY_READ, &probe),
            ERROR_SUCCESS);
  if (probe) ::RegCloseKey(probe);
  EXPECT_FALSE(ClassesRootHas(L"MirovaneOverrideProbe")) << "the override ends with its owner";

  // A user key that cannot be made: the registration fails instead of writing
  // machine-wide.
  const std::wstring unusable = L"Software\\MirovaneTests\\" + std::wstring(300, L'x');
  // The 300-character last segment is longer than a registry key name may be, so making the key
  // fails.
  try {
    CClassesRootOverride perUser(true, unusable.c_str());
    ADD_FAILURE() << "an override that could not be set was taken as set";
  } catch (const ATL::CAtlException& e) {
    EXPECT_TRUE(FAILED(e.m_hr));
  }
  // Constructing this one must not throw, because a machine-wide override has no user key to make.
  CClassesRootOverride machine(false, unusable.c_str());  // not per user: nothing to do
}

}  // namespace
