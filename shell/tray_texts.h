// Texts of the notification-area icon: the tooltip and its uptime line.
#pragma once

#include <windows.h>

#include <string>

// The tooltip field of the notification-icon record: 128 characters with the terminator.
constexpr size_t kTooltipSize = 128;

// "%d days, " (only with at least one day) and "%02d:%02d:%02d".
std::wstring FormatDuration(ULONGLONG seconds);

// The uptime line of a process created at creationTime, as seen at now (both file
// times): "\r\n" then "Uptime %s since %s [%d]" with the duration, the local date
// and time of the start and the process id, appended to text.
void AppendUptimeLine(std::wstring& text, const FILETIME& creationTime, const FILETIME& now,
                      DWORD processId);

// Appends the uptime line of the running instance "Mirovane.Application" (its
// process's creation time); false, with nothing appended, when there is none,
// its process cannot be read or its lock is not had within 2 s.
bool FormatUptimeText(std::wstring& text);

// Fills the tooltip field with at most 127 characters of text. With markCut, a
// text of 128 characters or more shows 124 of them and "...".
void CopyTooltipText(wchar_t (&tip)[kTooltipSize], const std::wstring& text, bool markCut);

// The registry switch HKCU "SOFTWARE\Dovecrest\Belvora\Mirovane", "Show Performance
// Data in System Tray Icon Tip": 0 hides the uptime line; any other value, a
// missing value or a missing key show it.
BOOL IsTrayTipPerformanceDataEnabled();
