/*
 * Tests ATL::ComposeOverlayIcons, ATL::GetBitmapDescription and ATL::GetIconInformation. MakeIcon
 * writes a CIconPixels into a top-down DIB section and a monochrome mask and joins them with
 * CreateIconIndirect. ReadIcon does the reverse through GetIconInformation and GetDIBits, so each
 * test can compare the composed colour and mask pixel by pixel. ComposeOne puts one overlay in
 * both slots and reads only the first result, while CComposed destroys whatever the composition
 * leaves in its two slots. The cases cover 32-bit bases with and without alpha, a 24-bit base,
 * mask intersection, handle counts over repeated calls, and failure on a monochrome base.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "atl/hresult.h"
#include "support/icon_composition.h"
#include "tests/support/gdi_object_count.h"

namespace {

constexpr int kSide = 4;  // icons of 4 x 4 pixels, listed row by row from the top

// Pixels as 0xAARRGGBB; mask entries 1 = transparent.
struct CIconPixels {
  // One entry per pixel, kSide * kSide of them, indexed y * kSide + x; neither vector's size is
  // checked, so a shorter one is read past its end.
  std::vector<uint32_t> colour;
  std::vector<int> mask;
};

// Builds a 4 x 4 icon at 24 or 32 bits per pixel from pixel lists. The colour bitmap is a DIB
// section filled byte by byte, and the mask is a 1-bit bitmap. CreateIconIndirect copies both
// bitmaps, so they are deleted here and the caller owns only the returned icon.
HICON MakeIcon(const CIconPixels& pixels, int bitsPerPixel) {
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(format.bmiHeader);
  format.bmiHeader.biWidth = kSide;
  // A negative height makes the DIB top-down, so memory row 0 is pixel row 0, as in CIconPixels.
  format.bmiHeader.biHeight = -kSide;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = static_cast<WORD>(bitsPerPixel);
  void* bits = nullptr;
  HBITMAP colour = ::CreateDIBSection(nullptr, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
  EXPECT_TRUE(colour && bits);
  // Rows are padded to a multiple of four bytes: at 24 bits (4 * 3 + 3) & ~3 = 12, and at 32 bits
  // (16 + 3) & ~3 = 16.
  const int stride = (kSide * bitsPerPixel / 8 + 3) & ~3;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const uint32_t value = pixels.colour[y * kSide + x];
      // Byte offset of pixel (x, y); for example, at 32 bits pixel (2, 1) starts at 1 * 16 + 2 * 4
      // = 24.
      BYTE* pixel = static_cast<BYTE*>(bits) + y * stride + x * bitsPerPixel / 8;
      // DIB pixels are stored blue, green, red and then alpha, which is the 0xAARRGGBB value
      // written low byte first.
      pixel[0] = value & 0xFF;
      pixel[1] = (value >> 8) & 0xFF;
      pixel[2] = (value >> 16) & 0xFF;
      // A 24-bit pixel has no alpha byte, so the top byte of the value is dropped there.
      if (bitsPerPixel == 32) pixel[3] = value >> 24;
    }
  }
  WORD maskRows[kSide] = {};  // one word-aligned row of bits each, leftmost pixel highest
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      if (pixels.mask[y * kSide + x]) maskRows[y] |= static_cast<WORD>(0x80 >> x);
  // On little-endian Windows each WORD's low byte comes first in memory, so 0x80 >> x sets bit 7 -
  // x of the row's first byte, which is pixel x; this only works while kSide is at most 8.
  HBITMAP mask = ::CreateBitmap(kSide, kSide, 1, 1, maskRows);
  // fIcon is TRUE with a zero hotspot, followed by the mask and colour bitmaps.
  ICONINFO information{TRUE, 0, 0, mask, colour};
  HICON icon = ::CreateIconIndirect(&information);
  EXPECT_NE(icon, nullptr);
  ::DeleteObject(mask);
  ::DeleteObject(colour);
  return icon;
}

// Reads the pixels of a bitmap as 32-bit values, row by row from the top.
std::vector<uint32_t> ReadPixels(HBITMAP bitmap) {
  // Asking for a 32-bit top-down format makes GetDIBits convert any source, including a 1-bit
  // mask, into one 32-bit value per pixel in CIconPixels order.
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(format.bmiHeader);
  format.bmiHeader.biWidth = kSide;
  format.bmiHeader.biHeight = -kSide;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  std::vector<uint32_t> pixels(kSide * kSide);
  HDC screen = ::GetDC(nullptr);
  // GetDIBits returns the number of scan lines copied, so kSide means every row was read; the
  // screen DC only serves as the reference for the conversion.
  EXPECT_EQ(::GetDIBits(screen, bitmap, 0, kSide, pixels.data(), &format, DIB_RGB_COLORS), kSide);
  ::ReleaseDC(nullptr, screen);
  return pixels;
}

// Splits an icon into its two bitmaps through GetIconInformation and reads both. A 1-bit mask
// comes back black or white, so any non-zero RGB part is recorded as 1, meaning transparent; the
// alpha byte is ignored.
CIconPixels ReadIcon(HICON icon) {
  const ATL::CIconInformation information = ATL::GetIconInformation(icon);
  CIconPixels pixels{ReadPixels(information.hbmColor), {}};
  for (uint32_t value : ReadPixels(information.hbmMask))
    pixels.mask.push_back((value & 0xFFFFFF) != 0 ? 1 : 0);
  return pixels;
}

// The colour channels may differ by one from rounding in the blend.
void ExpectPixelsNear(const std::vector<uint32_t>& actual, const std::vector<uint32_t>& expected) {
  // ASSERT stops the comparison when the sizes differ. Each of the four bytes, alpha included, is
  // checked on its own, so 0x63 against 0x64 passes but 0x62 does not.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    for (int shift = 0; shift < 32; shift += 8) {
      const int a = (actual[i] >> shift) & 0xFF;
      const int e = (expected[i] >> shift) & 0xFF;
      EXPECT_LE(std::abs(a - e), 1)
          << "pixel " << i << std::hex << ": 0x" << actual[i] << " expected 0x" << expected[i];
    }
  }
}

// Owns the two result slots that ComposeOverlayIcons fills. They start null, so a test can see
// whether anything was written. The destructor destroys each non-null icon, even when a test fails
// or an exception leaves the scope.
struct CComposed {
  HICON icons[2] = {};
  ~CComposed() {
    for (HICON icon : icons)
      if (icon) ::DestroyIcon(icon);
  }
};

// Composes one base with a 32-bit overlay placed in both slots, then returns the pixels of the
// first result. The inputs are destroyed before reading, so the result must not depend on them
// still existing.
CIconPixels ComposeOne(const CIconPixels& base, int baseBits, const CIconPixels& overlay) {
  HICON baseIcon = MakeIcon(base, baseBits);
  HICON overlayIcon = MakeIcon(overlay, 32);
  const HICON overlays[2] = {overlayIcon, overlayIcon};
  CComposed composed;
  ATL::ComposeOverlayIcons(composed.icons, baseIcon, overlays);
  ::DestroyIcon(baseIcon);
  ::DestroyIcon(overlayIcon);
  // This must be EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in
  // functions that return void.
  EXPECT_NE(composed.icons[0], nullptr);
  return ReadIcon(composed.icons[0]);
}

// kOpaque marks no pixel as transparent in the mask; kTransparent marks every pixel.
const std::vector<int> kOpaque(kSide* kSide, 0);
const std::vector<int> kTransparent(kSide* kSide, 1);

// Returns kSide * kSide copies of value, then overwrites the listed indices in order, so a
// repeated index keeps its last pixel.
std::vector<uint32_t> Fill(uint32_t value, std::initializer_list<std::pair<int, uint32_t>> set) {
  std::vector<uint32_t> pixels(kSide * kSide, value);
  for (const auto& [index, pixel] : set) pixels[index] = pixel;
  return pixels;
}

TEST(ComposeOverlayIcon, BaseWithAlphaKeepsItAndTheOverlayAlphaDecidesWhatShowsThrough) {
  // Premultiplied colours, as the blend expects them.
  const CIconPixels base{Fill(0xFF00C800, {{0, 0xFF0000C8}, {1, 0x80000064}, {2, 0x00000000}}),
                         kOpaque};
  // With a fully transparent mask only the overlay's alpha decides coverage: pixels 0 and 1 have
  // alpha 0, pixel 2 is opaque red, and pixel 3 is half red.
  const CIconPixels overlay{Fill(0x00000000, {{2, 0xFFFF0000}, {3, 0x80800000}}), kTransparent};
  const CIconPixels result = ComposeOne(base, 32, overlay);
  // For pixel 3, green is 0xC8 * (255 - 128) / 255 = 99.6, so 0x63 or 0x64 passes. Red stays 0x80,
  // and alpha is 128 + 255 * 127 / 255 = 255.
  ExpectPixelsNear(result.colour, Fill(0xFF00C800, {{0, 0xFF0000C8},
                                                    {1, 0x80000064},  // alpha 128 kept
                                                    {2, 0xFFFF0000},
                                                    {3, 0xFF806300}}));  // half red over green
}

TEST(ComposeOverlayIcon, BaseWithoutAlphaBecomesOpaqueExactlyWhereItsColourIsNotBlack) {
  // All alpha bytes are zero, so the base counts as having no alpha. Pixel 5 holds the smallest
  // non-zero red and still has to become opaque, while every black pixel stays at 0.
  const CIconPixels base{Fill(0x00000000, {{1, 0x000000C8}, {2, 0x00FFFFFF}, {5, 0x00010000}}),
                         kOpaque};
  const CIconPixels overlay{Fill(0x00000000, {{3, 0xFFFF0000}}), kTransparent};
  const CIconPixels result = ComposeOne(base, 32, overlay);
  ExpectPixelsNear(result.colour, Fill(0x00000000, {{1, 0xFF0000C8},
                                                    {2, 0xFFFFFFFF},
                                                    {3, 0xFFFF0000},  // black covered by the mark
                                                    {5, 0xFF010000}}));
}

TEST(ComposeOverlayIcon, BaseOfFewerBitsGetsTheOverlayDrawnWithItsMask) {
  // A 24-bit base has no alpha channel, so here the overlay's 1-bit mask decides which pixels it
  // covers.
  const CIconPixels base{Fill(0x000000C8, {}), kOpaque};
  std::vector<int> overlayMask = kTransparent;
  overlayMask[6] = 0;
  // Only pixel 6, row 1 and column 2, is opaque in the overlay's mask; the other fifteen must keep
  // the base colour.
  const CIconPixels overlay{Fill(0x00000000, {{6, 0xFFFF0000}}), overlayMask};
  const CIconPixels result = ComposeOne(base, 24, overlay);
  for (size_t i = 0; i < result.colour.size(); ++i)
    EXPECT_EQ(result.colour[i] & 0xFFFFFF, i == 6 ? 0xFF0000u : 0x0000C8u) << "pixel " << i;
}

TEST(ComposeOverlayIcon, MaskIsTheIntersectionOfBothMasks) {
  std::vector<int> baseMask(kSide * kSide), overlayMask(kSide * kSide), expected(kSide * kSide);
  for (int i = 0; i < kSide * kSide; ++i) {
    // Columns 0 and 1 of the base are transparent and rows 0 and 1 of the overlay, so only pixels
    // 0, 1, 4 and 5 are transparent in both. For example, i = 5 gives 5 % 4 = 1 and 5 / 4 = 1,
    // both below 2.
    baseMask[i] = i % kSide < 2;     // left half transparent
    overlayMask[i] = i / kSide < 2;  // top half transparent
    expected[i] = baseMask[i] && overlayMask[i];
  }
  const CIconPixels result =
      ComposeOne({Fill(0xFF00C800, {}), baseMask}, 32, {Fill(0x00000000, {}), overlayMask});
  EXPECT_EQ(result.mask, expected);
}

TEST(ComposeOverlayIcons, FillsBothSlotsReplacingEarlierIconsAndLeavesNoGdiObjectBehind) {
  HICON base = MakeIcon({Fill(0xFF00C800, {}), kOpaque}, 32);
  HICON stopped = MakeIcon({Fill(0x00000000, {{0, 0xFFFF0000}}), kTransparent}, 32);
  HICON running = MakeIcon({Fill(0x00000000, {{0, 0xFF0000FF}}), kTransparent}, 32);
  const HICON overlays[2] = {stopped, running};
  {
    // GDI objects created on first use would otherwise show up as a leak, so the count is taken
    // only after one full composition.
    CComposed warmUp;  // first use of the screen and its caches
    ATL::ComposeOverlayIcons(warmUp.icons, base, overlays);
  }
  // The three input icons already exist and are destroyed only after the final count, so the
  // comparison sees only what the composition calls create.
  const DWORD before = testing_support::CountGdiObjects();
  ASSERT_GT(before, 0u);
  {
    CComposed composed;
    // All hundred calls write into the same two slots, so the count can only return to before if
    // each call frees the icons it replaces.
    for (int i = 0; i < 100; ++i) ATL::ComposeOverlayIcons(composed.icons, base, overlays);
    // Pixel 0 is opaque in both overlays, so slot 0 must carry the first overlay's red and slot 1
    // the second overlay's blue, covering the base's green.
    EXPECT_EQ(ReadIcon(composed.icons[0]).colour[0], 0xFFFF0000u);
    EXPECT_EQ(ReadIcon(composed.icons[1]).colour[0], 0xFF0000FFu);
  }
  EXPECT_EQ(testing_support::CountGdiObjects(), before);
  for (HICON icon : {base, stopped, running}) ::DestroyIcon(icon);
}

TEST(ComposeOverlayIcons, ThrowsOnABaseWithoutColourBitmapAndLeavesTheSlots) {
  const BYTE andBits[2 * kSide * 2] = {};  // monochrome icon: AND and XOR masks, word rows
  const BYTE xorBits[2 * kSide] = {};
  // One plane at one bit per pixel makes a monochrome icon, whose icon information has no colour
  // bitmap.
  HICON monochrome = ::CreateIcon(nullptr, kSide, kSide, 1, 1, andBits, xorBits);
  ASSERT_NE(monochrome, nullptr);
  HICON overlay = MakeIcon({Fill(0, {}), kTransparent}, 32);
  const HICON overlays[2] = {overlay, overlay};
  CComposed composed;
  try {
    ATL::ComposeOverlayIcons(composed.icons, monochrome, overlays);
    ADD_FAILURE() << "nothing thrown";
  } catch (const ATL::CAtlException& e) {
    // The thrown exception must carry a failing HRESULT; if nothing is thrown, ADD_FAILURE reports
    // it.
    EXPECT_TRUE(FAILED(e.m_hr));
  }
  // Both slots are still null, so the failure left no partial result behind.
  EXPECT_EQ(composed.icons[0], nullptr);
  EXPECT_EQ(composed.icons[1], nullptr);
  ::DestroyIcon(monochrome);
  ::DestroyIcon(overlay);
}

TEST(GetBitmapDescription, DescribesPlainBitmapsAndDibSectionsAndRefusesOtherObjects) {
  // A 7 x 5 1-bit bitmap whose sizes differ from kSide, so the description cannot be echoing the
  // icon size.
  HBITMAP plain = ::CreateBitmap(7, 5, 1, 1, nullptr);
  const BITMAP described = ATL::GetBitmapDescription(plain);
  EXPECT_EQ(described.bmWidth, 7);
  EXPECT_EQ(described.bmHeight, 5);
  EXPECT_EQ(described.bmBitsPixel, 1);
  ::DeleteObject(plain);

  HICON icon = MakeIcon({Fill(0, {}), kOpaque}, 32);
  {
    const ATL::CIconInformation information = ATL::GetIconInformation(icon);
    EXPECT_EQ(ATL::GetBitmapDescription(information.hbmColor).bmWidth, kSide);
  }
  ::DestroyIcon(icon);

  HBRUSH brush = ::CreateSolidBrush(RGB(1, 2, 3));
  // A brush handle cast to HBITMAP and a null handle must both raise CAtlException rather than
  // return a description.
  EXPECT_THROW(ATL::GetBitmapDescription(reinterpret_cast<HBITMAP>(brush)), ATL::CAtlException);
  ::DeleteObject(brush);
  EXPECT_THROW(ATL::GetBitmapDescription(nullptr), ATL::CAtlException);
}

TEST(GetIconInformation, DeletesTheTwoBitmapsItWasHanded) {
  HICON icon = MakeIcon({Fill(0, {}), kOpaque}, 32);
  HBITMAP mask = nullptr, colour = nullptr;
  {
    const ATL::CIconInformation information = ATL::GetIconInformation(icon);
    mask = information.hbmMask;
    colour = information.hbmColor;
    // While the information object lives, both handles are valid bitmaps.
    EXPECT_EQ(::GetObjectType(mask), static_cast<DWORD>(OBJ_BITMAP));
    EXPECT_EQ(::GetObjectType(colour), static_cast<DWORD>(OBJ_BITMAP));
  }
  // GetObjectType returns 0 for an invalid handle, so both bitmaps were deleted when the
  // information object left scope.
  EXPECT_EQ(::GetObjectType(mask), 0u);
  EXPECT_EQ(::GetObjectType(colour), 0u);
  EXPECT_THROW(ATL::GetIconInformation(nullptr), ATL::CAtlException);
  ::DestroyIcon(icon);
}

}  // namespace
