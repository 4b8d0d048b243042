/*
 * Unit tests for the tray's text helpers: duration text, the uptime line added to the tip, copying
 * into the fixed tooltip buffer, the refresh throttle's timing on a wrapping tick counter, and the
 * registry switch for the performance data in the tip. Each test runs a table of cases through the
 * function under test and checks the exact result, so a change of format shows up as a failed
 * case.
 */
#include <gtest/gtest.h>

#include <string>

#include "atl/reg_key.h"
#include "shell/tooltip_refresh_throttle.h"
#include "shell/tray_texts.h"

namespace {

TEST(FormatDuration, WritesDaysOnlyWhenThereAreAny) {
  const struct {
    ULONGLONG seconds;
    const wchar_t* text;
  } cases[] = {
      {0, L"00:00:00"},
      {59, L"00:00:59"},
      {60, L"00:01:00"},
      {3599, L"00:59:59"},
      {86399, L"23:59:59"},
      {86400, L"1 days, 00:00:00"},
      {86400 + 3600 + 60 + 1, L"1 days, 01:01:01"},
      {10 * 86400 + 5, L"10 days, 00:00:05"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

// FILETIME counts 100-nanosecond units, so one second is 10,000,000 of them; the two halves are
// joined into one 64-bit value, reduced, and split again.
FILETIME FileTimeSecondsBefore(const FILETIME& now, ULONGLONG seconds) {
  ULARGE_INTEGER value{{now.dwLowDateTime, now.dwHighDateTime}};
  value.QuadPart -= seconds * 10000000ull;
  return FILETIME{value.LowPart, value.HighPart};
}

TEST(AppendUptimeLine, AppendsDurationStartAndProcessIdOnASecondLine) {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  std::wstring text = L"Mirovane (Application Mode)";
  // 90061 seconds is 86400 + 3600 + 60 + 1, which FormatDuration writes as 1 days, 01:01:01.
  AppendUptimeLine(text, FileTimeSecondsBefore(now, 90061), now, 4242);
  const std::wstring head = L"Mirovane (Application Mode)\r\nUptime 1 days, 01:01:01 since ";
  ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
  // The process id closes the line in brackets: the 7 characters of " [4242]".
  EXPECT_EQ(text.substr(text.size() - 7), L" [4242]");
  // Between the head and the id there must be more than 8 characters left for the start's date and
  // time.
  EXPECT_GT(text.size(), head.size() + 7 + 8) << "the start date and time";

  // A creation time after now (clock changed) counts as no uptime.
  std::wstring early;
  // Creation and now are passed the other way round, so the start lies 5 s after now; from an
  // empty text the appended line begins with its own line break.
  AppendUptimeLine(early, now, FileTimeSecondsBefore(now, 5), 1);
  EXPECT_EQ(early.compare(0, 20, L"\r\nUptime 00:00:00 si"), 0) << early;
}

TEST(CopyTooltipText, KeepsUpTo127CharactersAndMarksALongerTextWhenAsked) {
  const struct {
    size_t length;
    bool markCut;
    size_t shown;   // characters of the text shown
    bool ellipsis;  // "..." after them
  } cases[] = {
      {0, true, 0, false},      {5, true, 5, false},      {127, true, 127, false},
      {128, true, 124, true},   {300, true, 124, true},   {127, false, 127, false},
      {128, false, 127, false}, {300, false, 127, false},
  };
  for (const auto& c : cases) {
    std::wstring text;
    for (size_t i = 0; i < c.length; ++i) text += static_cast<wchar_t>(L'a' + i % 26);
    wchar_t tip[kTooltipSize];
    // The buffer is filled with '#' first, so a missing terminator or a stray leftover character
    // shows in the comparison.
    std::fill(std::begin(tip), std::end(tip), L'#');
    CopyTooltipText(tip, text, c.markCut);
    // With markCut a text over 127 characters keeps 124 and gets "...", still 127 characters;
    // without it the text is cut at 127 with no mark.
    const std::wstring expected = text.substr(0, c.shown) + (c.ellipsis ? L"..." : L"");
    EXPECT_EQ(std::wstring(tip), expected) << c.length << " " << c.markCut;
    EXPECT_EQ(tip[kTooltipSize - 1], L'\0');
  }
}

TEST(TooltipRefreshThrottle, RefreshesOnTheFirstMoveThenWaits10sAfterARefreshAnd3sAfterAFailure) {
  enum Step { kAsk, kSucceed, kFail };
  const struct {
    Step step;
    DWORD tick;
    bool due;
  } steps[] = {
      {kAsk, 5000, true},  // first move after creation
      {kSucceed, 5000, false},
      {kAsk, 5001, false},
      {kAsk, 14999, false},
      {kAsk, 15000, true},
      {kFail, 15000, false},
      {kAsk, 15001, false},
      {kAsk, 17999, false},
      {kAsk, 18000, true},
      {kSucceed, 18000, false},
      {kAsk, 27999, false},
      {kAsk, 28000, true},
      // across the wrap of the 32-bit counter
      {kSucceed, 0xFFFFF000u, false},
      {kAsk, 0x00001000u, false},
      {kAsk, 0x00001710u, true},
      {kFail, 0xFFFFFF00u, false},
      {kAsk, 0x00000AB7u, false},
      {kAsk, 0x00000AB8u, true},
  };
  // The throttle's state carries from step to step, so the order of the table matters: each IsDue
  // answer depends on the Succeeded or Failed call before it.
  CTooltipRefreshThrottle throttle;
  for (const auto& s : steps) {
    switch (s.step) {
      case kAsk:
        // Across the wrap: a success at 0xFFFFF000 is 0x1000 ticks before it, so 10000 ticks later
        // is 0x1710 (0x1000 + 0x1710 = 0x2710); a failure at 0xFFFFFF00 is due 3000 ticks later at
        // 0xAB8 (0x100 + 0xAB8 = 0xBB8).
        EXPECT_EQ(throttle.IsDue(s.tick), s.due) << std::hex << s.tick;
        break;
      case kSucceed:
        throttle.Succeeded(s.tick);
        break;
      case kFail:
        throttle.Failed(s.tick);
        break;
    }
  }
}

// HKEY_CURRENT_USER of this process goes to a scratch key, so a missing key is
// really missing and nothing of the prefix is touched.
class TrayTipSwitch : public testing::Test {
 protected:
  // RegOverridePredefKey makes HKEY_CURRENT_USER of this process open the scratch key, so the
  // product key the test creates lands under it; the process id in the name keeps parallel runs
  // apart.
  void SetUp() override {
    m_scratch = L"Software\\Mirovane Tests\\tray-" + std::to_wstring(::GetCurrentProcessId());
    ASSERT_EQ(m_root.Create(HKEY_CURRENT_USER, m_scratch.c_str()), ERROR_SUCCESS);
    ASSERT_EQ(::RegOverridePredefKey(HKEY_CURRENT_USER, m_root), ERROR_SUCCESS);
  }
  // The override is undone first, so HKEY_CURRENT_USER is the real one again and RegDeleteTreeW
  // finds the scratch key by its path there.
  void TearDown() override {
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    m_root.Close();
    ::RegDeleteTreeW(HKEY_CURRENT_USER, m_scratch.c_str());
  }

  std::wstring m_scratch;
  ATL::CRegKey m_root;
};

TEST_F(TrayTipSwitch, ZeroHidesTheUptimeAnythingElseOrNothingShowsIt) {
  // With neither the key nor the value the switch counts as on.
  EXPECT_TRUE(IsTrayTipPerformanceDataEnabled()) << "no key";
  ATL::CRegKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, L"SOFTWARE\\Dovecrest\\Belvora\\Mirovane"),
            ERROR_SUCCESS);
  EXPECT_TRUE(IsTrayTipPerformanceDataEnabled()) << "no value";
  const wchar_t* name = L"Show Performance Data in System Tray Icon Tip";
  const struct {
    DWORD value;
    BOOL enabled;
  } values[] = {{0, FALSE}, {1, TRUE}, {7, TRUE}};
  for (const auto& v : values) {
    ASSERT_EQ(key.SetDWORDValue(name, v.value), ERROR_SUCCESS);
    EXPECT_EQ(IsTrayTipPerformanceDataEnabled(), v.enabled) << v.value;
  }
  // A string value, even "0", is not read as the switch, which then stays on.
  ASSERT_EQ(key.SetStringValue(name, L"0"), ERROR_SUCCESS);
  EXPECT_TRUE(IsTrayTipPerformanceDataEnabled()) << "not a DWORD";
}

}  // namespace
