#pragma once
// A counted reference to a camera for code outside the module's own threads: the
// server's I/O threads and a camera's own worker. A camera's destruction waits for
// its worker, which must neither hold up a request nor run on that worker, so the
// last such reference goes to a thread of the system's pool. One that the pool
// refuses is kept, never released in place: the next release on the pool or the
// next wait for the releases runs it. The module's stop waits for the releases
// pending then; the servers' teardown waits again once the HTTP server is gone,
// for the references that jobs left in its stopped I/O service dropped as it went.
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

  // Last references handed to the pool, or kept since it refused them, and not
  // yet released.
  static LONG PendingPoolReleases();
  // Last references handed to the pool or kept so far (tests).
  static LONG PoolReleaseCount();
  // Returns once no release is pending: releases the kept ones itself, in the
  // multithreaded apartment, and waits for those on the pool. Never on an I/O
  // thread or a camera's worker: the module's client thread calls it as the module
  // stops, and the servers thread once the HTTP server has been destroyed.
  static void WaitForPoolReleases();
  // Runs at the start of every release on a pool thread (tests widen windows with it).
  static void SetPoolReleaseHook(std::function<void()> hook);
  // Tests: the pool refuses every release, as when QueueUserWorkItem fails.
  static void SetPoolRefuses(bool refuses);

 private:
  CDVRMediaDevice* m_camera = nullptr;
};

}  // namespace mod_marvik
