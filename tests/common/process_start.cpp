#include "tests/common/process_start.h"

#include <atomic>
#include <cstdio>
#include <memory>

namespace testing_process {
namespace {

// Now and then a new Wine process finds the fixed address of its shared user
// data taken ("failed to map the shared user data: c0000018") and ends before it
// has started; CreateProcessW then fails with ERROR_INTERNAL_ERROR. The next
// start lays the new process's memory out afresh.
constexpr DWORD kTransientError = ERROR_INTERNAL_ERROR;
constexpr int kAttempts = 5;
constexpr DWORD kPauseMs = 200;

std::atomic<CreateProcessCall> g_createProcess{nullptr};

}  // namespace

void SetCreateProcessCall(CreateProcessCall call) { g_createProcess.store(call); }

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &narrow[0], size,
                        nullptr, nullptr);
  return narrow;
}

std::string SystemText(DWORD code) {
  // Not the support library's formatter: linking that library brings the
  // exception-report hook into every test executable.
  wchar_t* buffer = nullptr;
  ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const std::unique_ptr<wchar_t, decltype(&::LocalFree)> owned(buffer, &::LocalFree);
  std::wstring text = buffer ? buffer : L"";
  text.erase(text.find_last_not_of(L" \t\r\n") + 1);
  return text.empty() ? "no text" : Narrow(text);
}

std::string DescribeError(DWORD error) {
  return "error " + std::to_string(error) + " (" + SystemText(error) + ")";
}

bool StartProcess(const wchar_t* application, const std::wstring& commandLine, BOOL inheritHandles,
                  DWORD flags, STARTUPINFOW& startup, PROCESS_INFORMATION& process,
                  CStartFailure* failure) {
  const CreateProcessCall create =
      g_createProcess.load() ? g_createProcess.load() : &::CreateProcessW;
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 1;; ++attempt) {
    std::wstring line = commandLine;  // CreateProcessW may write to it
    process = PROCESS_INFORMATION{};
    if (create(application, &line[0], nullptr, nullptr, inheritHandles, flags, nullptr, nullptr,
               &startup, &process))
      return true;
    error = ::GetLastError();
    process = PROCESS_INFORMATION{};
    if (error != kTransientError || attempt == kAttempts) break;
    std::fprintf(stderr, "retrying the start of %s after %s (attempt %d of %d)\n",
                 Narrow(commandLine).c_str(), DescribeError(error).c_str(), attempt + 1, kAttempts);
    std::fflush(stderr);
    ::Sleep(kPauseMs);
  }
  if (failure) {
    failure->error = error;
    failure->text = "cannot start " + Narrow(commandLine) + ": " + DescribeError(error);
  }
  return false;
}

}  // namespace testing_process
