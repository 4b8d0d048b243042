// Date and time texts in the user's default locale and formats.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

namespace ATL {

std::wstring FormatTimeText(const SYSTEMTIME& time);  // default time format
std::wstring FormatDateText(const SYSTEMTIME& time);  // short date format
// From an automation date; a date that cannot be converted formats as all zeros.
std::wstring FormatTimeTextFromDate(DATE date);
std::wstring FormatDateTextFromDate(DATE date);
// The date text, one blank, the time text.
std::wstring FormatDateTimeText(DATE date);

}  // namespace ATL
