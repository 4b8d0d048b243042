/*
 * Draws each frame into caller-owned Y, U and V planes. It paints a checkerboard-plus-ramp luma
 * texture that shifts with the frame number, then horizontal and vertical chroma ramps, then the
 * fixed patch from PatchOf, and finally the frame number as 3x5 block digits on a black box.
 * FillYuv maps a luma rectangle onto the half-size chroma planes, so rectangles with even origin
 * and size cover whole chroma samples.
 */
#include "dvrsim/test_picture.h"

#include <algorithm>
#include <cstdio>

namespace dvrsim {
namespace {

// 3x5 digits, one row per byte, bit 2 is the left column.
constexpr uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};

// No clipping here: the caller keeps the rectangle inside the plane.
void Fill(uint8_t* plane, int stride, int x0, int y0, int w, int h, uint8_t value) {
  for (int y = y0; y < y0 + h; ++y) std::fill_n(plane + y * stride + x0, w, value);
}

void FillYuv(const PlanarPicture& p, int x0, int y0, int w, int h, uint8_t y, uint8_t u,
             uint8_t v) {
  Fill(p.y, p.yStride, x0, y0, w, h, y);
  // Chroma is half resolution: the origin rounds down and the size rounds up, so x0=6, w=5 covers
  // chroma columns 3 to 5.
  Fill(p.u, p.uStride, x0 / 2, y0 / 2, (w + 1) / 2, (h + 1) / 2, u);
  Fill(p.v, p.vStride, x0 / 2, y0 / 2, (w + 1) / 2, (h + 1) / 2, v);
}

}  // namespace

// For 640x480 this gives x=40, y=30, 80x60. For a width of 20 it gives x=0 (20/16=1, made even)
// and width max(4, 2)=4.
PatchRect PatchOf(int width, int height) {
  return {(width / 16) & ~1, (height / 16) & ~1, std::max(4, (width / 8) & ~1),
          std::max(4, (height / 8) & ~1)};
}

void DrawTestPicture(int frame, int width, int height, const PlanarPicture& p) {
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = p.y + y * p.yStride;
    for (int x = 0; x < width; ++x) {
      // The checker squares are 16 pixels and drift 3 pixels right and 1 down per frame.
      int checker = (((x + 3 * frame) >> 4) + ((y + frame) >> 4)) & 1;
      // Values stay between 40 and 40+110+63=213, inside the limited range.
      row[x] = static_cast<uint8_t>(40 + checker * 110 + ((x * 2 + y + 5 * frame) & 63));
    }
  }
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      // (x*40)/cw is below 40, so U and V run from 108 to 147.
      p.u[y * p.uStride + x] = static_cast<uint8_t>(108 + (x * 40) / cw);
      p.v[y * p.vStride + x] = static_cast<uint8_t>(108 + (y * 40) / ch);
    }

  const PatchRect r = PatchOf(width, height);
  // The patch is clipped to the picture's right and bottom edges.
  FillYuv(p, r.x, r.y, std::min(r.width, width - r.x), std::min(r.height, height - r.y), kPatchY,
          kPatchU, kPatchV);

  // Frame number, white blocks on black, at the bottom left.
  const int block = std::max(2, height / 24) & ~1;
  char text[12];
  int n = std::snprintf(text, sizeof text, "%d", frame);
  // Each digit takes 3 block columns plus one gap column, and there is a one-block margin; the
  // height is 5 rows plus 2 margins. Frame 123 with block 20 gives a box of 260x140.
  const int boxW = (n * 4 + 1) * block, boxH = 7 * block;
  const int x0 = block * 2, y0 = height - boxH - block * 2;
  // If the box does not fit, no number is drawn at all.
  if (x0 + boxW > width || y0 < 0) return;
  FillYuv(p, x0, y0, boxW, boxH, 16, 128, 128);
  for (int i = 0; i < n; ++i) {
    // Bit 4>>col selects the columns left to right, as bits 2, 1 and 0.
    const uint8_t* glyph = kDigits[text[i] - '0'];
    for (int row = 0; row < 5; ++row)
      for (int col = 0; col < 3; ++col)
        if (glyph[row] & (4 >> col))
          Fill(p.y, p.yStride, x0 + (1 + i * 4 + col) * block, y0 + (1 + row) * block, block, block,
               235);
  }
}

}  // namespace dvrsim
