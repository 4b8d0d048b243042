#include "support/crash/report_log_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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

TEST(ReportLogFilePath, DefaultIsTheExecutableNameWithLogInTheCommonApplicationDataFolder) {
  SetLogFilePath(L"");
  const std::wstring path = GetLogFilePath();
  EXPECT_NE(path.find(L"\\crash_tests.log"), std::wstring::npos);
  EXPECT_EQ(path.size(), path.find(L"\\crash_tests.log") + 16);
  EXPECT_NE(path.find(L'\\'), std::wstring::npos);
}

}  // namespace
