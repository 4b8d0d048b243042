#include "videocodec/resolution.h"

#include <cctype>

namespace videocodec {

namespace {

struct ResolutionEntry {
  const char* name;
  int width;
  int height;
};

// Indexed by EResolutionT. "FULLHD" is 1920 x 1200, not 1080.
constexpr ResolutionEntry kResolutions[] = {
    {"QCIF", 176, 144},     {"CIF", 352, 288},  {"4CIF", 704, 576},
    {"FULLHD", 1920, 1200}, {"ORIGINAL", 0, 0},
};
constexpr int kResolutionCount = static_cast<int>(sizeof(kResolutions) / sizeof(kResolutions[0]));
constexpr EResolutionT kDefaultResolution = 1;

}  // namespace

EResolutionT ParseResolution(std::string name) {
  // Through unsigned char: toupper of a negative char (bytes of 0x80 and above) is undefined.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (int i = 0; i < kResolutionCount; ++i) {
    if (name == kResolutions[i].name) return i;
  }
  return kDefaultResolution;
}

std::pair<int, int> GetResolutionSize(EResolutionT resolution) {
  if (resolution < 0 || resolution >= kResolutionCount) return {0, 0};
  return {kResolutions[resolution].width, kResolutions[resolution].height};
}

}  // namespace videocodec
