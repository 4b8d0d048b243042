// A helper executable of the tests, started beside the test executable with
// its stdin and stdout on pipes.
#pragma once

#include <windows.h>

#include <string>

class CChildProcess {
 public:
  // program: file name in the test executable's folder.
  CChildProcess(const wchar_t* program, const std::wstring& arguments);
  ~CChildProcess();
  CChildProcess(const CChildProcess&) = delete;
  CChildProcess& operator=(const CChildProcess&) = delete;

  bool Started() const { return m_process != nullptr; }
  // Why it did not start: the system's error code and text.
  const std::string& StartFailure() const { return m_startFailure; }
  DWORD ProcessId() const { return m_processId; }
  // One line of output without its end; empty at the end of the output.
  std::string ReadLine();
  void WriteLine(const std::string& line);
  // The exit code, waiting up to timeoutMs; STILL_ACTIVE when it has not ended.
  DWORD Wait(DWORD timeoutMs = 60000);

 private:
  HANDLE m_process = nullptr;
  DWORD m_processId = 0;
  HANDLE m_stdin = nullptr;
  HANDLE m_stdout = nullptr;
  std::string m_startFailure;
};
