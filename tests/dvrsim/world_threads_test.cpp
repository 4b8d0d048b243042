// The simulated server's own threads, started from a thread of the program.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "dvrsim/world.h"
#include "support/handle_table.h"

namespace dvrsim {
namespace {

// Handles of this process that name the thread; -1 when the table cannot be read.
int HandlesOfThread(DWORD threadId) {
  std::vector<support::CHandleEntry> entries;
  if (!support::ReadHandleTable(GetCurrentProcessId(), entries)) return -1;
  int found = 0;
  // GetThreadId fails on a handle that is no thread.
  for (const support::CHandleEntry& entry : entries)
    if (GetThreadId(reinterpret_cast<HANDLE>(entry.HandleValue)) == threadId) ++found;
  return found;
}

struct WorkerRun {
  std::shared_ptr<World> world;
  std::atomic<int> done{0};
  int handlesBefore = 0, handlesAfter = 0;
};

DWORD WINAPI StartWorkers(void* parameter) {
  auto* r = static_cast<WorkerRun*>(parameter);
  r->handlesBefore = HandlesOfThread(GetCurrentThreadId());
  for (int i = 0; i < 5; ++i) {
    const int target = i + 1;
    r->world->StartThread([r] { ++r->done; });
    for (int wait = 0; r->done < target && wait < 10000; ++wait) Sleep(1);
    Sleep(20);  // the worker gets to its end, so the next start finds it finished
  }
  r->handlesAfter = HandlesOfThread(GetCurrentThreadId());
  return 0;
}

// A thread the program made (not the thread library) starts one worker after
// another, each joining the ones at their end: it keeps no handle to itself.
TEST(DvrsimWorld, AProgramThreadThatStartsWorkersKeepsNoHandleOfItsOwn) {
  auto world = std::make_shared<World>(Scenario{});
  WorkerRun run;
  run.world = world;
  HANDLE thread = CreateThread(nullptr, 0, StartWorkers, &run, 0, nullptr);
  ASSERT_NE(nullptr, thread);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 60000));
  CloseHandle(thread);
  world->Shutdown();
  EXPECT_EQ(5, run.done.load());
  ASSERT_GE(run.handlesBefore, 1) << "the system handle table could not be read";
  EXPECT_EQ(run.handlesBefore, run.handlesAfter);
}

}  // namespace
}  // namespace dvrsim
