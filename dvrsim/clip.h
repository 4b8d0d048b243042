#pragma once
// A camera's samples: test pictures encoded once with libavcodec and replayed in a loop.
#include <cstdint>
#include <memory>
#include <vector>

#include "dvrsim/scenario.h"

namespace dvrsim {

typedef std::shared_ptr<const std::vector<uint8_t>> SharedBytes;

struct EncodedFrame {
  SharedBytes data;
  bool key = false;
};

struct Clip {
  int width = 0, height = 0;
  Codec codec = Codec::Mjpeg;
  std::vector<EncodedFrame> frames;  // the first one is a key frame; loops to it
  SharedBytes raw;                   // one raw YV12 picture for mixed-in raw samples
};

// Encodes on first use and shares the clip between cameras of equal codec, size and
// key interval. May take a while on first use; throws std::runtime_error on failure.
std::shared_ptr<const Clip> GetClip(const CameraDef& camera);

}  // namespace dvrsim
