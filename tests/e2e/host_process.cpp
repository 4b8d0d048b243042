/*
 * Runs test_host.exe from the test executable's folder with a configuration path, writing its
 * standard input and reading its merged output and error through pipes. A reader thread started by
 * the constructor splits the output into lines under a mutex and signals a condition variable;
 * WaitForLine waits on that signal and Lines copies the lines. Stop writes a stop command and
 * waits for the process to exit. The destructor kills a host that is still running before joining
 * the reader.
 */
#include "host_process.h"

#include <stdexcept>

#include "tests/common/process_start.h"

namespace {

std::wstring Wide(const std::string& text) {
  const int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  // size counts the terminator, so the string is one character shorter. A failed conversion (0) or
  // empty text (1) gives an empty string.
  std::wstring wide(static_cast<size_t>(size > 0 ? size - 1 : 0), L'\0');
  if (size > 1) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], size);
  return wide;
}

}  // namespace

std::string ExecutableFolder() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, length);
  return folder.substr(0, folder.find_last_of("\\/") + 1);
}

CHostProcess::CHostProcess(const std::string& configPath) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE stdinRead = nullptr, stdoutWrite = nullptr;
  if (!CreatePipe(&stdinRead, &m_StdinWrite, &inherit, 0) ||
      !CreatePipe(&m_StdoutRead, &stdoutWrite, &inherit, 0))
    throw std::runtime_error("CreatePipe failed");
  // The parent's own ends are not inherited, so closing m_StdinWrite alone gives the child end of
  // input.
  SetHandleInformation(m_StdinWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(m_StdoutRead, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = stdinRead;
  startup.hStdOutput = stdoutWrite;
  startup.hStdError = stdoutWrite;
  const std::string commandLine = "\"" + ExecutableFolder() + "test_host.exe\" " + configPath;
  testing_process::CStartFailure failure;
  const bool created = testing_process::StartProcess(nullptr, Wide(commandLine), TRUE, 0, startup,
                                                     m_Process, &failure);
  // Closing the child's ends here lets ReadFile report end of output once the child exits.
  CloseHandle(stdinRead);
  CloseHandle(stdoutWrite);
  if (!created) throw std::runtime_error(failure.text);
  m_Reader = std::thread([this] { ReadOutput(); });
}

CHostProcess::~CHostProcess() {
  // A host still running is terminated, after which the reader sees the pipe close and can be
  // joined.
  if (WaitForSingleObject(m_Process.hProcess, 0) == WAIT_TIMEOUT) {
    TerminateProcess(m_Process.hProcess, 1);
    WaitForSingleObject(m_Process.hProcess, INFINITE);
  }
  CloseHandle(m_StdinWrite);
  if (m_Reader.joinable()) m_Reader.join();
  // Closed only after join, because ReadOutput reads from this handle until then.
  CloseHandle(m_StdoutRead);
  CloseHandle(m_Process.hThread);
  CloseHandle(m_Process.hProcess);
}

void CHostProcess::ReadOutput() {
  std::string partial;
  char chunk[4096];
  DWORD read = 0;
  // Ends at end of pipe or on any read error. For example, chunks "ab\r\nc" and "d\n" give the
  // lines "ab" and "cd"; text after the last line end is dropped.
  while (ReadFile(m_StdoutRead, chunk, sizeof chunk, &read, nullptr) && read > 0) {
    partial.append(chunk, read);
    std::size_t end;
    while ((end = partial.find('\n')) != std::string::npos) {
      std::string line = partial.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      partial.erase(0, end + 1);
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Lines.push_back(line);
      m_Changed.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Ended = true;
  m_Changed.notify_all();
}

bool CHostProcess::WaitForLine(const std::string& text, std::chrono::seconds limit) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  // Waits until a line contains text or output has ended. The second check turns an end without
  // the line, or a timeout, into false.
  return m_Changed.wait_for(lock, limit, [&] {
    for (const auto& line : m_Lines)
      if (line.find(text) != std::string::npos) return true;
    return m_Ended;
  }) && [&] {
    for (const auto& line : m_Lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }();
}

std::vector<std::string> CHostProcess::Lines() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Lines;
}

int CHostProcess::Stop(std::chrono::seconds limit) {
  DWORD written = 0;
  // Stop only asks the host to exit. A host still running after limit gives -1 and is left for the
  // destructor.
  WriteFile(m_StdinWrite, "stop\n", 5, &written, nullptr);
  if (WaitForSingleObject(m_Process.hProcess, static_cast<DWORD>(limit.count() * 1000)) !=
      WAIT_OBJECT_0)
    return -1;
  DWORD code = 0;
  GetExitCodeProcess(m_Process.hProcess, &code);
  // Joined so that Lines and WaitForLine afterwards see all the output the host wrote.
  if (m_Reader.joinable()) m_Reader.join();
  return static_cast<int>(code);
}
