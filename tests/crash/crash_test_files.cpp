/*
 * Provides file helpers for the crash tests. CTempLogFile builds a path in the temporary folder
 * from the process id and a counter, and deletes any file there when constructed and when
 * destroyed. Its read and write go through the free whole-file functions. SetAge backdates the
 * last-write time through an open handle, so WriteWholeFile can age the file it still holds.
 */
#include "tests/crash/crash_test_files.h"

#include <atomic>

namespace {

// Sets the open file's last-write time to now minus the given hours.
void SetAge(HANDLE file, double hours) {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER value{};
  value.LowPart = now.dwLowDateTime;
  value.HighPart = now.dwHighDateTime;
  // FILETIME counts 100-nanosecond units, 10,000,000 per second, so 2 hours subtracts 2 * 3600 *
  // 10000000 = 72,000,000,000.
  value.QuadPart -= static_cast<ULONGLONG>(hours * 3600.0 * 10000000.0);
  FILETIME then{value.LowPart, value.HighPart};
  ::SetFileTime(file, nullptr, nullptr, &then);
}

}  // namespace

CTempLogFile::CTempLogFile() {
  // Being atomic, the counter gives each instance in one process its own name, even across
  // threads.
  static std::atomic<int> counter{0};
  wchar_t folder[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, folder);
  m_path = std::wstring(folder) + L"crash-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(++counter) + L".log";
  ::DeleteFileW(m_path.c_str());
}

CTempLogFile::~CTempLogFile() { ::DeleteFileW(m_path.c_str()); }

std::string CTempLogFile::Read() const { return ReadWholeFile(m_path); }

bool CTempLogFile::Exists() const {
  return ::GetFileAttributesW(m_path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void CTempLogFile::Write(const std::string& content) const { WriteWholeFile(m_path, content); }

void CTempLogFile::SetAgeHours(double hours) const {
  HANDLE file = ::CreateFileW(m_path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  SetAge(file, hours);
  ::CloseHandle(file);
}

std::string ReadWholeFile(const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A file that cannot be opened reads as empty, just as an empty file does.
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string content;
  char chunk[65536];
  DWORD read = 0;
  while (::ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read) content.append(chunk, read);
  ::CloseHandle(file);
  return content;
}

void WriteWholeFile(const std::wstring& path, const std::string& content, double ageHours) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  // Aging comes after the write, which would otherwise set the time back to now.
  if (ageHours > 0) SetAge(file, ageHours);
  ::CloseHandle(file);
}

std::string CountingText(size_t length) {
  std::string text(length, '\0');
  // Neighbours differ by 7, or by 8 at each multiple of 26, so no two adjacent bytes match: i=0
  // gives 'a', i=1 gives 'h', i=26 gives 'b'.
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return text;
}
