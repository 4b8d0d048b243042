/*
 * Checks that LoadProductInfo fills ATL::g_Replacements from the current resource module, and that
 * resource strings expand through that table. The second test briefly makes a test DLL with
 * malformed lines the resource module, loads from it, and restores the previous module. It then
 * loads the executable's own info again so later tests see its values.
 */
#include <gtest/gtest.h>

#include "atl/module.h"
#include "shell/resources/resource.h"
#include "support/format_string.h"
#include "support/replacements.h"

namespace {

// The program's own product-information string and the texts built on it.
TEST(ProductInfo, LoadsTheProgramsBrandAndExpandsItsStrings) {
  // This must run before the lookups, because it is what fills the table they read.
  ATL::LoadProductInfo();
  const struct {
    const wchar_t* name;
    const wchar_t* value;
  } keys[] = {
      {L"ProductName", L"Belvora"},
      {L"productwebsitelocation", L"https://www.dovecrest.example/belvora"},
      {L"ProductSupportEmail", L"support@dovecrest.example"},
      {L"ProductWeblogLocation", L""},
  };
  // The ASSERT ends the loop before a missing key's null pointer is dereferenced. An empty value,
  // as in the last row, still counts as present.
  for (const auto& key : keys) {
    const std::wstring* value = ATL::g_Replacements.Lookup(key.name);
    ASSERT_NE(value, nullptr) << key.name;
    EXPECT_EQ(*value, key.value) << key.name;
  }
  EXPECT_EQ(ATL::LoadStringWithReplacements(IDS_SERVICE_NAME), L"Belvora Mirovane");
  EXPECT_EQ(ATL::LoadStringWithReplacements(IDS_TRAY_TOOLTIP),
            L"Belvora Mirovane (Application Mode)\nBelvora Mirovane (Service Mode)\n");
  EXPECT_EQ(ATL::LoadStringWithReplacements(IDS_ERROR_CAPTION), L"Error");
  EXPECT_EQ(ATL::FormatResourceString(IDS_CLOSING_IN, L"Error", 10),
            L"Error (closing in 10 seconds)");
  // An id with no string resource gives an empty string, not a failure.
  EXPECT_EQ(ATL::LoadStringWithReplacements(65000), L"");  // missing
}

// A product-information line whose value lacks its closing quote sets nothing.
TEST(ProductInfo, ALineWithoutItsClosingQuoteSetsNothing) {
  // SetResourceInstance returns the handle it replaces, which is kept so it can be restored.
  // Loading the DLL as an image resource and data file runs none of its code.
  const HINSTANCE previous = ATL::AtlModule().SetResourceInstance(
      ::LoadLibraryExW(MIROVANE_TEST_BROKEN_INFO_DLL, nullptr,
                       LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_NE(ATL::AtlModule().GetResourceInstance(), nullptr);
  ATL::LoadProductInfo();
  // Swapping back returns the broken DLL's handle, which is then freed; the values it set stay in
  // the table.
  const HMODULE broken = ATL::AtlModule().SetResourceInstance(previous);
  ::FreeLibrary(broken);

  // A value from the broken DLL shows that its info was read, so the two nullptr results below
  // come from the malformed lines, not from a load that read nothing.
  EXPECT_EQ(*ATL::g_Replacements.Lookup(L"BrokenOnly"), L"set");
  EXPECT_EQ(ATL::g_Replacements.Lookup(L"Unclosed"), nullptr);
  EXPECT_EQ(ATL::g_Replacements.Lookup(L"NameOnly"), nullptr);
  ATL::LoadProductInfo();
}

}  // namespace
