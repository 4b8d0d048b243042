#pragma once
// One root's simulated world: the scenario, the servers added so far, the event sinks,
// the SDK's threads (one dispatcher for server events and the timeline, one pacer per
// live camera), the call journal and the counters.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "dvrsim/com_base.h"
#include "dvrsim/event_source.h"
#include "dvrsim/scenario.h"
#include "dvrsim/text_ring.h"

namespace dvrsim {

class CServer;

struct Counters {
  LONG startLive = 0, stopLive = 0, delivered = 0;
};

class World : public std::enable_shared_from_this<World> {
 public:
  typedef std::chrono::steady_clock Clock;

  explicit World(Scenario scenario);
  ~World();
  // Stops every SDK thread and joins it (the calling thread excepted).
  void Shutdown();

  const Scenario& GetScenario() const { return scenario_; }
  EventSource& Events() { return events_; }

  // Runs task on the dispatcher thread after delay seconds (tasks run in time order).
  void Post(double delay, std::function<void()> task);
  // Runs body on a new SDK thread, joined at shutdown.
  void StartThread(std::function<void()> body);
  bool Stopping();

  void Journal(const std::wstring& line);
  std::wstring JournalText();
  // A camera's sample log: what was delivered or done, stamped with the
  // performance counter at that moment (a sample: just before its event fires).
  void LogSample(const std::wstring& device, const std::wstring& what);
  std::wstring SampleLogText(const std::wstring& device);
  void Count(const std::wstring& device, LONG Counters::*field);
  Counters GetCounters(const std::wstring& device);

  void SetMuted(const std::wstring& device, bool muted);
  bool IsMuted(const std::wstring& device);

  std::vector<ComPtr<CServer>> Servers();
  void AddServer(const ComPtr<CServer>& server);
  ComPtr<CServer> FindServer(const std::wstring& name);
  // The timeline's clock starts at the first successful Connect.
  void StartTimeline();

 private:
  void DispatcherMain();

  const Scenario scenario_;
  EventSource events_;

  std::mutex mutex_;  // guards all below; never held while an event is fired
  std::condition_variable wake_;
  bool stopping_ = false;
  bool timelineStarted_ = false;
  std::multimap<Clock::time_point, std::function<void()>> tasks_;
  std::vector<ComPtr<CServer>> servers_;
  TextRing journal_;
  std::map<std::wstring, TextRing> sampleLogs_;
  std::map<std::wstring, Counters> counters_;
  std::set<std::wstring> muted_;
  // Threads are told apart by their system ids: asking the thread library for the
  // calling thread's id gives a thread it did not start (the program's) state of
  // its own for as long as that thread lives.
  struct WorkerState {
    std::atomic<DWORD> id{0};
    std::atomic<bool> done{false};
  };
  struct Worker {
    std::thread thread;
    std::shared_ptr<WorkerState> state;
  };
  std::vector<Worker> workers_;
  std::thread dispatcher_;
  std::atomic<DWORD> dispatcherId_{0};
};

}  // namespace dvrsim
