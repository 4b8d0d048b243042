/*
 * Installs itself as the log sink on construction and puts back the previous sink on destruction,
 * so captures nest. The writers call OnEvent and OnTrace under LogMutex, and the readers take the
 * same mutex to copy the lists.
 */
#pragma once
// Collects what the log writers write while it lives; tests read it back.
#include <string>
#include <vector>

#include "configuration/log_writers.h"

class CLogCapture : private ILogSink {
 public:
  CLogCapture() : m_Previous(SetLogSink(this)) {}
  ~CLogCapture() { SetLogSink(m_Previous); }
  CLogCapture(const CLogCapture&) = delete;
  CLogCapture& operator=(const CLogCapture&) = delete;

  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(LogMutex);
    return m_Events;
  }
  std::vector<std::string> Traces() const {
    std::lock_guard<std::mutex> lock(LogMutex);
    return m_Traces;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(LogMutex);
    m_Events.clear();
    m_Traces.clear();
  }

 private:
  // The writers call this with LogMutex already held, so no lock is taken here.
  void OnEvent(const std::string& message) override { m_Events.push_back(message); }
  void OnTrace(const std::string& line) override { m_Traces.push_back(line); }

  ILogSink* m_Previous;
  std::vector<std::string> m_Events;
  std::vector<std::string> m_Traces;
};
