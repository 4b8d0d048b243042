// A console host for end-to-end tests: starts the servers with the configuration
// path given as its argument, prints every event and trace line on stdout, and
// stops the servers when a line "stop" (or the end of input) arrives on stdin.
// With --no-trace it leaves the trace lines out (for benchmarks).
#include <cstdio>
#include <iostream>
#include <string>

#include "configuration/log_writers.h"
#include "servers/servers.h"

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
  if (next < argc && std::string(argv[next]) == "--no-trace") {
    g_Sink.traces = false;
    ++next;
  }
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
  return 0;
}
