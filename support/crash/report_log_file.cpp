#include "support/crash/report_log_file.h"

#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <utility>

#include "support/crash/log_folder.h"
#include "support/crash/own_module.h"
#include "support/crash/report_buffer.h"
#include "support/slim_lock.h"

namespace {

constexpr ULONGLONG kFileTimeUnitsPerDay = 24ull * 60 * 60 * 10000000;
constexpr ULONGLONG kLogMaxAge = 14 * kFileTimeUnitsPerDay;

// Where the reports go, made ready at the first use or by SetLogFilePath.
support::CSlimLock g_locationLock;
CLogFolder g_folder;                // under g_locationLock
wchar_t g_fileName[MAX_PATH] = {};  // under g_locationLock
std::atomic<bool> g_locationReady{false};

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

// An empty path: the program's own folder under the common application data
// folder. Made ready outside the lock, since this allocates and an exception
// here writes a report, which flushes; only the change is made under it.
void SetLocation(const std::wstring& path) {
  CLogFolder folder;
  std::wstring name;
  if (path.empty()) {
    wchar_t common[MAX_PATH] = {};
    if (!::SHGetSpecialFolderPathW(nullptr, common, CSIDL_COMMON_APPDATA, TRUE))
      ::GetWindowsDirectoryW(common, MAX_PATH);
    const std::wstring stem = ExecutableStem();
    std::wstring own = common;
    if (!own.empty() && own.back() != L'\\') own += L'\\';
    name = stem + L".log";
    folder.MakeOwn(own + stem);
  } else {
    const size_t slash = path.find_last_of(L"\\/");
    name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    folder.Open(slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash + 1));
  }
  const std::lock_guard<support::CSlimLock> exclusive(g_locationLock);
  g_folder = std::move(folder);
  ::lstrcpynW(g_fileName, name.c_str(), MAX_PATH);
  g_locationReady.store(true);
}

std::shared_lock<support::CSlimLock> ReadyLocation() {
  if (!g_locationReady.load()) SetLocation(std::wstring());
  return std::shared_lock<support::CSlimLock>(g_locationLock);
}

// Under the shared lock. Created only where no name is, so that a link whose
// target is missing is never followed to make it.
ATL::CHandle OpenOrCreateLogFile() {
  constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
  ATL::CHandle file = g_folder.OpenFile(g_fileName, kAccess, FILE_SHARE_READ, OPEN_EXISTING);
  if (file || ::GetLastError() != ERROR_FILE_NOT_FOUND) return file;
  file = g_folder.OpenFile(g_fileName, kAccess, FILE_SHARE_READ, CREATE_NEW);
  if (file || ::GetLastError() != ERROR_FILE_EXISTS) return file;
  return g_folder.OpenFile(g_fileName, kAccess, FILE_SHARE_READ, OPEN_EXISTING);  // made meanwhile
}

// The log file at its end. Another process may hold it for a moment (the
// service and a desktop instance share it): then up to kLogOpenAttempts
// opens, with short growing pauses. Any other failure gives up at once, as
// this runs under the report lock, once per report.
ATL::CHandle OpenLogForAppend() {
  for (int attempt = 0; attempt < kLogOpenAttempts; ++attempt) {
    if (attempt > 0) Pause(4 * static_cast<DWORD>(attempt));  // 180 ms in all
    ATL::CHandle file = OpenOrCreateLogFile();
    if (file) {
      LARGE_INTEGER zero{};
      if (::SetFilePointerEx(file, zero, nullptr, FILE_END)) return file;
      break;
    }
    if (::GetLastError() != ERROR_SHARING_VIOLATION) break;
  }
  return {};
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
  const auto location = ReadyLocation();
  return g_folder.IsOpen() ? g_folder.Path() + std::wstring(g_fileName) : std::wstring();
}

void SetLogFilePath(const std::wstring& path) {
  SetLocation(path);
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
    const auto location = ReadyLocation();
    if (!g_folder.IsOpen()) return FALSE;
    const ATL::CHandle file = OpenLogForAppend();
    if (!file) return FALSE;
    const bool written = WriteWhole(file, text, length);
    if (TrimDue(file, Now())) TrimLogFile(file);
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
    const auto location = ReadyLocation();
    if (!g_folder.IsOpen()) return FALSE;
    ATL::CHandle file =
        g_folder.OpenFile(g_fileName, GENERIC_READ | GENERIC_WRITE | DELETE, 0, OPEN_EXISTING);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file || !::GetFileInformationByHandle(file, &information)) return FALSE;
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    if (ToUnits(now) - kLogMaxAge > ToUnits(information.ftLastWriteTime))
      return DeleteThroughHandle(file);
    const ULONGLONG size =
        (static_cast<ULONGLONG>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    if (size <= kLogHousekeepSize) return TRUE;
    const BOOL trimmed = TrimLogFile(file);
    const BOOL closed = ::CloseHandle(file.Detach());
    return trimmed && closed;
  } catch (...) {
    return FALSE;
  }
}
