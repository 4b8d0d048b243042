#include <winsock2.h>  // before windows.h, for Asio

#include "mod_marvik/media_device.h"

#include <algorithm>
#include <map>
#include <utility>

#include "mod_marvik/camera_reference.h"
#include "mod_marvik/frame_waiters.h"

#include "mod_marvik/error_codes.h"
#include "mod_marvik/sdk_text.h"

namespace mod_marvik {
namespace {

const double kSecondsPerDay = 86400.0;
const size_t kBacklogLimit = 8;

LONGLONG PerformanceCounterNow() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// Bytes of a YV12 picture of width x height.
size_t RawPictureBytes(int width, int height) {
  size_t cw = (static_cast<size_t>(width) + 1) / 2, ch = (static_cast<size_t>(height) + 1) / 2;
  return static_cast<size_t>(width) * height + 2 * cw * ch;
}

}  // namespace

std::atomic<LONG> CDVRMediaDevice::s_instances{0};
std::atomic<LONG> CDVRMediaDevice::s_liveStarts{0};
std::atomic<LONG> CDVRMediaDevice::s_liveStops{0};

CDVRMediaDevice::CDVRMediaDevice() {
  ++s_instances;
  m_sampleEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CDVRMediaDevice::~CDVRMediaDevice() {
  ATL::CComPtr<CWorkerThread> worker;
  {
    std::lock_guard<support::CSlimLock> lock(m_startLock);
    worker.Attach(m_worker.Detach());
  }
  // Sets the worker's stop event and waits for its end; the worker stops the
  // live video on its way out.
  worker.Release();
  // The camera has gone with its server's connection: its viewers learn it now,
  // not when their picture wait runs out, and can ask the new camera.
  std::vector<FrameWaiterPtr> waiting;
  {
    std::lock_guard<support::CSlimLock> lock(m_waiterLock);
    for (CWaiterEntry& entry : m_waiters) waiting.push_back(std::move(entry.first));
    m_waiters.clear();
  }
  for (auto& group : GroupWaiters(waiting))
    group.first.first->Complete(group.second, false, JpegPtr(), 0);
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_queue.clear();
  }
  {
    std::lock_guard<support::CSlimLock> lock(m_pictureLock);
    m_encoders.clear();
    m_latestPicture.Release();
    m_sparePicture.Release();
    for (ATL::CComPtr<IDVRMarvikMediaSample>& picture : m_ownPictures) picture.Release();
    m_converter.Release();
  }
  if (m_sampleEvent) CloseHandle(m_sampleEvent);
  --s_instances;
}

bool CDVRMediaDevice::TryAddRef() {
  LONG count = InterlockedCompareExchange(&m_dwRef, 0, 0);
  while (count > 0) {
    const LONG seen = InterlockedCompareExchange(&m_dwRef, count + 1, count);
    if (seen == count) return true;
    count = seen;
  }
  return false;
}

bool CDVRMediaDevice::ReleaseUnlessLast() {
  LONG count = InterlockedCompareExchange(&m_dwRef, 0, 0);
  while (count > 1) {
    const LONG seen = InterlockedCompareExchange(&m_dwRef, count - 1, count);
    if (seen == count) return true;
    count = seen;
  }
  return false;
}

void CDVRMediaDevice::Init(IDVRMarvikRoot* root, const std::wstring& serverName,
                           IDVRMarvikDevice* device, const CModuleTimings& timings) {
  if (!root || !device) ATL::AtlThrow(E_POINTER);
  if (!m_sampleEvent) ATL::AtlThrow(HRESULT_FROM_WIN32(GetLastError()));
  m_serverName = serverName;
  m_device = device;
  m_id = MakeCameraId(device);
  ATL::CComBSTR name;
  ATL::AtlCheck(device->GetName(&name));
  m_name = SdkText(name);
  m_root = root;
  m_timings = timings;
  ATL::AtlCheck(CoCreateInstance(CLSID_DVRMarvikSampleConverter, nullptr, CLSCTX_ALL,
                                 __uuidof(IDVRMarvikSampleConverter),
                                 reinterpret_cast<void**>(&m_converter)));
  for (ATL::CComPtr<IDVRMarvikMediaSample>& picture : m_ownPictures)
    ATL::AtlCheck(CoCreateInstance(CLSID_DVRMarvikMediaSample, nullptr, CLSCTX_ALL,
                                   __uuidof(IDVRMarvikMediaSample),
                                   reinterpret_cast<void**>(&picture)));
  m_latestPicture = m_ownPictures[0];
  m_sparePicture = m_ownPictures[1];
}

void CDVRMediaDevice::Start() {
  std::lock_guard<support::CSlimLock> lock(m_startLock);
  if (m_started) return;
  // A worker that stopped on its own has left its object here; its thread is
  // past its last use of the camera, so this wait is short.
  m_worker.Release();
  {
    // From here on samples are taken, but none that arrived before this start.
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_queue.clear();
    ResetEvent(m_sampleEvent);
    m_sampleCount = 0;
    m_firstSampleTime = 0;
    m_lastRequestTime = 0;
    m_acceptFrom = PerformanceCounterNow();
    m_accepting = true;
  }
  {
    std::lock_guard<support::CSlimLock> lock(m_pictureLock);
    m_startSequence = m_frameSequence;
  }
  m_needKey = true;
  HRESULT hr = m_device->StartLive();
  if (SUCCEEDED(hr)) {
    ++s_liveStarts;
    ATL::CComObject<CWorkerThread>* thread = nullptr;
    hr = ATL::CComObject<CWorkerThread>::CreateInstance(&thread);
    ATL::CComPtr<CWorkerThread> worker(thread);
    if (SUCCEEDED(hr)) {
      m_started = true;
      hr = worker->Start(this, &CDVRMediaDevice::WorkerThreadMain);
    }
    if (SUCCEEDED(hr)) {
      m_worker = worker;
      return;
    }
    m_started = false;
    m_device->StopLive();
    ++s_liveStops;
  }
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_accepting = false;
    m_queue.clear();
  }
  ATL::AtlThrow(hr);
}

void CDVRMediaDevice::OnSample(const CDVRMediaDeviceSample& sample) {
  {
    // Checked and queued under one lock: a stop that empties the queue in
    // between cannot leave this sample behind for the next start.
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (!m_accepting || sample.GetArrival() < m_acceptFrom) return;
    double now = UtcNowAsOleDate();
    if (m_sampleCount == 0) m_firstSampleTime = now;
    m_lastSampleTime = now;
    ++m_sampleCount;
    QueueLocked(sample);
  }
  SetEvent(m_sampleEvent);
}

void CDVRMediaDevice::QueueSample(const CDVRMediaDeviceSample& sample) {
  std::lock_guard<std::mutex> lock(m_queueLock);
  QueueLocked(sample);
}

void CDVRMediaDevice::QueueLocked(const CDVRMediaDeviceSample& sample) {
  // Only a video key frame drops the backlog: dropping on a raw picture or an
  // audio sample would throw away the key frame that later samples decode on.
  if (m_queue.size() >= kBacklogLimit && sample.IsVideoKeyFrame()) m_queue.clear();
  m_queue.push_front(sample);
  if (sample.IsVideo() && sample.GetArrival() > m_newestVideoArrival)
    m_newestVideoArrival = sample.GetArrival();
}

size_t CDVRMediaDevice::GetQueueLength() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return m_queue.size();
}

std::list<CDVRMediaDeviceSample> CDVRMediaDevice::TakeQueue() {
  std::list<CDVRMediaDeviceSample> samples;
  std::lock_guard<std::mutex> lock(m_queueLock);
  samples.swap(m_queue);
  return samples;
}

DWORD CDVRMediaDevice::WorkerThreadMain(CWorkerThread*, HANDLE* startedEvent, HANDLE* stopEvent) {
  SetEvent(*startedEvent);
  HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  bool idle = false;
  try {
    HANDLE events[2] = {*stopEvent, m_sampleEvent};
    for (;;) {
      DWORD wait = WaitForMultipleObjects(2, events, FALSE, m_timings.WorkerPollMs);
      if (wait == WAIT_OBJECT_0) break;
      if (wait != WAIT_OBJECT_0 + 1) continue;
      // Reset before the queue is taken: a sample queued after this wakes the
      // worker again, so none waits for a later sample.
      ResetEvent(m_sampleEvent);
      std::lock_guard<std::mutex> lock(m_processingLock);
      if (!ProcessQueue()) {
        idle = true;
        break;
      }
    }
  } catch (...) {
    // An SDK failure ends the worker; the camera stops below.
  }
  Stop();
  if (idle) RestartForWaiters();
  if (SUCCEEDED(hrCom)) CoUninitialize();
  return 0;
}

bool CDVRMediaDevice::ProcessQueue() {
  double now = UtcNowAsOleDate();
  if (m_sampleCount > 0 && now - m_lastSampleTime > m_timings.QuietSeconds / kSecondsPerDay)
    return false;
  double lastRequest = m_lastRequestTime;
  if (lastRequest != 0 && now - lastRequest > m_timings.IdleSeconds / kSecondsPerDay) return false;

  std::list<CDVRMediaDeviceSample> samples = TakeQueue();
  ATL::CComPtr<IDVRMarvikMediaSample> newest;
  LONGLONG newestArrival = 0;
  // Oldest first: a predicted frame decodes on the ones before it.
  for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
    const CDVRMediaDeviceSample& sample = *it;
    if (!sample.IsVideo() || !sample.GetSample()) continue;
    if (sample.IsRawPicture()) {
      // The SDK's own sample becomes the latest picture; it is never a
      // conversion target, since a sample handed out by an event must not be
      // refilled.
      newest = sample.GetSample();
      newestArrival = sample.GetArrival();
      continue;
    }
    if (m_needKey && !sample.IsKey()) continue;
    m_needKey = false;
    // The spare picture is never the latest one, so a running encoding is not
    // disturbed while it is refilled.
    ATL::AtlCheck(m_converter->Convert(kRawPictureFormat, sample.GetSample(), m_sparePicture));
    LONG format = 0;
    ATL::AtlCheck(m_sparePicture->GetFormat(&format));
    if (format != kRawPictureFormat) ATL::AtlThrow(E_MK_NOT_RAW_PICTURE);
    newest = m_sparePicture;
    newestArrival = sample.GetArrival();
  }
  if (!newest) return true;
  StoreLatestPicture(newest, newestArrival);
  if (newest == m_sparePicture)
    m_sparePicture = newest == m_ownPictures[0] ? m_ownPictures[1] : m_ownPictures[0];
  return true;
}

void CDVRMediaDevice::StoreLatestPicture(IDVRMarvikMediaSample* picture, LONGLONG arrival) {
  {
    std::lock_guard<support::CSlimLock> lock(m_pictureLock);
    m_latestPicture = picture;
    m_latestArrival = arrival;
    ++m_frameSequence;
  }
  m_frameReady.notify_all();
  DeliverToWaiters(arrival);
}

void CDVRMediaDevice::AddWaiter(const FrameWaiterPtr& waiter, LONGLONG since) {
  {
    std::lock_guard<support::CSlimLock> lock(m_waiterLock);
    // A fresh picture stored before the waiter came serves it now; one stored
    // later finds it in the list (the picture is stored before the list is taken).
    if (!IsFreshSince(since)) {
      m_waiters.emplace_back(waiter, since);
      if (m_waiters.size() >= m_waiterPruneAt) {
        // Viewers that went while their camera was silent leave their waiters done here.
        m_waiters.erase(std::remove_if(m_waiters.begin(), m_waiters.end(),
                                       [](const CWaiterEntry& w) { return w.first->IsDone(); }),
                        m_waiters.end());
        m_waiterPruneAt = std::max<size_t>(16, 2 * m_waiters.size());
      }
      return;
    }
    // Many viewers come late in a busy round: they share one hand-over, not one each.
    m_lateWaiters.push_back(waiter);
    // A job posted to a server that stopped since will never run.
    const std::shared_ptr<CFrameWaiters> pending = m_lateHandOver.lock();
    if (pending && !pending->IsClosed()) return;
    m_lateHandOver = waiter->Owner().shared_from_this();
  }
  // The request that adds the waiter holds the camera: the reference is there to take.
  CCameraReference self = CCameraReference::TryTo(this);
  const bool posted = self && waiter->Owner().Post([this, self = std::move(self)] {
    // Those who come late while it runs are served by this job too.
    for (;;) {
      std::vector<FrameWaiterPtr> late;
      {
        std::lock_guard<support::CSlimLock> lock(m_waiterLock);
        if (m_lateWaiters.empty()) {
          m_lateHandOver.reset();
          return;
        }
        late.swap(m_lateWaiters);
      }
      // The latest picture is at least as new as the one each of them found.
      for (auto& group : GroupWaiters(late)) EncodeAndComplete(group.first.second, group.second);
    }
  });
  if (!posted) {
    // The server is stopping: its waiters are dropped with it.
    std::lock_guard<support::CSlimLock> lock(m_waiterLock);
    m_lateWaiters.clear();
    m_lateHandOver.reset();
  }
}

LONGLONG CDVRMediaDevice::SinceShown(PictureStamp shown) const {
  return std::max<LONGLONG>(shown + 1, m_newestVideoArrival);
}

bool CDVRMediaDevice::IsFreshSince(LONGLONG since) {
  std::lock_guard<support::CSlimLock> lock(m_pictureLock);
  return m_frameSequence != m_startSequence && m_latestArrival >= since;
}

void CDVRMediaDevice::RestartForWaiters() {
  std::shared_ptr<CFrameWaiters> owner;
  {
    std::lock_guard<support::CSlimLock> lock(m_waiterLock);
    for (const CWaiterEntry& entry : m_waiters)
      if (!entry.first->IsDone()) {
        owner = entry.first->Owner().shared_from_this();
        break;
      }
  }
  if (!owner) return;
  // A request came just as the idle rules stopped the camera: start it again from
  // the waiter's side (a worker cannot start its own successor).
  CCameraReference self = CCameraReference::TryTo(this);
  if (!self) return;
  owner->Post([this, self = std::move(self)] {
    try {
      if (!IsStarted()) Start();
    } catch (...) {
      // The waiters' wait runs out as it would for a camera that cannot start.
    }
  });
}

size_t CDVRMediaDevice::GetWaiterCount() {
  std::lock_guard<support::CSlimLock> lock(m_waiterLock);
  return m_waiters.size();
}

void CDVRMediaDevice::DeliverToWaiters(LONGLONG arrival) {
  std::vector<FrameWaiterPtr> due;
  {
    std::lock_guard<support::CSlimLock> lock(m_waiterLock);
    if (m_waiters.empty()) return;
    // Only a picture of a sample that arrived after a request began serves it.
    std::vector<CWaiterEntry> later;
    for (CWaiterEntry& entry : m_waiters) {
      if (entry.second <= arrival) {
        due.push_back(std::move(entry.first));
      } else {
        later.push_back(std::move(entry));
      }
    }
    m_waiters.swap(later);
    m_waiterPruneAt = std::max<size_t>(16, 2 * m_waiters.size());
  }
  if (!due.empty()) HandOver(due);
}

CDVRMediaDevice::CWaiterGroups CDVRMediaDevice::GroupWaiters(
    const std::vector<FrameWaiterPtr>& waiters) {
  CWaiterGroups groups;
  for (const FrameWaiterPtr& waiter : waiters)
    groups[{&waiter->Owner(), waiter->Resolution()}].push_back(waiter);
  return groups;
}

void CDVRMediaDevice::HandOver(const std::vector<FrameWaiterPtr>& waiters) {
  // One job per server and size: it encodes once and completes every waiter of
  // the group, on the server's own threads, so the worker goes on to the next sample.
  for (auto& group : GroupWaiters(waiters)) {
    // A camera whose last reference has gone completes its waiters as it goes.
    CCameraReference self = CCameraReference::TryTo(this);
    if (!self) {
      group.first.first->Complete(group.second, false, JpegPtr(), 0);
      continue;
    }
    const videocodec::EResolutionT resolution = group.first.second;
    std::vector<FrameWaiterPtr> batch = std::move(group.second);
    group.first.first->Post([this, self = std::move(self), resolution, batch] {
      EncodeAndComplete(resolution, batch);
    });
  }
}

void CDVRMediaDevice::EncodeAndComplete(videocodec::EResolutionT resolution,
                                        const std::vector<FrameWaiterPtr>& waiters) {
  auto jpeg = std::make_shared<std::vector<unsigned char>>();
  bool fetched = false;
  LONGLONG arrival = 0;
  try {
    int width = 0, height = 0;
    fetched = EncodeLatestFrame(resolution, width, height, *jpeg, &arrival);
  } catch (...) {
  }
  waiters.front()->Owner().Complete(waiters, fetched, jpeg, fetched ? arrival : 0);
}

void CDVRMediaDevice::Stop() {
  std::lock_guard<support::CSlimLock> lock(m_startLock);
  if (!m_started) return;
  {
    std::lock_guard<std::mutex> queueLock(m_queueLock);
    m_accepting = false;
    m_queue.clear();
  }
  {
    std::lock_guard<support::CSlimLock> pictureLock(m_pictureLock);
    m_encoders.clear();
  }
  // A failure here must not end the process; the camera counts as stopped.
  m_device->StopLive();
  ++s_liveStops;
  m_sampleCount = 0;
  m_firstSampleTime = 0;
  m_lastRequestTime = 0;
  m_started = false;
}

uint64_t CDVRMediaDevice::GetFrameSequence() {
  std::lock_guard<support::CSlimLock> lock(m_pictureLock);
  return m_frameSequence;
}

bool CDVRMediaDevice::WaitForFrame(LONGLONG since, DWORD timeoutMs) {
  std::unique_lock<support::CSlimLock> lock(m_pictureLock);
  return m_frameReady.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return m_frameSequence != m_startSequence && m_latestArrival >= since;
  });
}

uint64_t CDVRMediaDevice::GetEncodeCount() {
  std::lock_guard<support::CSlimLock> lock(m_pictureLock);
  return m_encodeCount;
}

bool CDVRMediaDevice::EncodeLatestFrame(videocodec::EResolutionT resolution, int& width,
                                        int& height, std::vector<unsigned char>& body,
                                        LONGLONG* arrival) {
  std::lock_guard<support::CSlimLock> lock(m_pictureLock);
  // The picture kept across a stop is not served after the next start.
  if (m_firstSampleTime == 0 || m_frameSequence == m_startSequence) return false;
  m_lastRequestTime = UtcNowAsOleDate();

  BYTE* data = nullptr;
  LONG size = 0;
  ATL::AtlCheck(m_latestPicture->GetData(&data, &size));
  if (size <= 0 || !data) return false;
  ATL::CComPtr<IDVRMarvikRawPicture> raw;
  if (FAILED(m_latestPicture->QueryInterface(__uuidof(IDVRMarvikRawPicture),
                                             reinterpret_cast<void**>(&raw))) ||
      !raw)
    return false;
  LONG w = 0, h = 0;
  ATL::AtlCheck(raw->GetWidth(&w));
  ATL::AtlCheck(raw->GetHeight(&h));
  width = w;
  height = h;
  // A picture shorter than its size needs is not read past its end.
  if (w <= 0 || h <= 0 || static_cast<size_t>(size) < RawPictureBytes(w, h)) return false;

  CEncoderSlot& slot = m_encoders[resolution];
  if (slot.HasJpeg && slot.JpegSequence == m_frameSequence && slot.SourceWidth == w &&
      slot.SourceHeight == h) {
    const std::vector<unsigned char>& jpeg = slot.Encoder->GetOutput();
    body.insert(body.end(), jpeg.begin(), jpeg.end());
    if (arrival) *arrival = m_latestArrival;
    return true;
  }
  if (!slot.Encoder || slot.SourceWidth != w || slot.SourceHeight != h) {
    // A new source size (the camera changed its resolution) needs a new encoder.
    std::pair<int, int> target = videocodec::GetResolutionSize(resolution);
    slot.Encoder.reset(new videocodec::CFfmpegVideoEncoder);
    slot.HasJpeg = false;
    slot.SourceWidth = w;
    slot.SourceHeight = h;
    slot.Encoder->Init(w, h, target.first, target.second);
  }
  if (!slot.Encoder->IsInitialized()) ATL::AtlThrow(E_MK_ENCODER);
  // A failed encoding leaves no JPEG to share; the next request tries again.
  slot.HasJpeg = false;
  ++m_encodeCount;
  // Encoded straight from the SDK's buffer: the lock keeps the worker from
  // exchanging this picture meanwhile.
  if (slot.Encoder->Encode(data, RawPictureBytes(w, h))) {
    slot.HasJpeg = true;
    slot.JpegSequence = m_frameSequence;
    const std::vector<unsigned char>& jpeg = slot.Encoder->GetOutput();
    body.insert(body.end(), jpeg.begin(), jpeg.end());
  }
  if (arrival) *arrival = m_latestArrival;
  return true;
}

}  // namespace mod_marvik
