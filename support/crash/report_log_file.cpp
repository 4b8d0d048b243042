#include "support/crash/report_log_file.h"

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "support/crash/own_module.h"
#include "support/crash/report_buffer.h"

namespace {

constexpr ULONGLONG kFileTimeUnitsPerDay = 24ull * 60 * 60 * 10000000;
constexpr ULONGLONG kLogMaxAge = 14 * kFileTimeUnitsPerDay;

SRWLOCK g_pathLock = SRWLOCK_INIT;
wchar_t g_pathOverride[MAX_PATH * 2] = {};

std::atomic<ReportTickSource> g_tick{nullptr};
std::atomic<ReportPause> g_pause{nullptr};
std::atomic<bool> g_trimTickTaken{false};
std::atomic<DWORD> g_lastTrimTick{0};

DWORD Now() {
  const ReportTickSource tick = g_tick.load();
  return tick ? tick() : ::GetTickCount();
}

void Pause(DWORD milliseconds) {
  const ReportPause pause = g_pause.load();
  if (pause)
    pause(milliseconds);
  else
    ::Sleep(milliseconds);
}

ULONGLONG ToUnits(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The executable's file name without its extension.
std::wstring ExecutableStem() {
  wchar_t executable[2048] = {};
  ::GetModuleFileNameW(OwnModule(), executable, 2048);
  std::wstring name = executable;
  const size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  const size_t dot = name.find_last_of(L'.');
  if (dot != std::wstring::npos) name.erase(dot);
  return name;
}

// The program's own folder under the common application data folder, made
// with that security, or given it when it exists; empty when that fails (a
// folder that is a link, or one another user made and keeps).
std::wstring PrepareLogFolder(const std::wstring& parent, const std::wstring& name) {
  const std::wstring folder = parent + name;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kLogFolderSecurity, SDDL_REVISION_1,
                                                              &descriptor, nullptr))
    return {};
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  bool ready = ::CreateDirectoryW(folder.c_str(), &attributes) != FALSE;
  if (!ready && ::GetLastError() == ERROR_ALREADY_EXISTS) {
    const DWORD found = ::GetFileAttributesW(folder.c_str());
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ready = found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY) &&
            !(found & FILE_ATTRIBUTE_REPARSE_POINT) &&
            ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) &&
            ::SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
  }
  ::LocalFree(descriptor);
  return ready ? folder + L"\\" : std::wstring();
}

// Computed once: the folder's security is set at the first use.
std::wstring DefaultLogFilePath() {
  static const std::wstring path = [] {
    wchar_t folder[MAX_PATH] = {};
    if (!::SHGetSpecialFolderPathW(nullptr, folder, CSIDL_COMMON_APPDATA, TRUE))
      ::GetWindowsDirectoryW(folder, MAX_PATH);
    std::wstring parent = folder;
    if (!parent.empty() && parent.back() != L'\\') parent += L'\\';
    const std::wstring name = ExecutableStem();
    const std::wstring own = PrepareLogFolder(parent, name);
    return own.empty() ? std::wstring() : own + name + L".log";
  }();
  return path;
}

// Opens the log file itself, never what a link or reparse point names, and
// only while it has this one name: a hard link would carry the service's
// writes and trims into another file.
HANDLE OpenLogFile(const std::wstring& path, DWORD share, DWORD disposition) {
  if (path.empty()) return INVALID_HANDLE_VALUE;
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  BY_HANDLE_FILE_INFORMATION information{};
  if (::GetFileInformationByHandle(file, &information) && information.nNumberOfLinks == 1 &&
      !(information.dwFileAttributes &
        (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
    return file;
  ::CloseHandle(file);
  ::SetLastError(ERROR_CANT_ACCESS_FILE);
  return INVALID_HANDLE_VALUE;
}

// The log file at its end. Another process may hold it for a moment (the
// service and a desktop instance share it): then up to kLogOpenAttempts
// opens, with short growing pauses. No path, or any other failure, costs no
// further attempt, as this runs under the report lock, once per report.
HANDLE OpenLogForAppend(const std::wstring& path) {
  if (path.empty()) return INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < kLogOpenAttempts; ++attempt) {
    if (attempt > 0) Pause(4 * static_cast<DWORD>(attempt));  // 180 ms in all
    HANDLE file = OpenLogFile(path, FILE_SHARE_READ, OPEN_ALWAYS);
    if (file != INVALID_HANDLE_VALUE) {
      LARGE_INTEGER zero{};
      if (::SetFilePointerEx(file, zero, nullptr, FILE_END)) return file;
      ::CloseHandle(file);
      break;
    }
    if (::GetLastError() != ERROR_SHARING_VIOLATION) break;
  }
  return INVALID_HANDLE_VALUE;
}

// Whether all of the text was written; a failed or short write is not.
bool WriteWhole(HANDLE file, const char* text, size_t length) {
  while (length > 0) {
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(length, 0x40000000));
    DWORD written = 0;
    if (!::WriteFile(file, text, piece, &written, nullptr) || written != piece) return false;
    text += piece;
    length -= piece;
  }
  return true;
}

// Whether this flush trims: the period has passed, or the file outgrew the
// housekeeping bound (a flood of reports must not fill the disk in between).
bool TrimDue(HANDLE file, DWORD now) {
  if (!g_trimTickTaken.exchange(true)) g_lastTrimTick.store(now);
  LARGE_INTEGER size{};
  const bool oversized =
      ::GetFileSizeEx(file, &size) && static_cast<ULONGLONG>(size.QuadPart) > kLogHousekeepSize;
  if (oversized || now - g_lastTrimTick.load() > kLogTrimPeriodMs) {
    g_lastTrimTick.store(now);
    return true;
  }
  return false;
}

}  // namespace

std::wstring GetLogFilePath() {
  {
    ::AcquireSRWLockShared(&g_pathLock);
    std::wstring path = g_pathOverride;
    ::ReleaseSRWLockShared(&g_pathLock);
    if (!path.empty()) return path;
  }
  return DefaultLogFilePath();
}

void SetLogFilePath(const std::wstring& path) {
  ::AcquireSRWLockExclusive(&g_pathLock);
  ::lstrcpynW(g_pathOverride, path.c_str(), MAX_PATH * 2);
  ::ReleaseSRWLockExclusive(&g_pathLock);
  g_trimTickTaken.store(false);
}

void SetReportLogClock(ReportTickSource tick, ReportPause pause) {
  g_tick.store(tick);
  g_pause.store(pause);
}

BOOL FlushReportBuffer(const CReportBuffer& buffer) noexcept {
  return FlushReportText(buffer.Text(), buffer.Length());
}

BOOL FlushReportText(const char* text, size_t length) noexcept {
  try {
    const std::wstring path = GetLogFilePath();
    HANDLE file = OpenLogForAppend(path);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    const bool written = WriteWhole(file, text, length);
    if (TrimDue(file, Now())) TrimLogFile(file);
    ::CloseHandle(file);
    return written ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

BOOL TrimLogFile(HANDLE file) noexcept {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) return FALSE;
  if (static_cast<ULONGLONG>(size.QuadPart) <= kLogTrimSize) return TRUE;
  std::unique_ptr<char[]> tail(new (std::nothrow) char[kLogTrimSize]);
  if (!tail) return FALSE;
  LARGE_INTEGER position{};
  position.QuadPart = size.QuadPart - kLogTrimSize;
  DWORD read = 0;
  if (!::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) ||
      !::ReadFile(file, tail.get(), kLogTrimSize, &read, nullptr) || read != kLogTrimSize)
    return FALSE;
  position.QuadPart = 0;
  DWORD written = 0;
  if (!::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) ||
      !::WriteFile(file, tail.get(), kLogTrimSize, &written, nullptr) || written != kLogTrimSize)
    return FALSE;
  position.QuadPart = kLogTrimSize;
  return ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
}

BOOL HousekeepLogFile() noexcept {
  try {
    const std::wstring path = GetLogFilePath();
    if (path.empty()) return FALSE;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return FALSE;
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    if (ToUnits(now) - kLogMaxAge > ToUnits(data.ftLastWriteTime))
      return ::DeleteFileW(path.c_str()) ? TRUE : FALSE;
    const ULONGLONG size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (size <= kLogHousekeepSize) return TRUE;
    HANDLE file = OpenLogFile(path, 0, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    const BOOL trimmed = TrimLogFile(file);
    const BOOL closed = ::CloseHandle(file);
    return trimmed && closed;
  } catch (...) {
    return FALSE;
  }
}
