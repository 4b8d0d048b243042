// A test's process start: a transient failure of Wine's start is tried again,
// and said; any other failure, and one that stays, is told with its code and text.
#include "tests/common/process_start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Call n fails with g_results[n]; every call past the end of the list succeeds.
std::vector<DWORD> g_results;  // the errors the next calls fail with; then success
size_t g_calls = 0;

// Installed as the call StartProcess makes, so failures can be chosen without a real program. It
// sets the last error as CreateProcessW would.
BOOL WINAPI FailInTurn(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                       LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION process) {
  // Calls are counted from 0: with {1359, 1359}, calls 0 and 1 fail and call 2 succeeds with
  // process id 42.
  const size_t call = g_calls++;
  if (call < g_results.size()) {
    ::SetLastError(g_results[call]);
    return FALSE;
  }
  process->dwProcessId = 42;
  return TRUE;
}

// Counts overlapping matches too, since each search resumes one character after the previous hit.
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// StartProcess makes at most five attempts, so ten transient failures give 5 calls and 4 retry
// lines. Any other error stops at once, even after one retry.
TEST(ProcessStart, OnlyWinesTransientFailureIsTriedAgainAndNoneThatStaysIsHidden) {
  const struct {
    const char* what;
    std::vector<DWORD> failures;
    bool started;
    size_t calls;
    size_t retriesSaid;
    const char* told;
  } cases[] = {
      {"starts at once", {}, true, 1, 0, ""},
      {"transient twice, then starts",
       {ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR},
       true,
       3,
       2,
       ""},
      {"transient every time", std::vector<DWORD>(10, ERROR_INTERNAL_ERROR), false, 5, 4,
       "cannot start child.exe run: error 1359 ("},
      {"no such program",
       {ERROR_FILE_NOT_FOUND},
       false,
       1,
       0,
       "cannot start child.exe run: error 2 ("},
      {"transient, then another failure",
       {ERROR_INTERNAL_ERROR, ERROR_ACCESS_DENIED},
       false,
       2,
       1,
       "error 5 ("},
  };
  // Reset at the end of the test; otherwise later tests, such as the next one that needs a real
  // start, would get FailInTurn.
  testing_process::SetCreateProcessCall(&FailInTurn);
  for (const auto& c : cases) {
    // The global list and counter are reset per case because FailInTurn reads them.
    g_results = c.failures;
    g_calls = 0;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    testing_process::CStartFailure failure;
    // Retry lines go to stderr, so they are captured and counted.
    testing::internal::CaptureStderr();
    const bool started = testing_process::StartProcess(nullptr, L"child.exe run", FALSE, 0, startup,
                                                       process, &failure);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(started, c.started) << c.what;
    EXPECT_EQ(g_calls, c.calls) << c.what;
    EXPECT_EQ(Count(said, "retrying the start of child.exe run after error 1359 ("), c.retriesSaid)
        << c.what << ": " << said;
    // On failure StartProcess clears the process information, so the id must be 0 rather than a
    // leftover.
    EXPECT_EQ(process.dwProcessId, started ? 42u : 0u) << c.what;
    if (!started) {
      EXPECT_NE(failure.text.find(c.told), std::string::npos) << c.what << ": " << failure.text;
      // The system's text follows the code.
      EXPECT_EQ(failure.text.find("(no text)"), std::string::npos)
          << c.what << ": " << failure.text;
    }
  }
  testing_process::SetCreateProcessCall(nullptr);
}

// Uses the real CreateProcessW, so the error and its system text come from the system.
TEST(ProcessStart, AProgramThatIsNotThereIsToldWithTheSystemsText) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  testing_process::CStartFailure failure;
  EXPECT_FALSE(testing_process::StartProcess(nullptr, L"no-such-program-here.exe", FALSE, 0,
                                             startup, process, &failure));
  EXPECT_EQ(failure.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(failure.text, "cannot start no-such-program-here.exe: " +
                              testing_process::DescribeError(ERROR_FILE_NOT_FOUND));
  // The message must carry real system text, not the "no text" fallback.
  EXPECT_NE(testing_process::DescribeError(ERROR_FILE_NOT_FOUND), "error 2 (no text)");
}

}  // namespace
