/*
 * Formats system times and automation dates as date and time texts in the user's default locale. A
 * formatting failure gives the empty text. A date that fails to convert is formatted as a zeroed
 * time.
 */
#include "support/date_time_text.h"

#include "support/format_string.h"

namespace ATL {
namespace {

constexpr int kTextSize = 128;  // at most 127 characters

SYSTEMTIME FromDate(DATE date) {
  SYSTEMTIME time{};
  // A failed conversion leaves a zeroed time rather than whatever the call may have written.
  if (!::VariantTimeToSystemTime(date, &time)) time = SYSTEMTIME{};
  return time;
}

}  // namespace

std::wstring FormatTimeText(const SYSTEMTIME& time) {
  wchar_t text[kTextSize];
  // A zero return, which includes a text too long for the buffer, gives the empty text.
  if (::GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &time, nullptr, text, kTextSize) == 0)
    return std::wstring();
  return text;
}

std::wstring FormatDateText(const SYSTEMTIME& time) {
  wchar_t text[kTextSize];
  if (::GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, text, kTextSize) == 0)
    return std::wstring();
  return text;
}

std::wstring FormatTimeTextFromDate(DATE date) { return FormatTimeText(FromDate(date)); }

std::wstring FormatDateTextFromDate(DATE date) { return FormatDateText(FromDate(date)); }

std::wstring FormatDateTimeText(DATE date) {
  // The date is converted twice, once for each part.
  return FormatString(L"%s %s", FormatDateTextFromDate(date).c_str(),
                      FormatTimeTextFromDate(date).c_str());
}

}  // namespace ATL
