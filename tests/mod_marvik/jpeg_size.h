#pragma once
// Width and height from a JPEG's start-of-frame header.
#include <utility>
#include <vector>

namespace mmtest {

inline std::pair<int, int> JpegSize(const std::vector<unsigned char>& jpeg) {
  for (size_t i = 2; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC1))
      return {jpeg[i + 7] << 8 | jpeg[i + 8], jpeg[i + 5] << 8 | jpeg[i + 6]};
  }
  return {0, 0};
}

}  // namespace mmtest
