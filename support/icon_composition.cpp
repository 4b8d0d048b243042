/*
 * Builds new icons by drawing an overlay icon over a base icon, for two overlays at a time. GDI
 * handles are held by small owners: unique_ptr deleters for bitmaps and memory DCs, CScreenDc for
 * the screen DC, CSelection for a bitmap selected into a DC, and CIconInformation for the two
 * bitmaps of an ICONINFO. Each failing GDI call throws through AtlThrowLastWin32, and the owners
 * free what had been made so far. ComposeOverlayIcons creates the DCs once and passes them to
 * ComposeOverlayIcon for each overlay.
 */
#include "support/icon_composition.h"

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "atl/hresult.h"

namespace ATL {

namespace {

struct GdiObjectDeleter {
  void operator()(void* object) const noexcept { ::DeleteObject(static_cast<HGDIOBJ>(object)); }
};
using CBitmapOwner = std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiObjectDeleter>;

struct MemoryDcDeleter {
  void operator()(HDC dc) const noexcept { ::DeleteDC(dc); }
};
using CMemoryDc = std::unique_ptr<std::remove_pointer_t<HDC>, MemoryDcDeleter>;

class CScreenDc {
 public:
  CScreenDc() : m_dc(::GetDC(nullptr)) {
    if (!m_dc) AtlThrowLastWin32();
  }
  ~CScreenDc() { ::ReleaseDC(nullptr, m_dc); }
  CScreenDc(const CScreenDc&) = delete;
  CScreenDc& operator=(const CScreenDc&) = delete;
  HDC get() const noexcept { return m_dc; }

 private:
  HDC m_dc;
};

// Selects a bitmap into a memory device context and puts the previous one back
// when it goes, so the bitmap can be deleted or selected elsewhere afterwards.
class CSelection {
 public:
  CSelection(HDC dc, HBITMAP bitmap) : m_dc(dc), m_previous(::SelectObject(dc, bitmap)) {
    // SelectObject reports failure with null or HGDI_ERROR; the constructor then throws, so the
    // destructor never restores a failed selection.
    if (!m_previous || m_previous == HGDI_ERROR) AtlThrowLastWin32();
  }
  ~CSelection() { ::SelectObject(m_dc, m_previous); }
  CSelection(const CSelection&) = delete;
  CSelection& operator=(const CSelection&) = delete;

 private:
  HDC m_dc;
  HGDIOBJ m_previous;
};

void Check(BOOL succeeded) {
  if (!succeeded) AtlThrowLastWin32();
}

// A base without alpha channel has every alpha byte 0: it becomes opaque where
// its colour is not black.
void MakeOpaqueWhereNotBlack(uint32_t* pixels, size_t count) {
  // Any nonzero alpha byte means the base carries alpha, and then nothing changes. Without alpha,
  // 0x00102030 becomes 0xFF102030 and 0x00000000 stays transparent.
  for (size_t i = 0; i < count; ++i)
    if (pixels[i] & 0xFF000000u) return;
  for (size_t i = 0; i < count; ++i)
    if (pixels[i] & 0x00FFFFFFu) pixels[i] |= 0xFF000000u;
}

}  // namespace

CIconInformation::CIconInformation(CIconInformation&& other) noexcept
    : ICONINFO(static_cast<const ICONINFO&>(other)) {
  // The handles move over and other is emptied, so only one destructor deletes them.
  other.hbmMask = nullptr;
  other.hbmColor = nullptr;
}

CIconInformation& CIconInformation::operator=(CIconInformation&& other) noexcept {
  if (this != &other) {
    // old takes this object's handles and deletes them when it goes, after the new handles have
    // been copied in.
    CIconInformation old(std::move(*this));
    static_cast<ICONINFO&>(*this) = other;
    other.hbmMask = nullptr;
    other.hbmColor = nullptr;
  }
  return *this;
}

CIconInformation::~CIconInformation() {
  if (hbmMask) ::DeleteObject(hbmMask);
  if (hbmColor) ::DeleteObject(hbmColor);
}

CIconInformation GetIconInformation(HICON icon) {
  CIconInformation information;
  // The bitmaps that GetIconInfo creates belong to the caller, and the destructor of information
  // deletes them.
  Check(::GetIconInfo(icon, &information));
  return information;
}

BITMAP GetBitmapDescription(HBITMAP bitmap) {
  DIBSECTION section{};
  const int size = ::GetObjectW(bitmap, sizeof(section), &section);
  // GetObjectW returns the size of a DIBSECTION for a DIB section and of a BITMAP otherwise. dsBm
  // comes first, so it is filled in both cases. Any other nonzero size is reported as an invalid
  // handle, while zero keeps the error GetObjectW set.
  if (size != sizeof(DIBSECTION) && size != sizeof(BITMAP)) {
    if (size != 0) ::SetLastError(ERROR_INVALID_HANDLE);
    AtlThrowLastWin32();
  }
  return section.dsBm;
}

HICON ComposeOverlayIcon(const ICONINFO& base, HICON overlay, HDC screen, HDC memory1,
                         HDC memory2) {
  const CIconInformation mark = GetIconInformation(overlay);
  GetBitmapDescription(base.hbmMask);
  // The size comes from the colour bitmap, so a base without one fails here and throws.
  const BITMAP colour = GetBitmapDescription(base.hbmColor);
  const int width = colour.bmWidth;
  const int height = colour.bmHeight;

  // Transparent only where both icons are transparent.
  CBitmapOwner mask(::CreateBitmap(width, height, 1, 1, nullptr));
  if (!mask) AtlThrowLastWin32();
  {
    CSelection target(memory1, mask.get());
    {
      // The inner scope gives memory2 back its previous bitmap before the overlay mask is
      // selected, since each CSelection restores what was selected before it.
      CSelection source(memory2, base.hbmMask);
      Check(::BitBlt(memory1, 0, 0, width, height, memory2, 0, 0, SRCCOPY));
    }
    CSelection source(memory2, mark.hbmMask);
    Check(::BitBlt(memory1, 0, 0, width, height, memory2, 0, 0, SRCAND));
  }

  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(format.bmiHeader);
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  // A positive height makes a bottom-up 32-bit DIB, and bits points at its pixels for direct
  // access below.
  CBitmapOwner image(::CreateDIBSection(screen, &format, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!image || !bits) AtlThrowLastWin32();
  {
    CSelection target(memory1, image.get());
    {
      CSelection source(memory2, base.hbmColor);
      Check(::BitBlt(memory1, 0, 0, width, height, memory2, 0, 0, SRCCOPY));
    }
    bool blended = false;
    // Only a 32-bit base gets the alpha fix and the blend of the overlay's colour bitmap. GDI may
    // batch the BitBlt, so it is flushed before the pixels are touched directly.
    if (colour.bmBitsPixel == 32) {
      ::GdiFlush();
      MakeOpaqueWhereNotBlack(static_cast<uint32_t*>(bits),
                              static_cast<size_t>(width) * static_cast<size_t>(height));
      if (mark.hbmColor) {
        CSelection source(memory2, mark.hbmColor);
        // Per-pixel source alpha with constant alpha 255, so the overlay's own transparency
        // decides what shows.
        const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        blended = ::AlphaBlend(memory1, 0, 0, width, height, memory2, 0, 0, width, height, blend) !=
                  FALSE;
      }
    }
    // When the base has fewer bits per pixel, the overlay has no colour bitmap, or the blend
    // failed, DrawIconEx draws the overlay through its mask instead.
    if (!blended) Check(::DrawIconEx(memory1, 0, 0, overlay, width, height, 0, nullptr, DI_NORMAL));
  }

  // fIcon and the hotspot come from the base.
  ICONINFO composed{base.fIcon, base.xHotspot, base.yHotspot, mask.get(), image.get()};
  HICON icon = ::CreateIconIndirect(&composed);
  if (!icon) AtlThrowLastWin32();
  return icon;  // the icon holds copies: mask and image go here
}

void ComposeOverlayIcons(HICON output[2], HICON base, const HICON overlays[2]) {
  const CScreenDc screen;
  CMemoryDc memory1(::CreateCompatibleDC(screen.get()));
  if (!memory1) AtlThrowLastWin32();
  CMemoryDc memory2(::CreateCompatibleDC(memory1.get()));
  if (!memory2) AtlThrowLastWin32();
  // Each pass reads the base again, so each composition works on fresh copies of its bitmaps.
  for (int k = 0; k < 2; ++k) {
    const CIconInformation information = GetIconInformation(base);
    HICON icon =
        ComposeOverlayIcon(information, overlays[k], screen.get(), memory1.get(), memory2.get());
    // The previous icon in the slot is destroyed only after the new one exists, so a throw leaves
    // that slot as it was.
    if (output[k]) ::DestroyIcon(output[k]);
    output[k] = icon;
  }
}

}  // namespace ATL
