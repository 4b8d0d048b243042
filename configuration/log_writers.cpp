#include "configuration/log_writers.h"

#include <windows.h>

#include <atomic>

#include "configuration/trace_line.h"

std::mutex LogMutex;

namespace {

// Constant-initialised like LogMutex; read and written under LogMutex.
ILogSink* g_LogSink = nullptr;
// Mirrors g_LogSink != nullptr for readers that take no lock.
std::atomic<bool> g_SinkInstalled{false};

class CEventSource {
 public:
  CEventSource() : m_Handle(RegisterEventSourceA(nullptr, "Mirovane")) {}
  ~CEventSource() {
    if (m_Handle) DeregisterEventSource(m_Handle);
  }
  CEventSource(const CEventSource&) = delete;
  CEventSource& operator=(const CEventSource&) = delete;
  HANDLE Get() const { return m_Handle; }

 private:
  HANDLE m_Handle;
};

// Each debug-channel write costs several kernel calls, a real share of a small
// request's time: trace lines leave the process only when MIROVANE_TRACE=1.
bool TraceToDebugger() {
  static const bool enabled = [] {
    char value[8] = {};
    const DWORD n = GetEnvironmentVariableA("MIROVANE_TRACE", value, sizeof(value));
    return n == 1 && value[0] == '1';
  }();
  return enabled;
}

}  // namespace

ILogSink* SetLogSink(ILogSink* sink) {
  std::lock_guard<std::mutex> lock(LogMutex);
  ILogSink* previous = g_LogSink;
  g_LogSink = sink;
  g_SinkInstalled = sink != nullptr;
  return previous;
}

void WriteEventLog(const std::string& message) {
  try {
    std::lock_guard<std::mutex> lock(LogMutex);
    if (g_LogSink) g_LogSink->OnEvent(message);
    CEventSource source;
    if (!source.Get()) return;
    LPCSTR strings[1] = {message.c_str()};
    ReportEventA(source.Get(), EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
  } catch (...) {
    // A log writer never reports a failure.
  }
}

bool IsTraceLogWritten() { return g_SinkInstalled || TraceToDebugger(); }

void WriteTraceLog(const std::string& message) {
  if (!IsTraceLogWritten()) return;
  try {
    SYSTEMTIME now;
    GetLocalTime(&now);
    const configuration::CLocalTime stamp = {now.wYear, now.wMonth,  now.wDay,
                                             now.wHour, now.wMinute, now.wSecond};
    const std::string line = configuration::FormatTraceLine(stamp, message);
    std::lock_guard<std::mutex> lock(LogMutex);
    if (g_LogSink) g_LogSink->OnTrace(line);
    if (TraceToDebugger()) OutputDebugStringA(line.c_str());
  } catch (...) {
  }
}
