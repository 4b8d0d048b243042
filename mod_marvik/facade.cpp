/*
 * Answers the HTTP side's questions through the module's client. Each entry point runs its work
 * inside WithClient, which holds the module lock shared for the whole call and turns a missing
 * module or any exception into false. User names and passwords are converted from UTF-8 first, and
 * a failed conversion answers false.
 */
#include "mod_marvik/facade.h"

#include <shared_mutex>  // std::shared_lock

#include "mod_marvik/camera_reference.h"
#include "mod_marvik/facade_access.h"
#include "mod_marvik/mk_client.h"
#include "mod_marvik/mod_marvik_server.h"
#include "mod_marvik/sdk_text.h"

using mod_marvik::g_ModMarvikServer;

namespace {

// Runs call on the module's client while the module exists; false otherwise and
// on any failure.
template <class F>
bool WithClient(F call) {
  try {
    // Held until call returns, not just for the check below.
    std::shared_lock<support::CSlimLock> lock(mod_marvik::ModuleLock());
    if (!g_ModMarvikServer) return false;
    return call(g_ModMarvikServer->GetClient());
  } catch (...) {
    return false;
  }
}

}  // namespace

bool GetLiveFrame(std::wstring cameraId, videocodec::EResolutionT resolution,
                  std::vector<unsigned char>* body, int& width, int& height) {
  // A null body answers false before the module is even looked at.
  if (!body) return false;
  cameraId = mod_marvik::CutAtNul(std::move(cameraId));
  return WithClient([&](mod_marvik::CMkClientT& client) {
    return client.GetFrame(cameraId, resolution, width, height, *body);
  });
}

bool WaitForLiveFrame(std::wstring cameraId, const mod_marvik::FrameWaiterFactory& makeWaiter,
                      mod_marvik::PictureStamp shown) {
  cameraId = mod_marvik::CutAtNul(std::move(cameraId));
  return WithClient([&](mod_marvik::CMkClientT& client) {
    return client.WaitForFrame(cameraId, makeWaiter, shown);
  });
}

bool IsKnownCamera(std::wstring cameraId) {
  cameraId = mod_marvik::CutAtNul(std::move(cameraId));
  return WithClient([&](mod_marvik::CMkClientT& client) {
    mod_marvik::CDVRMarvikControllerPtr controller = client.GetController();
    // The found camera's reference goes into a CCameraReference, so if it is the last one, it is
    // released on the pool rather than on this I/O thread.
    return controller &&
           static_cast<bool>(mod_marvik::CCameraReference(controller->FindCameraById(cameraId)));
  });
}

bool IsServerConnected(const std::string&) {
  return WithClient([](mod_marvik::CMkClientT& client) {
    mod_marvik::CDVRMarvikControllerPtr controller = client.GetController();
    // Zero means no listed server is unconnected; the label is not used, and the call also writes
    // the status text when some are.
    return controller && controller->ReportConnectionProblems() == 0;
  });
}

bool GetAuthorizedDevices(const std::string& user, DeviceList& devices) {
  return WithClient([&](mod_marvik::CMkClientT& client) {
    std::wstring wideUser;
    std::vector<mod_marvik::CCameraRecord> cameras;
    if (!mod_marvik::Utf8ToWide(user, wideUser) || !client.GetDevices(wideUser, cameras))
      return false;
    DeviceList listed;
    for (const mod_marvik::CCameraRecord& camera : cameras)
      if (camera.Listed) listed.emplace_back(camera.Name, camera.Id);
    if (listed.empty()) return false;
    devices.insert(devices.end(), listed.begin(), listed.end());
    return true;
  });
}

bool AuthenticateUser(const std::string& user, const std::string& password) {
  return WithClient([&](mod_marvik::CMkClientT& client) {
    std::wstring wideUser, widePassword;
    bool ok = mod_marvik::Utf8ToWide(user, wideUser) &&
              mod_marvik::Utf8ToWide(password, widePassword) &&
              client.Authenticate(wideUser, widePassword);
    // The wide copy of the password is wiped whether or not authentication succeeded.
    if (!widePassword.empty())
      SecureZeroMemory(&widePassword[0], widePassword.size() * sizeof(wchar_t));
    return ok;
  });
}
