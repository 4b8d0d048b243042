#pragma once
// The DVRMarvik interfaces, also under the namespace that clients of the type library use.
#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include "dvrmarvik_idl.h"
// MEDIATYPE_Video and MEDIATYPE_Audio, the major types of the samples (strmiids).
#include <uuids.h>

namespace DVRMarvik {
using ::IDVRMarvikDevice;
using ::IDVRMarvikEvents;
using ::IDVRMarvikMediaSample;
using ::IDVRMarvikRawPicture;
using ::IDVRMarvikRights;
using ::IDVRMarvikRoot;
using ::IDVRMarvikSampleConverter;
using ::IDVRMarvikSampleWriter;
using ::IDVRMarvikServer;
using ::IDVRMarvikSimControl;
}  // namespace DVRMarvik
