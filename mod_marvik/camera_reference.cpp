#include "mod_marvik/camera_reference.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace mod_marvik {
namespace {

class CPoolReleases {
 public:
  void Queue(CDVRMediaDevice* camera) noexcept {
    bool refuses = false;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      ++m_pending;
      ++m_total;
      refuses = m_refuses;
    }
    if (!refuses &&
        QueueUserWorkItem(&CPoolReleases::Run, static_cast<IUnknown*>(camera), WT_EXECUTEDEFAULT))
      return;
    // Not released here, which may be an I/O thread or the camera's own worker:
    // kept for the next release on the pool or the next wait.
    {
      std::lock_guard<std::mutex> lock(m_lock);
      try {
        m_kept.push_back(camera);
      } catch (const std::bad_alloc&) {
        // No memory even for that: the camera is kept for good, and not waited for.
        if (--m_pending == 0) m_changed.notify_all();
        return;
      }
    }
    m_changed.notify_all();
  }
  LONG Pending() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pending;
  }
  LONG Total() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_total;
  }
  void WaitUntilNonePending() {
    for (;;) {
      ReleaseKept();
      std::unique_lock<std::mutex> lock(m_lock);
      m_changed.wait(lock, [this] { return m_pending == 0 || !m_kept.empty(); });
      if (m_kept.empty()) return;
    }
  }
  void SetHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_hook = std::move(hook);
  }
  void SetRefuses(bool refuses) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_refuses = refuses;
  }

 private:
  static DWORD WINAPI Run(void* camera);
  // Releases the cameras kept so far, in the multithreaded apartment.
  void ReleaseKept() {
    std::vector<CDVRMediaDevice*> kept;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      kept.swap(m_kept);
    }
    if (kept.empty()) return;
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (CDVRMediaDevice* camera : kept) static_cast<IUnknown*>(camera)->Release();
    if (SUCCEEDED(hr)) CoUninitialize();
    Done(static_cast<LONG>(kept.size()));
  }
  void Done(LONG count) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pending -= count;
    if (m_pending == 0) m_changed.notify_all();
  }

  std::mutex m_lock;
  // Signalled when nothing is pending any more, and when a camera is kept.
  std::condition_variable m_changed;
  // Handed to the pool or kept, and not yet released.
  LONG m_pending = 0;
  LONG m_total = 0;
  // Last references that the pool refused.
  std::vector<CDVRMediaDevice*> m_kept;
  std::function<void()> m_hook;
  bool m_refuses = false;
};

CPoolReleases& PoolReleases() {
  static CPoolReleases releases;
  return releases;
}

DWORD WINAPI CPoolReleases::Run(void* camera) {
  CPoolReleases& releases = PoolReleases();
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(releases.m_lock);
    hook = releases.m_hook;
  }
  try {
    if (hook) hook();
  } catch (...) {
  }
  // The camera releases the SDK's objects in the process's multithreaded
  // apartment, which this thread joins for it.
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  static_cast<IUnknown*>(camera)->Release();
  if (SUCCEEDED(hr)) CoUninitialize();
  // Cameras that the pool refused before go along with this one.
  releases.ReleaseKept();
  releases.Done(1);
  return 0;
}

}  // namespace

CCameraReference::CCameraReference(const CCameraReference& other) : m_camera(other.m_camera) {
  if (m_camera) m_camera->InternalAddRef();
}

CCameraReference CCameraReference::TryTo(CDVRMediaDevice* camera) {
  CCameraReference reference;
  if (camera && camera->TryAddRef()) reference.m_camera = camera;
  return reference;
}

void CCameraReference::Reset() noexcept {
  CDVRMediaDevice* const camera = m_camera;
  m_camera = nullptr;
  if (!camera || camera->ReleaseUnlessLast()) return;
  PoolReleases().Queue(camera);
}

LONG CCameraReference::PendingPoolReleases() { return PoolReleases().Pending(); }
LONG CCameraReference::PoolReleaseCount() { return PoolReleases().Total(); }
void CCameraReference::WaitForPoolReleases() { PoolReleases().WaitUntilNonePending(); }
void CCameraReference::SetPoolReleaseHook(std::function<void()> hook) {
  PoolReleases().SetHook(std::move(hook));
}
void CCameraReference::SetPoolRefuses(bool refuses) { PoolReleases().SetRefuses(refuses); }

}  // namespace mod_marvik
