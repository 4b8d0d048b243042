#include "mod_marvik/camera_reference.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace mod_marvik {
namespace {

class CPoolReleases {
 public:
  bool Queue(CDVRMediaDevice* camera) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      ++m_pending;
      ++m_total;
    }
    if (QueueUserWorkItem(&CPoolReleases::Run, static_cast<IUnknown*>(camera), WT_EXECUTEDEFAULT))
      return true;
    Done();
    return false;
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
    std::unique_lock<std::mutex> lock(m_lock);
    m_idle.wait(lock, [this] { return m_pending == 0; });
  }
  void SetHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_hook = std::move(hook);
  }

 private:
  static DWORD WINAPI Run(void* camera);
  void Done() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (--m_pending == 0) m_idle.notify_all();
  }

  std::mutex m_lock;
  std::condition_variable m_idle;
  LONG m_pending = 0;
  LONG m_total = 0;
  std::function<void()> m_hook;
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
  // The camera releases the SDK's objects: in the process's apartment, which the
  // module's client thread keeps until these releases have run.
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  static_cast<IUnknown*>(camera)->Release();
  if (SUCCEEDED(hr)) CoUninitialize();
  releases.Done();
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
  if (PoolReleases().Queue(camera)) return;
  // Without a pool thread the camera is kept rather than destroyed under its worker.
  if (!camera->IsOwnWorkerThread()) static_cast<IUnknown*>(camera)->Release();
}

LONG CCameraReference::PendingPoolReleases() { return PoolReleases().Pending(); }
LONG CCameraReference::PoolReleaseCount() { return PoolReleases().Total(); }
void CCameraReference::WaitForPoolReleases() { PoolReleases().WaitUntilNonePending(); }
void CCameraReference::SetPoolReleaseHook(std::function<void()> hook) {
  PoolReleases().SetHook(std::move(hook));
}

}  // namespace mod_marvik
