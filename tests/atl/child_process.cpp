/*
 * Starts a test helper program from the test executable's folder, with its stdin and stdout on
 * anonymous pipes, then talks to it one line at a time. The constructor keeps the parent's ends of
 * both pipes and the process handle. ReadLine and WriteLine use the pipe ends, while Wait and the
 * destructor use the process handle. The destructor closes stdin first, so a child waiting for a
 * command can end before it is waited for.
 */
#include "child_process.h"

#include "tests/common/process_start.h"

namespace {

// Joins program to the folder part of the running executable's path. When the path has no
// separator, find_last_of gives npos, npos + 1 wraps to 0, and program alone is returned.
std::wstring SiblingPath(const wchar_t* program) {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1) + program;
}

}  // namespace

CChildProcess::CChildProcess(const wchar_t* program, const std::wstring& arguments) {
  // Both pipes are created inheritable so the child's ends pass through StartProcess, which is
  // called with inheritance on. The parent's ends are made non-inheritable just after, or the
  // child would hold the write end of its own stdin and never see the end of it.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE childIn = nullptr;
  HANDLE childOut = nullptr;
  if (!::CreatePipe(&childIn, &m_stdin, &inherit, 0) ||
      !::CreatePipe(&m_stdout, &childOut, &inherit, 0)) {
    m_startFailure = "no pipe for the child: " + testing_process::DescribeError(::GetLastError());
    // When the second CreatePipe fails, the first pipe already exists: its child end is closed
    // here, and m_stdin is left for the destructor.
    if (childIn) ::CloseHandle(childIn);
    return;
  }
  ::SetHandleInformation(m_stdin, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(m_stdout, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childIn;
  startup.hStdOutput = childOut;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  const std::wstring path = SiblingPath(program);
  PROCESS_INFORMATION info{};
  testing_process::CStartFailure failure;
  // The command line repeats the quoted path as argument zero, so a folder with spaces stays one
  // argument.
  if (testing_process::StartProcess(path.c_str(), L"\"" + path + L"\" " + arguments, TRUE, 0,
                                    startup, info, &failure)) {
    ::CloseHandle(info.hThread);
    m_process = info.hProcess;
    m_processId = info.dwProcessId;
  } else {
    m_startFailure = failure.text;
  }
  ::CloseHandle(childIn);
  ::CloseHandle(childOut);
}

CChildProcess::~CChildProcess() {
  if (m_stdin) ::CloseHandle(m_stdin);  // ends a child waiting for a command
  if (m_process) {
    // After stdin is closed the child gets 30 seconds to end; if it is still running, it is
    // terminated with exit code 9.
    if (::WaitForSingleObject(m_process, 30000) != WAIT_OBJECT_0) ::TerminateProcess(m_process, 9);
    ::CloseHandle(m_process);
  }
  if (m_stdout) ::CloseHandle(m_stdout);
}

std::string CChildProcess::ReadLine() {
  std::string line;
  char c = 0;
  DWORD read = 0;
  // Reads one byte at a time so nothing past the newline is taken from the pipe. A failed or empty
  // read ends the line, which is how the end of output gives an empty string.
  while (::ReadFile(m_stdout, &c, 1, &read, nullptr) && read == 1) {
    if (c == '\n') break;
    if (c != '\r') line += c;
  }
  return line;
}

void CChildProcess::WriteLine(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  ::WriteFile(m_stdin, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

DWORD CChildProcess::Wait(DWORD timeoutMs) {
  // A timeout and a failed wait both report STILL_ACTIVE.
  if (::WaitForSingleObject(m_process, timeoutMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
  DWORD code = 0;
  ::GetExitCodeProcess(m_process, &code);
  return code;
}
