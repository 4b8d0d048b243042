/*
 * Checks the tray's menu and image resources, which are loaded from the test executable's own
 * module. The first test gives the expected id and text of every entry in the menu bar's two
 * pop-ups and in the nested pop-up of the first one; a separator is given as id 0 with empty text.
 * The second test checks that two icons load at 16 by 16, and that two bitmaps are 13 pixels wide
 * with one bit per pixel.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>

#include "shell/resources/ids/tray.h"
#include "tests/shell/menu_items.h"

namespace {

using testing_menu::ExpectItems;

TEST(TrayResources, MenuHoldsBothPopUpsWithTheirIdsAndTexts) {
  HMENU bar = ::LoadMenuW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_TRAY_MENU));
  ASSERT_NE(bar, nullptr);
  const UINT popUp = testing_menu::kPopUp;
  // The bar holds only pop-ups, so both entries use testing_menu::kPopUp instead of a command id.
  ExpectItems(bar, {{popUp, L"(application)"}, {popUp, L"(service helper)"}});
  ExpectItems(::GetSubMenu(bar, 0), {{0xE140, L"&About..."},
                                     {0x8005, L"&Open Web Application"},
                                     {popUp, L"&HTTP Server Configuration"},
                                     {0, L""},
                                     {0xE141, L"&Close"}});
  // Position 2 of the first pop-up is its "&HTTP Server Configuration" entry. The expected texts
  // of its items keep a trailing space.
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
