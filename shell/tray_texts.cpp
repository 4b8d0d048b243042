/*
 * Builds the pieces of the notification icon's tooltip: a duration text, the uptime line of the
 * registered running instance taken from its process's creation time, a copy of the text that fits
 * the fixed tooltip field, and the registry switch for showing performance data. FormatUptimeText
 * reads the instance's process id while it holds the list's lock and passes the process times to
 * AppendUptimeLine, which formats the duration with FormatDuration.
 */
#include "shell/tray_texts.h"

#include <oleauto.h>

#include <algorithm>

#include "atl/handle.h"
#include "atl/reg_key.h"
#include "atl/running_instance_list.h"
#include "support/date_time_text.h"
#include "support/format_string.h"

std::wstring FormatDuration(ULONGLONG seconds) {
  std::wstring text;
  // For 90061 seconds: one day, leaving 3661, which gives hours 1, minutes 1, seconds 1, so "1
  // days, 01:01:01".
  const ULONGLONG days = seconds / 86400;
  if (days > 0) {
    text = ATL::FormatString(L"%d days, ", static_cast<int>(days));
    seconds -= days * 86400;
  }
  const int hours = static_cast<int>(seconds / 3600);
  const int minutes = static_cast<int>((seconds - hours * 3600ull) / 60);
  const int rest = static_cast<int>(seconds % 60);
  return text + ATL::FormatString(L"%02d:%02d:%02d", hours, minutes, rest);
}

void AppendUptimeLine(std::wstring& text, const FILETIME& creationTime, const FILETIME& now,
                      DWORD processId) {
  const ULARGE_INTEGER created{{creationTime.dwLowDateTime, creationTime.dwHighDateTime}};
  const ULARGE_INTEGER current{{now.dwLowDateTime, now.dwHighDateTime}};
  // File times count 100-ns units, so the difference divided by 10,000,000 is whole seconds; a
  // creation time that is not before now gives 0.
  const ULONGLONG seconds =
      current.QuadPart > created.QuadPart ? (current.QuadPart - created.QuadPart) / 10000000 : 0;
  text += L"\r\n";
  SYSTEMTIME localNow{};
  ::GetLocalTime(&localNow);
  DATE today = 0;
  ::SystemTimeToVariantTime(&localNow, &today);
  // DATE counts days as a fraction, so seconds over 86400 set the start back from the current
  // local time, not from midnight.
  const std::wstring start = ATL::FormatDateTimeText(today - seconds / 86400.0);
  text += ATL::FormatString(L"Uptime %s since %s [%d]", FormatDuration(seconds).c_str(),
                            start.c_str(), static_cast<int>(processId));
}

bool FormatUptimeText(std::wstring& text) {
  ATL::CRunningInstanceList list;
  if (!list.Open(L"Mirovane.Application")) return false;
  ATL::CRunningInstanceList::CLock lock(&list);  // Open returned holding the mutex
  const DWORD processId = list.Header()->processId;
  // Limited query access is what a desktop user gets on a service's process,
  // and it is enough for the process times.
  const ATL::CHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process) return false;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return false;
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  AppendUptimeLine(text, created, now, processId);
  return true;
}

void CopyTooltipText(wchar_t (&tip)[kTooltipSize], const std::wstring& text, bool markCut) {
  std::fill(std::begin(tip), std::end(tip), L'\0');
  const size_t length = std::min(text.size(), kTooltipSize - 1);
  std::copy_n(text.begin(), length, tip);
  // The copy above already stops at 127 characters; indexes 124 to 126 become dots while index 127
  // keeps the terminator.
  if (markCut && text.size() >= kTooltipSize) std::fill(tip + 124, tip + 127, L'.');
}

BOOL IsTrayTipPerformanceDataEnabled() {
  ATL::CRegKey key;
  if (key.Open(HKEY_CURRENT_USER, L"SOFTWARE\\Dovecrest\\Belvora\\Mirovane", KEY_READ) !=
      ERROR_SUCCESS)
    return TRUE;
  DWORD value = 0;
  if (key.QueryDWORDValue(L"Show Performance Data in System Tray Icon Tip", value) != ERROR_SUCCESS)
    return TRUE;
  return value != 0;
}
