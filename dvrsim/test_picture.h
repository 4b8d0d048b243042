#pragma once
// The cameras' picture: a moving texture, a fixed pure-red patch and the frame number in
// large blocks, drawn as 8-bit planar YUV 4:2:0 (limited range, BT.601).
#include <cstdint>

namespace dvrsim {

struct PatchRect {
  int x, y, width, height;  // all even, so the patch covers whole chroma samples
};

// Pure red in BT.601 limited range.
constexpr uint8_t kPatchY = 81;
constexpr uint8_t kPatchU = 90;
constexpr uint8_t kPatchV = 240;

PatchRect PatchOf(int width, int height);

struct PlanarPicture {
  uint8_t* y;
  int yStride;
  uint8_t* u;
  int uStride;
  uint8_t* v;
  int vStride;
};

void DrawTestPicture(int frame, int width, int height, const PlanarPicture& out);

}  // namespace dvrsim
