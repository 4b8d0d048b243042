/*
 * Unit tests for the shared text helpers: printf-style formatting, resource and version
 * formatting, the version resource of the test's own executable, line picking, date and time text
 * and system message lookup. Several cases pin edge results such as empty text for a zero version,
 * a missing resource or an unknown message code.
 */
#include <gtest/gtest.h>

#include "atl/hresult.h"
#include "support/date_time_text.h"
#include "support/format_string.h"
#include "support/message_text.h"
#include "support/text_line.h"
#include "support/version_number.h"

namespace {

using ATL::FormatString;

// In the platform's wide dialect %s takes a wide string just as %ls does; the 5000-character
// argument checks that the result is not cut at a small fixed buffer.
TEST(FormatString, FollowsThePlatformWideDialect) {
  EXPECT_EQ(FormatString(L"%s", L"wide"), L"wide");
  EXPECT_EQ(FormatString(L"%ls", L"wide"), L"wide");
  EXPECT_EQ(FormatString(L"{%ls-%ls}", L"a1", L"b2"), L"{a1-b2}");
  EXPECT_EQ(FormatString(L"%s.lang-%d%s", L"Mirovane", -7, L".dll"), L"Mirovane.lang--7.dll");
  EXPECT_EQ(FormatString(L"%d", INT_MIN), L"-2147483648");
  EXPECT_EQ(FormatString(L""), L"");
  const std::wstring longText(5000, L'x');
  EXPECT_EQ(FormatString(L"<%s>", longText.c_str()), L"<" + longText + L">");
}

// A null format is reported by throwing CAtlException with E_INVALIDARG; reaching the next line
// means nothing was thrown.
TEST(FormatString, NullFormatThrowsInvalidArgument) {
  try {
    FormatString(nullptr);
    ADD_FAILURE() << "nothing thrown";
  } catch (const ATL::CAtlException& e) {
    EXPECT_EQ(e.m_hr, E_INVALIDARG);
  }
}

// A string resource of the test formats with a name and a count; an id with no string gives empty
// text rather than an error.
TEST(FormatResourceString, FormatsTheStringResourceOrGivesEmpty) {
  EXPECT_EQ(ATL::FormatResourceString(57216, L"Box", 5), L"Box (closing in 5 seconds)");
  EXPECT_EQ(ATL::FormatResourceString(57217, L"Box", 5), L"");
}

TEST(FormatVersion, FormatsFourPartsCutsAt63AndGivesEmptyForZero) {
  const ULONGLONG version = 0x0001000200030004ull;
  EXPECT_EQ(ATL::FormatVersion(version, L"%d.%d.%d.%d"), L"1.2.3.4");
  EXPECT_EQ(ATL::FormatVersion(0xFFFF00000000FFFFull, L"%d.%d.%d.%d"), L"65535.0.0.65535");
  EXPECT_EQ(ATL::FormatVersion(version, L"Product Version %d.%d.%d.%d"),
            L"Product Version 1.2.3.4");
  EXPECT_EQ(ATL::FormatVersion(0, L"%d.%d.%d.%d"), L"");
  const std::wstring longFormat = std::wstring(60, L'v') + L" %d.%d.%d.%d";
  // The result stops at 63 characters: 60 'v', a blank, "1" and "." make 63.
  EXPECT_EQ(ATL::FormatVersion(version, longFormat.c_str()), std::wstring(60, L'v') + L" 1.");
  const std::wstring exact = std::wstring(56, L'v') + L"%d.%d.%d.%d";  // exactly 63
  EXPECT_EQ(ATL::FormatVersion(version, exact.c_str()), std::wstring(56, L'v') + L"1.2.3.4");
}

TEST(VersionNumber, ReadsTheVersionResourceOfAFile) {
  const std::wstring self = ATL::GetModuleFilePath(nullptr);
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(self.substr(self.size() - 4), L".exe");
  // The test executable carries a version resource with these file and product numbers; a missing
  // file and a null path both give 0.
  EXPECT_EQ(ATL::GetFileVersionNumber(self.c_str()), 0x0001000200030004ull);
  EXPECT_EQ(ATL::GetProductVersionNumber(self.c_str()), 0x0005000600070008ull);
  EXPECT_EQ(ATL::GetFileVersionNumber(L"C:\\no\\such\\file.dll"), 0u);
  EXPECT_EQ(ATL::GetProductVersionNumber(nullptr), 0u);
}

// Lines are split at line feeds only, so a number past the last line gives empty text.
TEST(GetTextLine, CountsLinesFromZeroAtLineFeeds) {
  const struct {
    const wchar_t* text;
    unsigned line;
    const wchar_t* expected;
  } cases[] = {
      {L"Service\nApplication\n", 0, L"Service"},
      {L"Service\nApplication\n", 1, L"Application"},
      {L"Service\nApplication\n", 2, L""},
      {L"Service\nApplication\n", 9, L""},
      {L"one line", 0, L"one line"},
      {L"one line", 1, L""},
      {L"crlf\r\nnext", 0, L"crlf\r"},  // the carriage return stays with its line
      {L"\n\nthird", 2, L"third"},
      {L"", 0, L""},
  };
  for (const auto& c : cases) EXPECT_EQ(ATL::GetTextLine(c.text, c.line), c.expected) << c.text;
}

TEST(DateTimeText, DateComesBeforeTimeSeparatedByOneBlank) {
  const DATE date = 45000.75;  // 15 March 2023, 18:00
  const std::wstring dateText = ATL::FormatDateTextFromDate(date);
  const std::wstring timeText = ATL::FormatTimeTextFromDate(date);
  ASSERT_FALSE(dateText.empty());
  ASSERT_FALSE(timeText.empty());
  EXPECT_NE(dateText.find(L"2023"), std::wstring::npos);
  // The combined text is the date text, one blank, then the time text.
  EXPECT_EQ(ATL::FormatDateTimeText(date), dateText + L" " + timeText);
}

TEST(MessageText, SystemTextsAndUnknownCodes) {
  EXPECT_FALSE(ATL::FormatSystemMessage(ERROR_ACCESS_DENIED).empty());
  // An unknown code gives empty text, not a placeholder message.
  EXPECT_EQ(ATL::FormatSystemMessage(0x2FFFFFFF), L"");
  EXPECT_EQ(ATL::FormatResourceModuleMessage(0x81320001), L"");  // the test has no message table
}

}  // namespace
