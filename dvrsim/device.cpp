/*
 * Implements a camera that answers its id, name and flags from the scenario and plays its encoded
 * clip as live samples. StartLive creates a Stream with a stop event and starts a pacer thread
 * through the World; StopLive sets that event, and the pacer ends at its next wait. Every sample,
 * paced or injected, goes through Deliver, which counts it, logs it and fires it to the event
 * sinks. The mutex guards only stream_; the pacer holds its own pointer to the Stream.
 */
#include "dvrsim/device.h"

#include "dvrsim/clip.h"
#include "dvrsim/sample.h"
#include "dvrsim/server.h"

namespace dvrsim {
namespace {
// 20 ms of 16-bit mono PCM at 16 kHz.
constexpr size_t kAudioBytes = 640;
}  // namespace

ComPtr<CDevice> CDevice::Create(std::shared_ptr<World> world, CServer* server,
                                const CameraDef* def) {
  // Adopt takes over the single reference the constructor starts with.
  return ComPtr<CDevice>::Adopt(new CDevice(std::move(world), server, def));
}

CDevice::CDevice(std::shared_ptr<World> world, CServer* server, const CameraDef* def)
    : world_(std::move(world)), server_(server), def_(def) {}

STDMETHODIMP CDevice::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid != IID_IUnknown && iid != IID_IDVRMarvikDevice) return *out = nullptr, E_NOINTERFACE;
  *out = static_cast<IDVRMarvikDevice*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP CDevice::GetId(BSTR* id) {
  return Guard([&] { return ReturnText(def_->id, id); });
}

STDMETHODIMP CDevice::GetName(BSTR* name) {
  return Guard([&] { return ReturnText(def_->name, name); });
}

STDMETHODIMP CDevice::GetServer(IDVRMarvikServer** server) {
  if (!server) return E_POINTER;
  *server = static_cast<IDVRMarvikServer*>(server_.Get());
  (*server)->AddRef();
  return S_OK;
}

STDMETHODIMP CDevice::IsEnabled(VARIANT_BOOL* enabled) {
  if (!enabled) return E_POINTER;
  *enabled = def_->enabled ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CDevice::IsRecording(VARIANT_BOOL* recording) {
  if (!recording) return E_POINTER;
  *recording = def_->recording ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CDevice::StartLive() {
  return Guard([&]() -> HRESULT {
    // The call is counted and journaled before the checks, so refused calls are recorded too.
    world_->Count(def_->id, &Counters::startLive);
    world_->Journal(L"StartLive " + def_->id);
    world_->LogSample(def_->id, L"start");
    // A device handed out by an older connection cannot go live.
    if (!server_->IsCurrent(this)) return DVRMARVIK_E_NOT_CONNECTED;
    if (!def_->enabled) return DVRMARVIK_E_NO_DEVICE;
    std::shared_ptr<Stream> stream;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A second StartLive while live leaves the running pacer alone and succeeds.
      if (stream_) return S_OK;  // already live
      stream = std::make_shared<Stream>();
      // If the event could not be created, stream_ stays null and the Win32 error is returned.
      if (!stream->stop) return HRESULT_FROM_WIN32(GetLastError());
      stream_ = stream;
    }
    // The thread holds a reference to the device, so the device lives until its pacer ends.
    ComPtr<CDevice> self(this);
    world_->StartThread([self, stream] { self->Pace(stream); });
    return S_OK;
  });
}

STDMETHODIMP CDevice::StopLive() {
  return Guard([&] {
    world_->Count(def_->id, &Counters::stopLive);
    world_->Journal(L"StopLive " + def_->id);
    world_->LogSample(def_->id, L"stop");
    StopStream();
    return S_OK;
  });
}

void CDevice::StopStream() {
  std::shared_ptr<Stream> stream;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The stream is taken under the lock and the event is set outside it. The old pacer's own
    // pointer keeps its event open after stream_ is cleared.
    stream.swap(stream_);
  }
  if (!stream) return;
  SetEvent(stream->stop);
}

void CDevice::Deliver(IUnknown* sample, const std::wstring& what) {
  world_->Count(def_->id, &Counters::delivered);
  world_->LogSample(def_->id, what);
  world_->Events().FireMediaSample(static_cast<IDVRMarvikDevice*>(this), sample);
}

void CDevice::Inject(const ComPtr<IUnknown>& sample) {
  ComPtr<CDevice> self(this);
  // Delivery runs later on a World thread. The captured ComPtr copies keep the device and the
  // sample referenced until then.
  world_->Post(0, [self, sample] { self->Deliver(sample.Get(), L"injected"); });
}

// The pacer: one thread per live stream, samples at the camera's frame rate from the
// start of the clip (a key frame), catching up at most one second of delay.
void CDevice::Pace(const std::shared_ptr<Stream> stream) {
  std::shared_ptr<const Clip> clip;
  try {
    // The clip can take a while to encode on first use. It is fetched here, on the pacer thread,
    // so StartLive returns at once.
    clip = GetClip(*def_);
  } catch (const std::exception&) {
    world_->Journal(L"StartLive " + def_->id + L": the samples could not be made");
    return;
  }
  const LONG format = def_->codec == Codec::Mjpeg ? DVRMARVIK_FORMAT_MJPEG : DVRMARVIK_FORMAT_MPEG4;
  // For example, 25 fps gives a period of 40 ms.
  const auto period = std::chrono::duration_cast<World::Clock::duration>(
      std::chrono::duration<double>(1.0 / def_->fps));
  auto audio = std::make_shared<const std::vector<uint8_t>>(kAudioBytes, 0);
  auto send = [this](const ComPtr<CSample>& s, const std::wstring& what) {
    Deliver(static_cast<IDVRMarvikMediaSample*>(s.Get()), what);
  };
  auto next = World::Clock::now();
  for (uint64_t n = 0;; ++n, next += period) {
    // Rounding up means the wait never ends before next; a schedule already behind waits 0 ms. Any
    // wait result other than a timeout, whether the event was set or the wait failed, ends the
    // pacer.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - World::Clock::now());
    if (WaitForSingleObject(
            stream->stop, wait.count() > 0 ? static_cast<DWORD>(wait.count()) : 0) != WAIT_TIMEOUT)
      return;
    // When more than a second behind, the schedule restarts from now instead of sending a burst.
    // Within a second, zero waits let it catch up.
    if (World::Clock::now() - next > std::chrono::seconds(1)) next = World::Clock::now();
    // A muted camera still advances n, so its clip position keeps moving with time.
    if (world_->IsMuted(def_->id)) continue;

    // With 3 frames, n=4 plays frame 1; every wrap returns to frame 0, the key frame.
    const size_t frame = n % clip->frames.size();
    const EncodedFrame& f = clip->frames[frame];
    send(CSample::Wrap(MEDIATYPE_Video, format, f.key ? DVRMARVIK_SAMPLE_KEY : 0, clip->width,
                       clip->height, f.data),
         L"video " + std::to_wstring(frame) + (f.key ? L" key" : L" delta"));
    // With rawEvery 5, a raw picture follows the video samples for n=4, 9, 14 and so on; 0 turns
    // it off. audioEvery works the same way.
    if (def_->rawEvery && (n + 1) % def_->rawEvery == 0)
      send(CSample::Wrap(MEDIATYPE_Video, DVRMARVIK_FORMAT_RAW_YV12, DVRMARVIK_SAMPLE_KEY,
                         clip->width, clip->height, clip->raw),
           L"raw 0 key");
    if (def_->audioEvery && (n + 1) % def_->audioEvery == 0)
      send(CSample::Wrap(MEDIATYPE_Audio, DVRMARVIK_FORMAT_PCM, DVRMARVIK_SAMPLE_KEY, 0, 0, audio),
           L"audio");
  }
}

}  // namespace dvrsim
