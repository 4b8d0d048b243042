// Starting a process from a test. A start that fails says why, with the
// system's error code and its text, so that a red run names its cause.
#pragma once

#include <windows.h>

#include <string>

namespace testing_process {

struct CStartFailure {
  DWORD error = ERROR_SUCCESS;
  std::string text;  // "cannot start <command line>: error <code> (<system text>)"
};

// CreateProcessW with these arguments. A start that Wine gives up on
// transiently is tried again a few times after a short pause, each retry
// printed on standard error; any other failure, and one that stays, is
// returned in *failure (when given) with the process information left empty.
bool StartProcess(const wchar_t* application, const std::wstring& commandLine, BOOL inheritHandles,
                  DWORD flags, STARTUPINFOW& startup, PROCESS_INFORMATION& process,
                  CStartFailure* failure = nullptr);

// "error <code> (<system text>)" for a Win32 error code.
std::string DescribeError(DWORD error);
// The system's text for a Win32 error or an HRESULT, "no text" when it has none.
std::string SystemText(DWORD code);

// UTF-8, for test messages.
std::string Narrow(const std::wstring& text);

// The call StartProcess makes; null restores CreateProcessW.
using CreateProcessCall = decltype(&::CreateProcessW);
void SetCreateProcessCall(CreateProcessCall call);

}  // namespace testing_process
