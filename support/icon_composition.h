// Status icons made at run time: a base icon with a small mark blended over it.
#pragma once

#include <windows.h>

namespace ATL {

// The icon-information record of an icon together with its two bitmaps, which
// GetIconInfo hands to its caller: this owner deletes them when it goes.
class CIconInformation : public ICONINFO {
 public:
  CIconInformation() noexcept : ICONINFO{} {}
  CIconInformation(const CIconInformation&) = delete;
  CIconInformation& operator=(const CIconInformation&) = delete;
  CIconInformation(CIconInformation&& other) noexcept;
  CIconInformation& operator=(CIconInformation&& other) noexcept;
  ~CIconInformation();
};

// The icon's information; throws CAtlException with the last error on failure.
CIconInformation GetIconInformation(HICON icon);

// Size and bits per pixel of a DIB section or a plain bitmap; any other object throws.
BITMAP GetBitmapDescription(HBITMAP bitmap);

// One new icon: base with the overlay blended over it; the mask is the
// intersection of both masks. A 32-bit base without alpha first becomes opaque
// wherever its colour is not black; a base of fewer bits, or a failed blend,
// gets the overlay drawn with its mask. The memory device contexts are
// compatible with the screen's; nothing stays selected into them afterwards.
// Throws CAtlException with the last error of the failing step.
HICON ComposeOverlayIcon(const ICONINFO& base, HICON overlay, HDC screen, HDC memory1, HDC memory2);

// output[k] = base with overlays[k], for k = 0 and 1; an icon already in a slot
// is destroyed when the slot gets its new one. Throws CAtlException; slots filled
// before the failure stay filled.
void ComposeOverlayIcons(HICON output[2], HICON base, const HICON overlays[2]);

}  // namespace ATL
