// A console host for end-to-end tests: starts the servers with the configuration
// path given as its argument, prints every event and trace line on stdout, and
// stops the servers when a line "stop" (or the end of input) arrives on stdin.
// With --no-trace it leaves the trace lines out (for benchmarks); with
// --crash-hooks it runs with the crash and exception reports installed, as the
// program does.
#include <cstdio>
#include <iostream>
#include <string>

#include "configuration/log_writers.h"
#include "servers/servers.h"
#include "support/crash/crash_report.h"

namespace {

class CPrintingSink : public ILogSink {
 public:
  bool traces = true;

  void OnEvent(const std::string& message) override { Print("EVENT: " + message + "\n"); }
  void OnTrace(const std::string& line) override {
    if (traces) Print("TRACE: " + line);
  }

 private:
  static void Print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
};

CPrintingSink g_Sink;

}  // namespace

int main(int argc, char** argv) {
  int next = 1;
  bool crashHooks = false;
  for (; next < argc && std::string(argv[next]).rfind("--", 0) == 0; ++next) {
    const std::string option = argv[next];
    if (option == "--no-trace") g_Sink.traces = false;
    if (option == "--crash-hooks") crashHooks = true;
  }
  if (crashHooks) InstallCrashHooks();
  SetLogSink(&g_Sink);
  StartServers(next < argc ? argv[next] : "");
  std::printf("HOST: started\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("stop", 0) == 0) break;
  }
  StopServers();
  std::printf("HOST: stopped\n");
  std::fflush(stdout);
  SetLogSink(nullptr);
  if (crashHooks) RemoveCrashHooks();
  return 0;
}
