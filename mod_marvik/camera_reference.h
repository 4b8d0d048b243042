#pragma once
// A counted reference to a camera for code outside the module's own threads: the
// server's I/O threads and a camera's own worker. A camera's destruction waits for
// its worker, which must neither hold up a request nor run on that worker, so the
// last such reference goes to a thread of the system's pool, and the module's stop
// waits for those releases.
#include <windows.h>

#include <functional>

#include "mod_marvik/media_device.h"

namespace mod_marvik {

class CCameraReference {
 public:
  CCameraReference() = default;
  // Takes over the pointer's reference.
  explicit CCameraReference(CDVRMediaDevicePtr&& camera) : m_camera(camera.Detach()) {}
  CCameraReference(const CCameraReference& other);
  CCameraReference(CCameraReference&& other) noexcept : m_camera(other.m_camera) {
    other.m_camera = nullptr;
  }
  CCameraReference& operator=(const CCameraReference&) = delete;
  ~CCameraReference() { Reset(); }

  // A reference while the camera lives; none once its last reference has gone
  // (it is being destroyed and waits for its worker): nothing brings it back.
  static CCameraReference TryTo(CDVRMediaDevice* camera);

  CDVRMediaDevice* operator->() const { return m_camera; }
  CDVRMediaDevice& operator*() const { return *m_camera; }
  explicit operator bool() const { return m_camera != nullptr; }
  void Reset() noexcept;

  // Releases handed to the pool and not yet run.
  static LONG PendingPoolReleases();
  // Releases handed to the pool so far (tests).
  static LONG PoolReleaseCount();
  // The module's stop: returns once no release handed to the pool is pending.
  static void WaitForPoolReleases();
  // Runs at the start of every release on the pool (tests widen windows with it).
  static void SetPoolReleaseHook(std::function<void()> hook);

 private:
  CDVRMediaDevice* m_camera = nullptr;
};

}  // namespace mod_marvik
