// The text of one crash or exception report while it is written. It lives in
// the reporting function's frame (no heap); whatever would not fit is written
// to the report log file first, so a report of any length goes out in pieces.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstddef>

constexpr DWORD kReportTextSize = 32768;
// A formatted append writes at most 1024 characters and a terminating zero.
constexpr DWORD kReportFormatReserve = 1025;

enum EReportHeading : int { kReportHeadingException = 0, kReportHeadingUnhandled = 1 };

class CReportBuffer {
 public:
  CReportBuffer() = default;
  CReportBuffer(const CReportBuffer&) = delete;
  CReportBuffer& operator=(const CReportBuffer&) = delete;

  // Resets the buffer and writes the heading line.
  void BeginReport(int heading) noexcept;
  void AppendReportText(const char* text) noexcept;
  void AppendReportFormat(const char* format, ...) noexcept;
  void AppendReportFormatV(const char* format, va_list args) noexcept;
  // Flushes first when bytes would not fit in the space left.
  void EnsureReportSpace(DWORD bytes) noexcept;
  // Appends the closing empty line and flushes.
  void EndReport() noexcept;

  // The text written since the last flush.
  const char* Text() const noexcept { return m_text; }
  size_t Length() const noexcept { return static_cast<size_t>(m_position - m_text); }
  int Heading() const noexcept { return m_heading; }

 private:
  void Reset() noexcept;

  int m_heading = kReportHeadingException;
  char m_text[kReportTextSize] = {};
  char* m_position = m_text;
  DWORD m_spaceLeft = kReportTextSize;
};
