#pragma once
// One enabled camera of a connected DVR server. It does nothing until a picture
// is asked for; then it starts the live video and a worker that keeps the latest
// raw picture, and stops both again when pictures are no longer asked for.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "atl/bstr.h"
#include "atl/com_ptr.h"
#include "atl/hresult.h"
#include "atl/variant.h"
#include "atl/com_object.h"
#include "dvrsim/dvrmarvik.h"
#include "mod_marvik/frame_waiter_types.h"
#include "mod_marvik/media_device_sample.h"
#include "mod_marvik/timings.h"
#include "support/slim_lock.h"
#include "support/thread.h"
#include "videocodec/ffmpeg_video_encoder.h"
#include "videocodec/resolution.h"

namespace mod_marvik {

class CDVRMediaDevice : public ATL::CComObjectRootEx<ATL::CComMultiThreadModelNoCS>,
                        public IUnknown {
 public:
  typedef ATL::CThreadT<CDVRMediaDevice> CWorkerThread;

  BEGIN_COM_MAP(CDVRMediaDevice)
  COM_INTERFACE_ENTRY(IUnknown)
  END_COM_MAP()

  CDVRMediaDevice();
  // Stops the worker and waits for its end before anything it uses goes.
  virtual ~CDVRMediaDevice();

  // Raises on failure; the controller then drops the camera.
  void Init(IDVRMarvikRoot* root, const std::wstring& serverName, IDVRMarvikDevice* device,
            const CModuleTimings& timings);

  std::wstring GetServerName() const { return m_serverName; }
  const std::wstring& GetId() const { return m_id; }
  std::wstring GetName() const { return m_name; }
  ATL::CComPtr<IDVRMarvikDevice> GetDevice() const { return m_device; }

  bool IsStarted() const { return m_started; }
  // Starts the live video and the worker unless they run; raises on failure. Safe
  // against concurrent callers and against a worker that is stopping.
  void Start();
  // Dispatch thread: queues a sample of this camera that arrived since the last
  // start and while the camera runs; any other sample is dropped.
  void OnSample(const CDVRMediaDeviceSample& sample);
  // The backlog rule: 8 or more waiting and a video key frame drops the waiting
  // ones, so decoding goes on from that key frame.
  void QueueSample(const CDVRMediaDeviceSample& sample);
  size_t GetQueueLength();

  // Number of pictures stored so far.
  uint64_t GetFrameSequence();
  // May block up to timeoutMs; true once the latest picture comes from a sample
  // that arrived at or after since (performance-counter ticks) and after the
  // last start.
  bool WaitForFrame(LONGLONG since, DWORD timeoutMs);
  // Appends the latest picture as JPEG to body; width and height are the source's.
  // False when no picture arrived since the start. Raises 13 when the encoder
  // cannot be set up.
  // *arrival, when asked for, receives the encoded sample's delivery time.
  // Requests for a picture and size already encoded get the same JPEG bytes
  // without encoding again, so N viewers of one size cost one encoding.
  bool EncodeLatestFrame(videocodec::EResolutionT resolution, int& width, int& height,
                         std::vector<unsigned char>& body, LONGLONG* arrival = nullptr);

  // Any thread: the waiter completes with the next picture, encoded at its size
  // once for all waiters of that size, on its own I/O threads.
  // Only a picture of a sample that arrived at or after since (performance-counter
  // ticks, taken when the request began) serves it, as for WaitForFrame.
  void AddWaiter(const FrameWaiterPtr& waiter, LONGLONG since);
  // The since of a stream's wait for the picture after the one it showed: that
  // picture's successor, but none older than the newest video sample delivered.
  // A viewer served late in a round thus still gets the picture stored meanwhile.
  LONGLONG SinceShown(PictureStamp shown) const;
  // Waiters held for the next picture, pending or already done (leak checks).
  size_t GetWaiterCount();

  // JPEG encodings done by this camera so far (requests served from the last
  // encoding of their size not counted).
  uint64_t GetEncodeCount();

  // Live camera objects, and live videos started and stopped, in the process;
  // for leak checks.
  static LONG GetInstanceCount() { return s_instances; }
  static LONG GetLiveStartCount() { return s_liveStarts; }
  static LONG GetLiveStopCount() { return s_liveStops; }

  DWORD WorkerThreadMain(CWorkerThread* thread, HANDLE* startedEvent, HANDLE* stopEvent);

 private:
  // Reference counting for CCameraReference, which hands the last reference of
  // a camera to the pool rather than destroy it where it would wait for its worker.
  friend class CCameraReference;
  // Adds a reference unless the last one has gone (the camera is being destroyed).
  bool TryAddRef();
  // Drops a reference unless it is the last one; false, and nothing dropped, then.
  bool ReleaseUnlessLast();

  struct CEncoderSlot {
    int SourceWidth = 0;
    int SourceHeight = 0;
    std::unique_ptr<videocodec::CFfmpegVideoEncoder> Encoder;
    // The encoder's output holds the JPEG of this picture (frame sequence) while
    // HasJpeg; it is the only copy kept, and goes with the encoder.
    bool HasJpeg = false;
    uint64_t JpegSequence = 0;
  };

  // One wake-up of the worker: every queued sample in order, then the newest
  // picture among them becomes the latest. False when an idle rule stops it.
  bool ProcessQueue();
  // The waiting samples, newest first; the queue is left empty.
  std::list<CDVRMediaDeviceSample> TakeQueue();
  void QueueLocked(const CDVRMediaDeviceSample& sample);
  void StoreLatestPicture(IDVRMarvikMediaSample* picture, LONGLONG arrival);
  // Run by the worker on its way out.
  void Stop();
  // Worker, after a new picture: hands the waiters over, one encoding per size.
  void DeliverToWaiters(LONGLONG arrival);
  typedef std::map<std::pair<CFrameWaiters*, videocodec::EResolutionT>, std::vector<FrameWaiterPtr>>
      CWaiterGroups;
  static CWaiterGroups GroupWaiters(const std::vector<FrameWaiterPtr>& waiters);
  // Encodes once per server and size and completes the waiters there.
  void HandOver(const std::vector<FrameWaiterPtr>& waiters);
  // On a server thread: one encoding (or the shared one) for waiters of one server and size.
  void EncodeAndComplete(videocodec::EResolutionT resolution,
                         const std::vector<FrameWaiterPtr>& waiters);
  bool IsFreshSince(LONGLONG since);
  // Worker, stopped by the idle rules: starts the camera again for waiters that came meanwhile.
  void RestartForWaiters();

  ATL::CComPtr<IDVRMarvikRoot> m_root;
  ATL::CComPtr<IDVRMarvikDevice> m_device;
  std::wstring m_serverName;
  std::wstring m_id;
  std::wstring m_name;
  CModuleTimings m_timings;

  std::atomic<bool> m_started{false};
  std::atomic<unsigned> m_sampleCount{0};
  std::atomic<double> m_firstSampleTime{0};
  std::atomic<double> m_lastSampleTime{0};
  std::atomic<double> m_lastRequestTime{0};

  std::mutex m_queueLock;
  std::list<CDVRMediaDeviceSample> m_queue;  // newest at the front
  // Guarded by the queue lock: samples are taken only while started, and only
  // those that arrived after the start, so none from before a stop is served.
  bool m_accepting = false;
  LONGLONG m_acceptFrom = 0;
  // Written under the queue lock, read without it.
  std::atomic<LONGLONG> m_newestVideoArrival{0};
  // Worker only: compressed samples wait for a key frame after each start, so
  // nothing is decoded against a picture from before the stop.
  bool m_needKey = true;

  // Guards the worker field, starting and the worker's stop. Only Start and the
  // destructor release a worker object, so whoever drops the camera always
  // waits for a running worker.
  support::CSlimLock m_startLock;
  ATL::CComPtr<CWorkerThread> m_worker;
  HANDLE m_sampleEvent = nullptr;

  std::mutex m_processingLock;

  support::CSlimLock m_pictureLock;
  std::condition_variable_any m_frameReady;
  uint64_t m_frameSequence = 0;
  uint64_t m_startSequence = 0;  // the frame sequence at the last start
  uint64_t m_encodeCount = 0;
  std::map<videocodec::EResolutionT, CEncoderSlot> m_encoders;
  ATL::CComPtr<IDVRMarvikSampleConverter> m_converter;
  ATL::CComPtr<IDVRMarvikMediaSample> m_ownPictures[2];  // the two conversion targets
  ATL::CComPtr<IDVRMarvikMediaSample> m_sparePicture;    // worker only
  ATL::CComPtr<IDVRMarvikMediaSample> m_latestPicture;
  LONGLONG m_latestArrival = 0;

  support::CSlimLock m_waiterLock;
  typedef std::pair<FrameWaiterPtr, LONGLONG> CWaiterEntry;  // with its request's start
  std::vector<CWaiterEntry> m_waiters;
  // Done waiters (gone viewers) are dropped from the list when it reaches this size.
  size_t m_waiterPruneAt = 16;
  // Waiters that found their picture already stored, and the server whose job
  // serves them while one is posted and not done.
  std::vector<FrameWaiterPtr> m_lateWaiters;
  std::weak_ptr<CFrameWaiters> m_lateHandOver;

  static std::atomic<LONG> s_instances;
  static std::atomic<LONG> s_liveStarts;
  static std::atomic<LONG> s_liveStops;
};

typedef ATL::CComObject<CDVRMediaDevice> CDVRMediaDeviceObject;
typedef ATL::CComPtr<CDVRMediaDeviceObject> CDVRMediaDevicePtr;

}  // namespace mod_marvik
