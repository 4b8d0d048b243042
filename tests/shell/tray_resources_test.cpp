#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>

#include "shell/resources/ids/tray.h"

namespace {

struct CMenuItem {
  UINT id;  // 0 for a separator, -1 for a pop-up
  std::wstring text;
};

std::vector<CMenuItem> ReadItems(HMENU menu) {
  std::vector<CMenuItem> items;
  for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
    wchar_t text[64] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STRING | MIIM_SUBMENU;
    info.dwTypeData = text;
    info.cch = 64;
    EXPECT_TRUE(::GetMenuItemInfoW(menu, i, TRUE, &info));
    if (info.fType & MFT_SEPARATOR)
      items.push_back({0, L""});
    else
      items.push_back({info.hSubMenu ? static_cast<UINT>(-1) : info.wID, text});
  }
  return items;
}

void ExpectItems(HMENU menu, const std::vector<CMenuItem>& expected) {
  const std::vector<CMenuItem> items = ReadItems(menu);
  ASSERT_EQ(items.size(), expected.size());
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].id, expected[i].id) << i;
    EXPECT_EQ(items[i].text, expected[i].text) << i;
  }
}

TEST(TrayResources, MenuHoldsBothPopUpsWithTheirIdsAndTexts) {
  HMENU bar = ::LoadMenuW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_TRAY_MENU));
  ASSERT_NE(bar, nullptr);
  const UINT popUp = static_cast<UINT>(-1);
  ExpectItems(bar, {{popUp, L"(application)"}, {popUp, L"(service helper)"}});
  ExpectItems(::GetSubMenu(bar, 0), {{0xE140, L"&About..."},
                                     {0x8005, L"&Open Web Application"},
                                     {popUp, L"&HTTP Server Configuration"},
                                     {0, L""},
                                     {0xE141, L"&Close"}});
  ExpectItems(
      ::GetSubMenu(::GetSubMenu(bar, 0), 2),
      {{0x800B, L"httpd.config "}, {0x800C, L"mkservers.config "}, {0x800D, L"users.config "}});
  ExpectItems(::GetSubMenu(bar, 1), {{0xE140, L"&About..."},
                                     {0, L""},
                                     {0x8002, L"&Start Service"},
                                     {0x8003, L"S&top Service"},
                                     {0, L""},
                                     {0xE141, L"&Close"}});
  ::DestroyMenu(bar);
}

TEST(TrayResources, StateMarksAreSmallIconsAndMenuMarksMonochromeBitmaps) {
  for (int id : {211, 212}) {
    HICON icon = static_cast<HICON>(
        ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, 0));
    ASSERT_NE(icon, nullptr) << id;
    ICONINFO information{};
    ASSERT_TRUE(::GetIconInfo(icon, &information));
    BITMAP colour{};
    ::GetObjectW(information.hbmColor, sizeof(colour), &colour);
    EXPECT_EQ(colour.bmWidth, 16);
    EXPECT_EQ(colour.bmHeight, 16);
    ::DeleteObject(information.hbmColor);
    ::DeleteObject(information.hbmMask);
    ::DestroyIcon(icon);
  }
  for (int id : {32770, 32771}) {
    HBITMAP bitmap = ::LoadBitmapW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id));
    ASSERT_NE(bitmap, nullptr) << id;
    BITMAP description{};
    ::GetObjectW(bitmap, sizeof(description), &description);
    EXPECT_EQ(description.bmWidth, 13);
    EXPECT_EQ(description.bmBitsPixel, 1);
    ::DeleteObject(bitmap);
  }
}

}  // namespace
