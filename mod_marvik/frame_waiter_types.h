#pragma once
// The names a camera and the facade share with the waiters of a picture, without
// the I/O library (which must come before the system headers wherever it is used).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace mod_marvik {

class CFrameWaiter;
class CFrameWaiters;

// One JPEG, shared by every waiter of one picture and size.
typedef std::shared_ptr<const std::vector<unsigned char>> JpegPtr;
// Which picture a waiter got: the arrival time of its sample (performance-counter
// ticks); 0 for none. A stream asks for the picture after the one it showed last.
typedef std::int64_t PictureStamp;
// fetched false: no picture can be had (the wait ran out, or the camera failed).
// With fetched true and an empty JPEG, the picture could not be encoded.
typedef std::function<void(bool fetched, const JpegPtr& jpeg, PictureStamp picture)> FrameHandler;
typedef std::shared_ptr<CFrameWaiter> FrameWaiterPtr;
// Makes a pending waiter that runs out after the given picture wait; null when
// no waiter can be made (the server is stopping).
typedef std::function<FrameWaiterPtr(std::chrono::milliseconds wait)> FrameWaiterFactory;

}  // namespace mod_marvik
