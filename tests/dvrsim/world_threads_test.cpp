// The simulated server's own threads, started from a thread of the program.
#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "dvrsim/world.h"

namespace dvrsim {
namespace {

// The documented entry of the extended system handle table.
struct CHandleEntry {
  PVOID Object;
  ULONG_PTR UniqueProcessId;
  ULONG_PTR HandleValue;
  ULONG GrantedAccess;
  USHORT CreatorBackTraceIndex;
  USHORT ObjectTypeIndex;
  ULONG HandleAttributes;
  ULONG Reserved;
};

// Handles of this process that name the thread; -1 when the table cannot be read.
int HandlesOfThread(DWORD threadId) {
  std::vector<BYTE> table(1 << 20);
  ULONG needed = 0;
  NTSTATUS status;
  while ((status = NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(64), table.data(),
                                            static_cast<ULONG>(table.size()), &needed)) ==
         static_cast<NTSTATUS>(0xC0000004L))
    table.resize(table.size() * 2);
  if (status < 0) return -1;
  const ULONG_PTR count = *reinterpret_cast<const ULONG_PTR*>(table.data());
  const auto* entries = reinterpret_cast<const CHandleEntry*>(table.data() + 2 * sizeof(ULONG_PTR));
  int found = 0;
  for (ULONG_PTR i = 0; i < count; ++i) {
    if (entries[i].UniqueProcessId != GetCurrentProcessId()) continue;
    const HANDLE handle = reinterpret_cast<HANDLE>(entries[i].HandleValue);
    // GetThreadId fails on a handle that is no thread.
    if (GetThreadId(handle) == threadId) ++found;
  }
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
