/*
 * Formats a local time and a message into one trace line, with the month written as its
 * three-letter name.
 */
#include "configuration/trace_line.h"

#include <cstdio>

namespace configuration {

namespace {
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}

std::string FormatTraceLine(const CLocalTime& time, const std::string& message) {
  const char* month = (time.Month >= 1 && time.Month <= 12) ? kMonths[time.Month - 1] : "???";
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%04d-%s-%02d %02d:%02d:%02d", time.Year, month, time.Day,
                time.Hour, time.Minute, time.Second);
  std::string line(stamp);
  line += ": Mirovane: ";
  line += message;
  line += '\n';
  return line;
}

}  // namespace configuration
