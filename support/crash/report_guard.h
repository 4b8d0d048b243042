// Per-thread guard of the report writers: a fault inside a report writer that
// passes a frame of this program (or reaches the unhandled-exception filter)
// would otherwise start a nested report, and so on without end. While a report
// is being written on a thread, no other report starts on that thread.
#pragma once

class CReportGuard {
 public:
  CReportGuard() noexcept : m_entered(!t_writing) { t_writing = true; }
  ~CReportGuard() {
    if (m_entered) t_writing = false;
  }
  CReportGuard(const CReportGuard&) = delete;
  CReportGuard& operator=(const CReportGuard&) = delete;

  bool Entered() const noexcept { return m_entered; }

 private:
  static thread_local bool t_writing;
  bool m_entered;
};
