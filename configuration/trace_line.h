#pragma once
// The text of one trace line; no Windows header, so it builds natively too.
#include <string>

namespace configuration {

struct CLocalTime {
  int Year;
  int Month;  // 1 to 12
  int Day;
  int Hour;
  int Minute;
  int Second;
};

// "2010-Jan-05 13:45:12: Mirovane: <message>\n"
std::string FormatTraceLine(const CLocalTime& time, const std::string& message);

}  // namespace configuration
