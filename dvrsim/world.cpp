/*
 * World keeps all of its state behind one mutex and runs two kinds of thread. A single dispatcher,
 * started by the first Post, runs tasks_ in due order with the lock released. Each StartThread
 * creates a worker that runs one body with COM initialized. Shutdown sets stopping_, after which
 * Post, StartThread and AddServer do nothing. It then shuts the servers down, clears the event
 * sinks and joins every thread except the calling one. The journal, per-device sample logs,
 * counters and mute flags are read and written under the same mutex.
 */
#include "dvrsim/world.h"

#include "dvrsim/device.h"
#include "dvrsim/server.h"

namespace dvrsim {
namespace {
// In characters: some ten thousand calls, and per camera over a minute of a busy one.
constexpr size_t kJournalChars = 512 * 1024;
// This is the capacity of each device's sample log, allocated when that device's first sample
// arrives.
constexpr size_t kSampleLogChars = 128 * 1024;
}  // namespace

World::World(Scenario scenario) : scenario_(std::move(scenario)), journal_(kJournalChars) {}

World::~World() { Shutdown(); }

void World::Shutdown() {
  std::vector<Worker> workers;
  std::vector<ComPtr<CServer>> servers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Pending tasks are dropped and never run.
    tasks_.clear();
    workers.swap(workers_);
    // The lists are taken under the lock but used after it is released: the dispatcher loop needs
    // mutex_ to finish, so joining it under the lock would never return.
    servers.swap(servers_);
  }
  // This wakes a waiting dispatcher so that it sees stopping_ and leaves its loop.
  wake_.notify_all();
  for (const ComPtr<CServer>& s : servers) s->Shutdown();
  servers.clear();
  events_.Clear();
  auto join = [](std::thread& t, DWORD id) {
    if (!t.joinable()) return;
    // A thread cannot join itself, for example when Shutdown runs inside a dispatcher task, so
    // that thread is detached instead.
    if (id == GetCurrentThreadId())
      t.detach();
    else
      t.join();
  };
  for (Worker& w : workers) join(w.thread, w.state->id);
  std::thread dispatcher;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dispatcher.swap(dispatcher_);
  }
  join(dispatcher, dispatcherId_);
}

void World::Post(double delay, std::function<void()> task) {
  // A delay of zero or less makes the task due at once.
  auto due = Clock::now() +
             std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    // The multimap orders tasks by due time and keeps tasks with equal due times in the order they
    // were posted.
    tasks_.emplace(due, std::move(task));
    // The dispatcher keeps the world alive until Shutdown ends it.
    if (!dispatcher_.joinable())
      dispatcher_ = std::thread([self = shared_from_this()] { self->DispatcherMain(); });
  }
  wake_.notify_all();
}

void World::DispatcherMain() {
  // The id is recorded so that Shutdown can tell whether it is running on the dispatcher itself.
  dispatcherId_ = GetCurrentThreadId();
  ModuleLock lock_module;
  // COM is uninitialized at the end only if this call succeeded.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (tasks_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = tasks_.begin();
    if (first->first > Clock::now()) {
      // A task posted later with an earlier due time notifies wake_, and the loop then recomputes
      // the first task.
      wake_.wait_until(lock, first->first);
      continue;
    }
    std::function<void()> task = std::move(first->second);
    tasks_.erase(first);
    // The task runs unlocked so it can call Post, Journal and the other locking members.
    lock.unlock();
    try {
      task();
    } catch (...) {
      Journal(L"dispatcher: a task failed");
    }
    // Destroying the task releases the objects it captured while mutex_ is still free.
    task = nullptr;  // its references go before the lock is taken again
    lock.lock();
  }
  lock.unlock();
  if (SUCCEEDED(hr)) CoUninitialize();
}

void World::StartThread(std::function<void()> body) {
  auto state = std::make_shared<WorkerState>();
  // Threads at their end are joined by the new thread, one of ours: a join on the
  // caller's thread (the program's) would give that thread the thread library's
  // state, with a handle to itself, for the rest of its life.
  auto finished = std::make_shared<std::vector<Worker>>();
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  for (auto it = workers_.begin(); it != workers_.end();) {
    // The calling thread is excluded even if it is marked done, because the new thread must not
    // try to join the thread that created it.
    if (it->state->done && it->state->id != GetCurrentThreadId()) {
      finished->push_back(std::move(*it));
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  try {
    workers_.push_back({std::thread([body, state, finished] {
                          state->id = GetCurrentThreadId();
                          for (Worker& w : *finished) w.thread.join();  // already at their end
                          finished->clear();
                          ModuleLock lock_module;
                          HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                          try {
                            body();
                          } catch (...) {
                          }
                          if (SUCCEEDED(hr)) CoUninitialize();
                          // done is set only after CoUninitialize, so a later join waits for
                          // nothing but the thread's return.
                          state->done = true;
                        }),
                        state});
  } catch (...) {
    // If the thread cannot be created, the finished threads are joined here instead, and the
    // exception propagates.
    for (Worker& w : *finished) w.thread.join();
    throw;
  }
}

bool World::Stopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

void World::Journal(const std::wstring& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  journal_.Add(line);
}

std::wstring World::JournalText() {
  std::lock_guard<std::mutex> lock(mutex_);
  return journal_.Text();
}

void World::LogSample(const std::wstring& device, const std::wstring& what) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  wchar_t line[128];
  // %.100ls caps the text at 100 characters. A negative result from _snwprintf adds an empty line.
  const int length = _snwprintf(line, _countof(line), L"%lld %.100ls",
                                static_cast<long long>(now.QuadPart), what.c_str());
  std::lock_guard<std::mutex> lock(mutex_);
  auto log = sampleLogs_.find(device);
  if (log == sampleLogs_.end())
    log = sampleLogs_.emplace(device, TextRing(kSampleLogChars)).first;
  log->second.Add(line, length > 0 ? static_cast<size_t>(length) : 0);
}

std::wstring World::SampleLogText(const std::wstring& device) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto log = sampleLogs_.find(device);
  return log == sampleLogs_.end() ? std::wstring() : log->second.Text();
}

void World::Count(const std::wstring& device, LONG Counters::*field) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A device with no entry yet starts at zero.
  ++(counters_[device].*field);
}

Counters World::GetCounters(const std::wstring& device) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty device name sums all devices; a non-empty name with no entry gets an empty entry
  // inserted.
  if (!device.empty()) return counters_[device];
  Counters all;
  for (const auto& c : counters_) {
    all.startLive += c.second.startLive;
    all.stopLive += c.second.stopLive;
    all.delivered += c.second.delivered;
  }
  return all;
}

void World::SetMuted(const std::wstring& device, bool muted) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (muted)
    muted_.insert(device);
  else
    muted_.erase(device);
}

bool World::IsMuted(const std::wstring& device) {
  std::lock_guard<std::mutex> lock(mutex_);
  return muted_.count(device) != 0;
}

std::vector<ComPtr<CServer>> World::Servers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return servers_;
}

void World::AddServer(const ComPtr<CServer>& server) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stopping_) servers_.push_back(server);
}

ComPtr<CServer> World::FindServer(const std::wstring& name) {
  // The search runs over a copy, so mutex_ is not held during the comparisons. The first server
  // with that name wins.
  for (const ComPtr<CServer>& s : Servers())
    if (s->Name() == name) return s;
  return {};
}

void World::StartTimeline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The timeline is posted only once per world.
    if (timelineStarted_) return;
    timelineStarted_ = true;
  }
  // Pending timeline tasks hold only a weak reference, so they do not keep the World alive; if it
  // is gone, a task does nothing.
  std::weak_ptr<World> weak = shared_from_this();
  for (const TimelineEntry& e : scenario_.timeline) {
    // e.at counts seconds from this call.
    Post(e.at, [weak, e] {
      auto w = weak.lock();
      if (!w) return;
      switch (e.action) {
        case TimelineAction::Lose:
          // A target that names no server is ignored.
          if (auto s = w->FindServer(e.target)) s->Lose();
          return;
        case TimelineAction::Restore:
          if (auto s = w->FindServer(e.target)) s->Restore();
          return;
        case TimelineAction::Mute:
          w->SetMuted(e.target, true);
          return;
        case TimelineAction::Unmute:
          w->SetMuted(e.target, false);
          return;
      }
    });
  }
}

}  // namespace dvrsim
