#pragma once
// The module's fixed delays. Production uses the defaults; tests shorten them.
// The connection report follows the timed-event daemon's period (30 s).
#include <windows.h>

namespace mod_marvik {

struct CModuleTimings {
  DWORD PictureWaitMs = 10000;  // a request waits this long for a new picture
  DWORD WorkerPollMs = 500;     // a camera's worker wakes at least this often
  double QuietSeconds = 5;      // no sample for this long: the worker stops the camera
  double IdleSeconds = 15;      // no request for this long: the worker stops the camera
};

}  // namespace mod_marvik
