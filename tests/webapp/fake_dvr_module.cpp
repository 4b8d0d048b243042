/*
 * Answers the DVR facade calls from the shared FakeDvr state, which tests set and read under its
 * mutex. GetLiveFrame hands over the next numbered picture at once, or returns false after the
 * picture wait for a muted camera. WaitForLiveFrame instead makes a waiter and queues it, and a
 * pacer thread, started on the first such call, completes the queued waiters with the next
 * pictures. Each frame call first checks that some user lists the camera, the DVR is connected and
 * the camera is not broken.
 */
#include <winsock2.h>  // before windows.h, for Asio

#include "fake_dvr_module.h"

#include <atomic>
#include <thread>

#include "mod_marvik/frame_waiters.h"

namespace {

// The fake cameras' pace: every frameInterval each waiter of a camera that is not
// muted gets the next picture, as a real camera's worker completes its waiters.
class CPacer {
 public:
  // m_Stop is declared before m_Thread, so it is already false when Run starts reading it.
  CPacer() : m_Thread([this] { Run(); }) {}
  ~CPacer() {
    m_Stop = true;
    m_Thread.join();
  }

 private:
  void Run() {
    while (!m_Stop) {
      CFakeDvrModule& dvr = FakeDvr();
      struct CDue {
        mod_marvik::FrameWaiterPtr waiter;
        std::vector<unsigned char> jpeg;
        mod_marvik::PictureStamp stamp;
      };
      std::vector<CDue> due;
      std::chrono::milliseconds interval;
      {
        std::lock_guard<std::mutex> lock(dvr.mutex);
        interval = dvr.frameInterval;
        auto& waiters = dvr.waiters;
        for (auto it = waiters.begin(); it != waiters.end();) {
          // Waiters already done are dropped with no picture; those of muted cameras, or any while
          // disconnected, stay queued for a later round.
          if (it->second->IsDone()) {
            it = waiters.erase(it);
          } else if (!dvr.muted[it->first] && dvr.connected) {
            ++dvr.picturesSent;
            // picturesSent serves as both the picture number and its stamp, so each completed
            // waiter sees a larger stamp than the one before.
            due.push_back({it->second, CFakeDvrModule::Picture(dvr.picturesSent),
                           static_cast<mod_marvik::PictureStamp>(dvr.picturesSent)});
            it = waiters.erase(it);
          } else {
            ++it;
          }
        }
      }
      // Waiters are completed only after the lock is released, so whatever Complete runs does not
      // hold the fake's mutex.
      for (auto& item : due)
        item.waiter->Owner().Complete(
            {item.waiter}, true,
            std::make_shared<const std::vector<unsigned char>>(std::move(item.jpeg)), item.stamp);
      // An empty round rechecks after 2 ms to pick up new waiters quickly; otherwise it keeps the
      // camera's pace.
      std::this_thread::sleep_for(due.empty() ? std::chrono::milliseconds(2) : interval);
    }
  }

  std::atomic<bool> m_Stop{false};
  std::thread m_Thread;
};

}  // namespace

CFakeDvrModule& FakeDvr() {
  static CFakeDvrModule module;
  return module;
}

// Picture n holds SOI, then 100 + (n * 37) % 400 bytes with values i + n, then EOI: n = 1 gives
// 137 middle bytes and 141 in all. Byte 2 is n's low byte, which identifies the picture.
std::vector<unsigned char> CFakeDvrModule::Picture(int n) {
  std::vector<unsigned char> bytes{0xFF, 0xD8};
  for (int i = 0; i < 100 + (n * 37) % 400; ++i) bytes.push_back(static_cast<unsigned char>(i + n));
  bytes.push_back(0xFF);
  bytes.push_back(0xD9);
  return bytes;
}

// Passwords, cameras and queued waiters are kept; only the knobs the tests change go back to their
// defaults.
void CFakeDvrModule::Reset() {
  std::lock_guard<std::mutex> lock(mutex);
  connected = true;
  muted.clear();
  broken.clear();
  goneUnderRequest.clear();
  frameInterval = std::chrono::milliseconds(10);
  frameCalls.clear();
  picturesSent = 0;
  pictureWait = std::chrono::milliseconds(300);
}

bool GetLiveFrame(std::wstring cameraId, videocodec::EResolutionT resolution,
                  std::vector<unsigned char>* body, int& width, int& height) {
  CFakeDvrModule& dvr = FakeDvr();
  std::chrono::milliseconds wait{0}, interval{0};
  bool known = false, sent = false;
  {
    std::lock_guard<std::mutex> lock(dvr.mutex);
    // Each call is recorded before the checks, so refused calls appear in frameCalls too.
    dvr.frameCalls.emplace_back(cameraId, resolution);
    for (const auto& user : dvr.cameras)
      for (const auto& camera : user.second) known = known || camera.second == cameraId;
    if (!known || !dvr.connected || dvr.broken[cameraId]) return false;
    wait = dvr.pictureWait;
    if (!dvr.muted[cameraId]) {
      interval = dvr.frameInterval;
      sent = true;
      // The pre-increment makes the first picture number 1.
      const auto picture = CFakeDvrModule::Picture(++dvr.picturesSent);
      body->insert(body->end(), picture.begin(), picture.end());
      width = 352;
      height = 288;
    }
  }
  // Sleeping one frameInterval after a picture keeps repeated single-picture calls at the camera's
  // pace.
  if (sent) {
    std::this_thread::sleep_for(interval);
    return true;
  }
  // A muted camera: the wait for a new picture runs out.
  std::this_thread::sleep_for(wait);
  return false;
}

// The fake paces its own pictures: every waiter gets the next one it sends.
bool WaitForLiveFrame(std::wstring cameraId, const mod_marvik::FrameWaiterFactory& makeWaiter,
                      mod_marvik::PictureStamp /*shown*/) {
  static CPacer pacer;
  CFakeDvrModule& dvr = FakeDvr();
  std::chrono::milliseconds wait;
  {
    std::lock_guard<std::mutex> lock(dvr.mutex);
    bool known = false;
    for (const auto& user : dvr.cameras)
      for (const auto& camera : user.second) known = known || camera.second == cameraId;
    if (!known || !dvr.connected || dvr.broken[cameraId]) {
      // A refused call has no waiter to ask for its resolution, so it is recorded with the default
      // value.
      dvr.frameCalls.emplace_back(cameraId, videocodec::EResolutionT());
      return false;
    }
    wait = dvr.pictureWait;
  }
  // The factory runs without the lock held; a null waiter means no wait could start.
  mod_marvik::FrameWaiterPtr waiter = makeWaiter(wait);
  if (!waiter) return false;
  std::unique_lock<std::mutex> lock(dvr.mutex);
  dvr.frameCalls.emplace_back(cameraId, waiter->Resolution());
  const auto gone = dvr.goneUnderRequest.find(cameraId);
  // The waiter is completed on this thread within this call, successfully only when a JPEG is set;
  // the lock is released first and the waiter is never queued.
  if (gone != dvr.goneUnderRequest.end()) {
    const mod_marvik::JpegPtr jpeg = gone->second;
    lock.unlock();
    waiter->Owner().Complete({waiter}, jpeg != nullptr, jpeg, jpeg ? 1 : 0);
    return true;
  }
  dvr.waiters.emplace_back(cameraId, waiter);
  return true;
}

bool IsKnownCamera(std::wstring cameraId) {
  std::lock_guard<std::mutex> lock(FakeDvr().mutex);
  for (const auto& user : FakeDvr().cameras)
    for (const auto& camera : user.second)
      if (camera.second == cameraId) return true;
  return false;
}

bool IsServerConnected(const std::string&) {
  std::lock_guard<std::mutex> lock(FakeDvr().mutex);
  return FakeDvr().connected;
}

bool GetAuthorizedDevices(const std::string& user, DeviceList& devices) {
  std::lock_guard<std::mutex> lock(FakeDvr().mutex);
  const auto found = FakeDvr().cameras.find(user);
  // A disconnected DVR or an unknown user gives false and leaves devices untouched; a known user's
  // cameras are appended to what devices already holds.
  if (!FakeDvr().connected || found == FakeDvr().cameras.end()) return false;
  devices.insert(devices.end(), found->second.begin(), found->second.end());
  return true;
}

bool AuthenticateUser(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> lock(FakeDvr().mutex);
  const auto found = FakeDvr().passwords.find(user);
  return FakeDvr().connected && found != FakeDvr().passwords.end() && found->second == password;
}
