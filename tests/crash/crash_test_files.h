// Files of the crash-report tests: a fresh log path per test, whole-file reads
// and writes, file times.
#pragma once

#include <windows.h>

#include <string>

// A path in the temporary folder that no file has; removed by the destructor.
class CTempLogFile {
 public:
  CTempLogFile();
  ~CTempLogFile();
  CTempLogFile(const CTempLogFile&) = delete;
  CTempLogFile& operator=(const CTempLogFile&) = delete;

  const std::wstring& Path() const { return m_path; }
  std::string Read() const;
  bool Exists() const;
  void Write(const std::string& content) const;
  // Sets the last-write time to now minus the given hours.
  void SetAgeHours(double hours) const;

 private:
  std::wstring m_path;
};

// Whole-file reads and writes of any path; the write sets the last-write time
// to now minus the given hours.
std::string ReadWholeFile(const std::wstring& path);
void WriteWholeFile(const std::wstring& path, const std::string& content, double ageHours = 0);

// A text of the given length whose bytes all differ from their neighbours'
// positions, so that a cut shows where it was made.
std::string CountingText(size_t length);
