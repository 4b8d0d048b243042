// Decodes a JPEG reply of the module for tests that look at its pixels.
#pragma once

#include <memory>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

struct CFrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using CDecodedFrame = std::unique_ptr<AVFrame, CFrameFree>;

// The decoded picture; null when the JPEG does not decode.
CDecodedFrame DecodeJpeg(const std::vector<unsigned char>& jpeg);
