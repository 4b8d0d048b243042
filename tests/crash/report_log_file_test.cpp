#include "support/crash/report_log_file.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/crash/log_folder.h"
#include "support/crash/report_buffer.h"
#include "tests/crash/crash_test_files.h"

namespace {

// The log file of one test, with a tick source and open-attempt pauses the test drives.
class ReportLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s_tick = 1000;
    s_pauses.clear();
    s_onPause = nullptr;
    SetLogFilePath(log.Path());
    SetReportLogClock([] { return s_tick; },
                      [](DWORD ms) {
                        s_pauses.push_back(ms);
                        if (s_onPause) s_onPause();
                      });
  }
  void TearDown() override {
    SetReportLogClock(nullptr, nullptr);
    SetLogFilePath(L"");
  }

  static bool Flush(const std::string& text) {
    return FlushReportText(text.data(), text.size()) != 0;
  }

  CTempLogFile log;
  static DWORD s_tick;
  static std::vector<DWORD> s_pauses;
  static void (*s_onPause)();
};

DWORD ReportLogFileTest::s_tick = 0;
std::vector<DWORD> ReportLogFileTest::s_pauses;
void (*ReportLogFileTest::s_onPause)() = nullptr;

TEST_F(ReportLogFileTest, TrimKeepsTheLastMebibyte) {
  struct Case {
    size_t size;
    size_t kept;
  } const cases[] = {{1048576, 1048576}, {1048577, 1048576}, {10, 10}, {3000000, 1048576}};
  for (const Case& c : cases) {
    const std::string content = CountingText(c.size);
    log.Write(content);
    HANDLE file = ::CreateFileW(log.Path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(TrimLogFile(file));
    ::CloseHandle(file);
    EXPECT_EQ(log.Read(), content.substr(c.size - c.kept)) << c.size;
  }
}

TEST_F(ReportLogFileTest, HousekeepingDeletesOldFilesAndCutsLargeOnes) {
  struct Case {
    size_t size;
    double ageHours;
    bool exists;
    size_t kept;
  } const cases[] = {
      {100, 14 * 24 + 1, false, 0},
      {100, 14 * 24 - 1, true, 100},
      {2097152, 24, true, 2097152},
      {2097153, 24, true, 1048576},
  };
  for (const Case& c : cases) {
    const std::string content = CountingText(c.size);
    log.Write(content);
    log.SetAgeHours(c.ageHours);
    EXPECT_TRUE(HousekeepLogFile()) << c.size << " " << c.ageHours;
    ASSERT_EQ(log.Exists(), c.exists) << c.size << " " << c.ageHours;
    if (c.exists) {
      EXPECT_EQ(log.Read(), content.substr(c.size - c.kept)) << c.size;
    }
  }
  ::DeleteFileW(log.Path().c_str());
  EXPECT_FALSE(HousekeepLogFile());
}

TEST_F(ReportLogFileTest, TrimsByTimeButNeverAtTheFirstFlush) {
  const std::string start = CountingText(1500000);
  log.Write(start);
  ASSERT_TRUE(Flush("first\r\n"));
  EXPECT_EQ(log.Read(), start + "first\r\n");

  s_tick += 10 * 60 * 1000;
  ASSERT_TRUE(Flush("ten minutes\r\n"));
  EXPECT_EQ(log.Read().size(), start.size() + 20);

  s_tick += 6 * 60 * 1000;  // 16 minutes after the last trim's time
  ASSERT_TRUE(Flush("sixteen\r\n"));
  const std::string whole = start + "first\r\nten minutes\r\nsixteen\r\n";
  EXPECT_EQ(log.Read(), whole.substr(whole.size() - 1048576));
}

TEST_F(ReportLogFileTest, TrimPeriodSurvivesTheTickWrap) {
  s_tick = 0xFFFFFF00u;
  ASSERT_TRUE(Flush("first\r\n"));
  log.Write(CountingText(1200000));
  s_tick = 0x00001000u;  // a few seconds later, across the wrap
  ASSERT_TRUE(Flush("x"));
  EXPECT_EQ(log.Read().size(), 1200001u);
}

// Mended: a flood of reports between two time trims must not grow the file
// without bound; a flush that finds it over 2 MiB trims at once.
TEST_F(ReportLogFileTest, FlushTrimsAFileOverTheHousekeepingBoundAtOnce) {
  ASSERT_TRUE(Flush("first\r\n"));
  const std::string flood = CountingText(2097153);
  log.Write(flood);
  s_tick += 1000;
  ASSERT_TRUE(Flush("next\r\n"));
  const std::string whole = flood + "next\r\n";
  EXPECT_EQ(log.Read(), whole.substr(whole.size() - 1048576));
}

TEST_F(ReportLogFileTest, FileHeldWithoutWriteSharingDropsThePieceAfterTenAttempts) {
  log.Write("held\r\n");
  HANDLE holder = ::CreateFileW(log.Path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(Flush("dropped\r\n"));
  ::CloseHandle(holder);
  EXPECT_EQ(log.Read(), "held\r\n");
  // Mended: short growing pauses between the attempts, about 200 ms at most.
  ASSERT_EQ(s_pauses.size(), 9u);
  DWORD total = 0;
  for (size_t i = 0; i < s_pauses.size(); ++i) {
    EXPECT_GT(s_pauses[i], 0u);
    if (i) {
      EXPECT_GT(s_pauses[i], s_pauses[i - 1]);
    }
    total += s_pauses[i];
  }
  EXPECT_LE(total, 200u);
}

// Mended: the log file is no longer written or trimmed through a second name,
// which would carry the service's writes into another user's file.
TEST_F(ReportLogFileTest, LogFileWithASecondNameIsNeitherWrittenNorTrimmed) {
  CTempLogFile other;
  const std::string content = CountingText(2097153);
  other.Write(content);
  ASSERT_TRUE(::CreateHardLinkW(log.Path().c_str(), other.Path().c_str(), nullptr));
  EXPECT_FALSE(Flush("through the link\r\n"));
  EXPECT_FALSE(HousekeepLogFile());
  EXPECT_TRUE(other.Read() == content) << "the other file changed";
}

HANDLE g_Holder = INVALID_HANDLE_VALUE;

// Mended: another process that holds the file for a moment (the service and
// a desktop instance share it) no longer makes this one drop its report.
TEST_F(ReportLogFileTest, FileReleasedDuringThePausesGetsThePiece) {
  log.Write("held\r\n");
  g_Holder = ::CreateFileW(log.Path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(g_Holder, INVALID_HANDLE_VALUE);
  s_onPause = [] {
    if (s_pauses.size() == 3) {
      ::CloseHandle(g_Holder);
      g_Holder = INVALID_HANDLE_VALUE;
    }
  };
  EXPECT_TRUE(Flush("written\r\n"));
  if (g_Holder != INVALID_HANDLE_VALUE) ::CloseHandle(g_Holder);
  EXPECT_EQ(log.Read(), "held\r\nwritten\r\n");
}

// Mended: a log that cannot be opened was tried ten times with pauses, under
// the report lock, for each report (one per frame an exception passes). Now a
// location that cannot be used costs no attempt, and only a file that another
// process holds is tried again.
TEST_F(ReportLogFileTest, UnusableLocationIsGivenUpWithoutPauses) {
  CTempLogFile file;
  file.Write("a file\r\n");
  const std::wstring folder = log.Path() + L".d";
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  struct Case {
    const char* what;
    std::wstring path;
  } const cases[] = {
      {"no such folder", log.Path() + L".none\\x.log"},
      {"the folder is a file", file.Path() + L"\\x.log"},
      {"the log is a folder", folder},
  };
  for (const Case& c : cases) {
    s_pauses.clear();
    SetLogFilePath(c.path);
    EXPECT_FALSE(Flush("lost\r\n")) << c.what;
    EXPECT_EQ(s_pauses.size(), 0u) << c.what;
  }
  ::RemoveDirectoryW(folder.c_str());
  EXPECT_EQ(file.Read(), "a file\r\n");
}

// Mended: the result of the write was not looked at. This text ends in memory
// that may not be read, which fails the write (on Windows and under Wine).
TEST_F(ReportLogFileTest, FailedWriteIsAFailure) {
  SYSTEM_INFO system{};
  ::GetSystemInfo(&system);
  const DWORD page = system.dwPageSize;
  std::unique_ptr<char, void (*)(char*)> pages(
      static_cast<char*>(::VirtualAlloc(nullptr, 2 * page, MEM_COMMIT | MEM_RESERVE,
                                        PAGE_READWRITE)),
      [](char* p) { ::VirtualFree(p, 0, MEM_RELEASE); });
  ASSERT_TRUE(pages);
  std::fill(pages.get(), pages.get() + page, 'x');
  DWORD previous = 0;
  ASSERT_TRUE(::VirtualProtect(pages.get() + page, page, PAGE_NOACCESS, &previous));
  log.Write("before\r\n");
  EXPECT_FALSE(FlushReportText(pages.get() + page - 16, 32));
  EXPECT_EQ(log.Read().substr(0, 8), "before\r\n");
}

TEST_F(ReportLogFileTest, LongReportReachesTheFileInPiecesWithNothingLostOrRepeated) {
  auto buffer = std::make_unique<CReportBuffer>();
  std::string expected;
  buffer->BeginReport(kReportHeadingException);
  expected += "*** Exception\r\n";
  for (int i = 0; i < 100; ++i) {
    const std::string line = std::to_string(i) + ":" + CountingText(700 + i) + "\r\n";
    buffer->AppendReportText(line.c_str());
    expected += line;
    buffer->AppendReportFormat("Line %d of %s\r\n", i, "formatted");
    expected += "Line " + std::to_string(i) + " of formatted\r\n";
  }
  const std::string huge = CountingText(40000);
  buffer->AppendReportText(huge.c_str());
  expected += huge;
  buffer->EndReport();
  expected += "\r\n";
  buffer.reset();
  EXPECT_GT(expected.size(), 2u * kReportTextSize);
  EXPECT_EQ(log.Read(), expected);
}

// Mended: the log was in the common folder itself, where every user may
// create, hold or link the file. Now it is in a folder of its own.
TEST(ReportLogFilePath, DefaultIsInAFolderOfTheProgramsOwn) {
  SetLogFilePath(L"");
  const std::wstring path = GetLogFilePath();
  const std::wstring tail = L"\\crash_tests\\crash_tests.log";
  ASSERT_GT(path.size(), tail.size());
  EXPECT_EQ(path.substr(path.size() - tail.size()), tail);
  const DWORD folder =
      ::GetFileAttributesW(path.substr(0, path.size() - tail.size() + 12).c_str());
  ASSERT_NE(folder, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(folder & FILE_ATTRIBUTE_DIRECTORY);
}

// The folder and the log file are made with these descriptors. Wine keeps no
// descriptor of its own for a file (it reads one back from the Unix owner and
// mode), so what Windows applies is checked here: a protected DACL (nothing
// inherited from the folder above, where users may create files) granting full
// access to Local System and Administrators alone, which the folder passes on
// to what is made in it and the file does not.
TEST(ReportLogFilePath, FolderAndFileSecurityIsForLocalSystemAndAdministratorsOnly) {
  struct Case {
    const wchar_t* sddl;
    BYTE inheritance;
  } const cases[] = {
      {kLogFolderSecurity, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE},
      {kLogFileSecurity, 0},
  };
  for (const Case& c : cases) {
    const std::string what(c.sddl, c.sddl + ::lstrlenW(c.sddl));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1,
                                                                       &descriptor, nullptr))
        << what;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision)) << what;
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << what;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) << what;
    ASSERT_TRUE(present && dacl) << what;
    std::vector<std::string> trustees;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      ASSERT_TRUE(::GetAce(dacl, i, &ace)) << what;
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << what;
      EXPECT_EQ(allowed->Header.AceFlags, c.inheritance) << what;
      EXPECT_EQ(allowed->Mask, static_cast<DWORD>(FILE_ALL_ACCESS)) << what;
      LPWSTR sid = nullptr;
      ASSERT_TRUE(::ConvertSidToStringSidW(&allowed->SidStart, &sid)) << what;
      trustees.push_back(std::string(sid, sid + ::lstrlenW(sid)));
      ::LocalFree(sid);
    }
    ::LocalFree(descriptor);
    EXPECT_EQ(trustees, (std::vector<std::string>{"S-1-5-18", "S-1-5-32-544"})) << what;
  }
}

}  // namespace
