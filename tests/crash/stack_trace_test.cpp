#include "support/crash/stack_trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "atl/handle.h"
#include "support/crash/guarded_call.h"
#include "support/crash/report_buffer.h"
#include "support/crash/symbol_state.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

std::string g_Trace;

int TraceAtDepth(int depth);
// Called through a volatile pointer, so the compiler cannot fold the recursion into a loop.
int (*volatile g_Next)(int) = TraceAtDepth;

__attribute__((noinline)) int TraceAtDepth(int depth) {
  if (depth > 1) return g_Next(depth - 1) + 1;  // not a tail call
  CONTEXT context{};
  ::RtlCaptureContext(&context);
  auto buffer = std::make_unique<CReportBuffer>();
  WriteStackTraceLocked(*buffer, &context);
  g_Trace.assign(buffer->Text(), buffer->Length());
  return 0;
}

TEST(StackTrace, DeepStackGivesExactly33FrameLinesThenAnEmptyLine) {
  TraceAtDepth(40);
  const std::vector<std::string> lines = Lines(g_Trace);
  ASSERT_EQ(lines.size(), 34u) << g_Trace;
  EXPECT_EQ(lines.back(), "");
  // The frames are this test's own function, with its source file and line.
  const std::string frame = lines[1];
  EXPECT_EQ(frame.rfind("crash_tests!", 0), 0u) << frame;
  EXPECT_NE(frame.find("TraceAtDepth"), std::string::npos) << frame;
  EXPECT_NE(frame.find("stack_trace_test.cpp, "), std::string::npos) << frame;
}

// Without symbols (the offline symbol command reads such reports), every frame
// still names its module and base.
TEST(StackTrace, WithoutSymbolsEachFrameHasItsModuleAddressAndBase) {
  SetReportSymbols(false);
  TraceAtDepth(3);
  SetReportSymbols(true);
  const std::vector<std::string> lines = Lines(g_Trace);
  ASSERT_GE(lines.size(), 5u) << g_Trace;
  char base[32] = {};
  std::snprintf(base, sizeof base, "@%0*llx", static_cast<int>(2 * sizeof(ULONG_PTR)),
                static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(::GetModuleHandleW(nullptr))));
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i].rfind("crash_tests!", 0), 0u) << lines[i];
    EXPECT_EQ(lines[i].size(), 12 + 2 * sizeof(ULONG_PTR) + 1 + std::strlen(base)) << lines[i];
    EXPECT_EQ(lines[i].substr(lines[i].size() - std::strlen(base)), base) << lines[i];
  }
  EXPECT_EQ(lines.back(), "");
}

// Mended: a holder of the debug-help mutex that never let go hung every report.
TEST(StackTrace, LibraryHeldTooLongCostsTheSymbolsNotTheTrace) {
  ATL::CHandle held(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ATL::CHandle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::thread holder([&] {
    CDbgHelpMutexHold hold(ESymbolWait::kWaitForLoad);
    ::SetEvent(held);
    ::WaitForSingleObject(release, 120000);
  });
  ::WaitForSingleObject(held, 120000);
  TraceAtDepth(3);
  ::SetEvent(release);
  holder.join();
  const std::vector<std::string> lines = Lines(g_Trace);
  ASSERT_GE(lines.size(), 5u) << g_Trace;
  EXPECT_EQ(lines[0], "(debug-help library busy: frames without symbols)");
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(lines[i].rfind("crash_tests!", 0), 0u) << lines[i];
    EXPECT_EQ(lines[i].find("TraceAtDepth"), std::string::npos) << lines[i];
  }
}

TEST(StackTrace, ShallowStackEndsWhereTheWalkEnds) {
  TraceAtDepth(1);
  const std::vector<std::string> lines = Lines(g_Trace);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_LT(lines.size(), 34u);
  EXPECT_EQ(lines.back(), "");
}

TEST(StackTrace, ContextThatCannotBeReadEndsTheTraceWithAnException) {
  auto buffer = std::make_unique<CReportBuffer>();
  EXPECT_ANY_THROW(WriteStackTraceLocked(*buffer, reinterpret_cast<const CONTEXT*>(16)));
}

volatile int* volatile g_Null = nullptr;

// The trace runs under this guard: a fault inside the debug-help library (Wine's
// faults on some large DWARF images) ends the trace, not the process.
TEST(GuardedCall, PlatformExceptionEndsOnlyTheCall) {
  int calls = 0;
  EXPECT_EQ(CallGuarded([](void* count) { ++*static_cast<int*>(count); }, &calls), 1);
  EXPECT_EQ(calls, 1);
#if defined(__x86_64__)
  EXPECT_EQ(CallGuarded([](void*) { *g_Null = 1; }, nullptr), 0);
  EXPECT_EQ(CallGuarded([](void*) { ::RaiseException(0xE0000001, 0, 0, nullptr); }, nullptr), 0);
#endif
}

TEST(StackTrace, MutexNameHoldsTheProcessId) {
  wchar_t expected[64] = {};
  ::wsprintfW(expected, L"Kestrum$DbgHelpMutex.P%08X", ::GetCurrentProcessId());
  EXPECT_EQ(GetDbgHelpMutexName(), expected);
}

}  // namespace
