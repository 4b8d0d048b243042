#pragma once
// The test host as a child process: its stdout collected line by line, its stdin
// used to tell it to stop.
#include <winsock2.h>  // before windows.h, for Asio
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CHostProcess {
 public:
  explicit CHostProcess(const std::string& configPath);
  ~CHostProcess();
  CHostProcess(const CHostProcess&) = delete;
  CHostProcess& operator=(const CHostProcess&) = delete;

  // Waits (bounded) for an output line that contains text.
  bool WaitForLine(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30));
  std::vector<std::string> Lines();
  // Sends "stop" and waits (bounded) for the process to end; its exit code, or -1.
  int Stop(std::chrono::seconds limit = std::chrono::seconds(60));

 private:
  void ReadOutput();

  PROCESS_INFORMATION m_Process{};
  HANDLE m_StdinWrite = nullptr;
  HANDLE m_StdoutRead = nullptr;
  std::thread m_Reader;
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::vector<std::string> m_Lines;
  bool m_Ended = false;
};

// The folder of the running test executable, with a trailing backslash.
std::string ExecutableFolder();
