#include "support/csv_line.h"

#include <gtest/gtest.h>

namespace {

using Fields = std::vector<std::wstring>;

TEST(TokenizeCsvLine, SplitsQuotedAndUnquotedFields) {
  const struct {
    const wchar_t* line;
    Fields fields;
  } cases[] = {
      {L"ProductName, \"Mirovane\"", {L"ProductName", L"Mirovane"}},
      {L"a,b,c", {L"a", L"b", L"c"}},
      {L"  a \t,\tb  ", {L"a", L"b  "}},  // the last unquoted field keeps its trailing blanks
      {L"a,,b", {L"a", L"", L"b"}},
      {L",a", {L"", L"a"}},
      {L"a,", {L"a"}},  // a comma at the end adds no empty field
      {L"a,  ", {L"a"}},
      {L"\"say \"\"hi\"\"\",x", {L"say \"hi\"", L"x"}},
      {L"\"\",x", {L"", L"x"}},
      {L"\"a\" junk, b", {L"a", L"b"}},  // text between the closing quote and the comma is lost
      {L"\"a\" junk", {L"a"}},
      {L"key, \"unfinished", {L"key"}},  // the unfinished field is not added
      {L"\"a,b\",c", {L"a,b", L"c"}},
      {L"", {}},
      {L" \t ", {}},
  };
  for (const auto& c : cases) {
    Fields fields;
    EXPECT_EQ(ATL::TokenizeCsvLine(c.line, fields), c.fields.size()) << c.line;
    EXPECT_EQ(fields, c.fields) << c.line;
  }
}

TEST(TokenizeCsvLine, AppendsToWhatTheArrayHolds) {
  Fields fields{L"kept"};
  EXPECT_EQ(ATL::TokenizeCsvLine(L"user,password", fields), 3u);
  EXPECT_EQ(fields, (Fields{L"kept", L"user", L"password"}));
}

}  // namespace
