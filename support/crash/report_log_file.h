// The report log file: one text file per executable, named after it with the
// extension ".log", in a folder of the same name under the common application
// data folder that only Local System and Administrators may use. Reports are
// appended in pieces; the file is trimmed to its last 1 MiB and cleaned up at
// start-up. The folder is held open and the file checked through its handle
// (log_folder.h): a link, a second name or a file of another owner is never
// written, cut or deleted.
#pragma once

#include <windows.h>

#include <string>

class CReportBuffer;

constexpr DWORD kLogTrimSize = 1048576;           // a trim keeps this many last bytes
constexpr ULONGLONG kLogHousekeepSize = 2097152;  // start-up and flush bound
constexpr DWORD kLogTrimPeriodMs = 900000;        // at most this long between time trims
constexpr int kLogOpenAttempts = 10;

// The log file's full path: the one set by SetLogFilePath, else the default
// (empty when its folder cannot be used: no reports then, and no attempts).
std::wstring GetLogFilePath();
// Points the reports at another file (tests), whose folder is used as it is,
// held and checked as the program's own; an empty path makes the program's
// folder ready again (log_folder.h). The next flush counts as the first of the
// process again.
void SetLogFilePath(const std::wstring& path);

// Tick source of the trim period and the pause between open attempts; null
// restores GetTickCount and Sleep. For tests.
using ReportTickSource = DWORD (*)();
using ReportPause = void (*)(DWORD milliseconds);
void SetReportLogClock(ReportTickSource tick, ReportPause pause);

// Appends the buffer's text to the log file; FALSE when the text did not all
// reach it (it is dropped). Only a file that another process holds is tried
// again, up to kLogOpenAttempts times. Never throws.
BOOL FlushReportBuffer(const CReportBuffer& buffer) noexcept;
BOOL FlushReportText(const char* text, size_t length) noexcept;
// Cuts an open file (read and write access) to its last kLogTrimSize bytes.
BOOL TrimLogFile(HANDLE file) noexcept;
// Start-up clean-up: deletes a file older than 14 days (through its handle),
// trims one over 2 MiB.
BOOL HousekeepLogFile() noexcept;
