/*
 * Converts a wide status text to the ANSI code page and writes it to the trace log, dropping any
 * failure.
 */
#include <windows.h>

#include <string>

#include "configuration/log_writers.h"
#include "mod_marvik/dvr_marvik_controller.h"

namespace mod_marvik {

void ReportStatus(const std::wstring& text) {
  try {
    // With no buffer this returns the byte count needed; 0 for empty text or a failed conversion,
    // which logs an empty line.
    int length = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                     0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length > 0)
      WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &narrow[0], length,
                          nullptr, nullptr);
    WriteTraceLog(narrow);
  } catch (...) {
    // A status text is diagnostic only.
  }
}

}  // namespace mod_marvik
