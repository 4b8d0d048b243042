/*
 * Builds a report as text in a fixed buffer. When the next append does not fit, the text so far
 * goes to the log through FlushReportBuffer and the buffer starts over, so one long report may
 * reach the log in several writes. BeginReport writes the heading into an empty buffer, and
 * EndReport adds a line break, flushes and empties the buffer again. m_position always points at
 * the terminating NUL, and m_spaceLeft counts the bytes from there to the end.
 */
#include "support/crash/report_buffer.h"

#include <cstring>

#include "support/crash/report_log_file.h"

namespace {

// Indexed by m_heading.
const char* const kReportHeadings[] = {"Exception", "Unhandled Exception"};

}  // namespace

void CReportBuffer::Reset() noexcept {
  m_position = m_text;
  m_spaceLeft = kReportTextSize;
  m_text[0] = '\0';
}

void CReportBuffer::BeginReport(int heading) noexcept {
  // Any other value gets the plain "Exception" heading, which keeps the index in range.
  m_heading =
      heading == kReportHeadingUnhandled ? kReportHeadingUnhandled : kReportHeadingException;
  Reset();
  AppendReportFormat("*** %s\r\n", kReportHeadings[m_heading]);
}

void CReportBuffer::EnsureReportSpace(DWORD bytes) noexcept {
  // bytes counts the terminating NUL too.
  if (bytes <= m_spaceLeft) return;
  FlushReportBuffer(*this);
  Reset();
}

void CReportBuffer::AppendReportText(const char* text) noexcept {
  if (!text) return;
  const size_t length = std::strlen(text);
  // A text of exactly kReportTextSize - 1 bytes or more is split, since it plus its NUL would not
  // fit even in an empty buffer.
  if (length >= kReportTextSize) {
    // Longer than a whole buffer: goes out in buffer-sized parts.
    for (size_t done = 0; done < length;) {
      // Each part takes at most kReportTextSize - 1 bytes plus its NUL, which is one whole empty
      // buffer.
      const size_t part = length - done < kReportTextSize - 1 ? length - done : kReportTextSize - 1;
      EnsureReportSpace(static_cast<DWORD>(part + 1));
      std::memcpy(m_position, text + done, part);
      m_position[part] = '\0';
      m_position += part;
      m_spaceLeft -= static_cast<DWORD>(part);
      done += part;
    }
    return;
  }
  EnsureReportSpace(static_cast<DWORD>(length + 1));
  std::memcpy(m_position, text, length + 1);
  m_position += length;
  m_spaceLeft -= static_cast<DWORD>(length);
}

void CReportBuffer::AppendReportFormat(const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  AppendReportFormatV(format, args);
  va_end(args);
}

void CReportBuffer::AppendReportFormatV(const char* format, va_list args) noexcept {
  // wvsprintfA takes no buffer size, so the formatted text must fit in kReportFormatReserve bytes.
  EnsureReportSpace(kReportFormatReserve);
  const int written = ::wvsprintfA(m_position, format, args);
  // On failure or empty output, the position and space stay unchanged.
  if (written <= 0) {
    *m_position = '\0';
    return;
  }
  m_position += written;
  m_spaceLeft -= static_cast<DWORD>(written);
}

void CReportBuffer::EndReport() noexcept {
  AppendReportText("\r\n");
  FlushReportBuffer(*this);
  Reset();
}
