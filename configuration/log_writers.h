#pragma once
// The two process-wide log writers. Any thread may call them; each holds LogMutex
// for the whole call. Callers may hold the configuration manager's mutex first,
// never the other way round.
#include <mutex>
#include <string>

// Shared by both writers. Constant-initialised, so it is ready before any
// global constructor can write.
extern std::mutex LogMutex;

// Reports the bare message as an information event from the source "Mirovane".
// Never fails: without an event source nothing is written.
void WriteEventLog(const std::string& message);

// Builds "<local time>: Mirovane: <message>\n" and sends it to the debugger
// channel (OutputDebugString).
void WriteTraceLog(const std::string& message);

// Whether a trace line would go anywhere (a sink, or the debugger channel): callers
// skip building lines that nobody reads. Any thread, no lock.
bool IsTraceLogWritten();

// Sees every event message and every finished trace line, under LogMutex.
class ILogSink {
 public:
  virtual void OnEvent(const std::string& message) = 0;
  virtual void OnTrace(const std::string& line) = 0;

 protected:
  ~ILogSink() = default;
};

// Installs a sink (nullptr removes it) and returns the previous one. For tests.
ILogSink* SetLogSink(ILogSink* sink);
