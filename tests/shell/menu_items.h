// A menu's items as the tests compare them: id (0 for a separator, -1 for a
// pop-up) and text.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace testing_menu {

// Id recorded for an item that opens a submenu, the largest UINT, so it never clashes with
// separator id 0.
constexpr UINT kPopUp = static_cast<UINT>(-1);

struct CMenuItem {
  UINT id;
  std::wstring text;
};

// Reads each item by position; item text over 63 characters is cut to fit the 64-wide buffer with
// its null.
inline std::vector<CMenuItem> ReadItems(HMENU menu) {
  std::vector<CMenuItem> items;
  for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
    wchar_t text[64] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STRING | MIIM_SUBMENU;
    info.dwTypeData = text;
    info.cch = 64;
    EXPECT_TRUE(::GetMenuItemInfoW(menu, i, TRUE, &info));
    // A separator is recorded as id 0 with empty text; a pop-up is recorded with kPopUp in place
    // of its id.
    if (info.fType & MFT_SEPARATOR)
      items.push_back({0, L""});
    else
      items.push_back({info.hSubMenu ? kPopUp : info.wID, text});
  }
  return items;
}

inline void ExpectItems(HMENU menu, const std::vector<CMenuItem>& expected) {
  const std::vector<CMenuItem> items = ReadItems(menu);
  // ASSERT stops on a count mismatch, so the loop never indexes past the shorter list; each
  // message streams its index to name the failing item.
  ASSERT_EQ(items.size(), expected.size());
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].id, expected[i].id) << i;
    EXPECT_EQ(items[i].text, expected[i].text) << i;
  }
}

}  // namespace testing_menu
