#pragma once
// What the HTTP side may ask of the DVR client module. Any thread; none of these
// raises, and each answers false while the module does not exist.
#include <string>
#include <utility>
#include <vector>

#include "mod_marvik/frame_waiter_types.h"
#include "videocodec/resolution.h"

// Pairs of camera name and camera identifier, in the order of the camera list.
typedef std::vector<std::pair<std::wstring, std::wstring>> DeviceList;

// Appends the camera's latest picture as JPEG to *body. May block up to 10 s.
bool GetLiveFrame(std::wstring cameraId, videocodec::EResolutionT resolution,
                  std::vector<unsigned char>* body, int& width, int& height);
// The same without a thread: when a picture can come, registers the waiter that
// makeWaiter makes (with the picture wait) with the camera and answers true at
// once; the waiter's handler runs later, never inside this call. False at once
// for an unknown camera, one that cannot be started, or no module. shown: the
// picture a stream showed last (its handler's stamp), so that the next part is
// the picture after it; 0 for the next picture after this request.
bool WaitForLiveFrame(std::wstring cameraId, const mod_marvik::FrameWaiterFactory& makeWaiter,
                      mod_marvik::PictureStamp shown = 0);
bool IsServerConnected(const std::string& label);
// User names and passwords are UTF-8, as a request carries them; texts that are
// not UTF-8 are refused (false).
bool GetAuthorizedDevices(const std::string& user, DeviceList& devices);
bool AuthenticateUser(const std::string& user, const std::string& password);
// Whether the camera is in the module's list, whoever may see it.
bool IsKnownCamera(std::wstring cameraId);
