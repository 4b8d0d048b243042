/*
 * Tests ATL::ExpandReplacements, which replaces $(name) macros with values from a CReplacements
 * table, and ATL::SplitString. The cases fix the parse rules. Names match without regard to case,
 * and unknown or empty names stay as written. Values are inserted without being expanded again,
 * and a name ends at the first ')'. An unclosed "$(" fails and leaves the output untouched.
 * Passing a null output gives the same result.
 */
#include "support/replacements.h"

#include <gtest/gtest.h>

namespace {

TEST(ExpandReplacements, ExpandsKnownNamesAndLeavesTheRestAsWritten) {
  ATL::CReplacements map;
  map.Set(L"ProductName", L"Belvora");
  map.Set(L"Loop", L"$(ProductName)");
  // Keys match without regard to case, so this replaces the first entry and the count stays 2.
  map.Set(L"productname", L"Belvora");  // same key in another case: replaces
  EXPECT_EQ(map.GetCount(), 2u);

  const struct {
    const wchar_t* text;
    BOOL result;
    const wchar_t* expanded;  // when result is TRUE
  } cases[] = {
      {L"$(ProductName) Mirovane", TRUE, L"Belvora Mirovane"},
      {L"$(PRODUCTNAME)/$(productName)", TRUE, L"Belvora/Belvora"},  // names in any case
      {L"$(Unknown) stays", TRUE, L"$(Unknown) stays"},
      {L"empty $() name", TRUE, L"empty $() name"},
      {L"cost $5 (or $ 6)", TRUE, L"cost $5 (or $ 6)"},  // $ without ( is text
      {L"$$(ProductName)", TRUE, L"$Belvora"},
      {L"$(Loop)", TRUE, L"$(ProductName)"},                 // values are not expanded again
      {L"$(a$(ProductName))", TRUE, L"$(a$(ProductName))"},  // name "a$(ProductName"
      {L"x $(ProductName) $(Product", FALSE, nullptr},       // unclosed
      {L"$(", FALSE, nullptr},
      {L"", TRUE, L""},
      {L"no macros", TRUE, L"no macros"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // "untouched" shows that a failing call writes nothing to the output.
    std::wstring out = L"untouched";
    EXPECT_EQ(ATL::ExpandReplacements(map, c.text, &out), c.result);
    EXPECT_EQ(out, c.result ? c.expanded : L"untouched");
    // With a null output only the result is produced, and it must match the call with an output.
    EXPECT_EQ(ATL::ExpandReplacements(map, c.text, nullptr), c.result);
  }
}

TEST(ExpandReplacements, AnEmptyNameExpandsOnlyWhenTheTableHasIt) {
  ATL::CReplacements map;
  // An empty key makes "$()" a known name, unlike in the case table above.
  map.Set(L"", L"blank");
  std::wstring out;
  EXPECT_TRUE(ATL::ExpandReplacements(map, L"[$()]", &out));
  EXPECT_EQ(out, L"[blank]");
}

TEST(ExpandReplacements, AnEmptyTableKeepsEveryMacro) {
  ATL::CReplacements map;
  std::wstring out;
  EXPECT_TRUE(ATL::ExpandReplacements(map, L"$(ProductName)", &out));
  EXPECT_EQ(out, L"$(ProductName)");
  map.RemoveAll();
  EXPECT_EQ(map.GetCount(), 0u);
}

TEST(SplitString, KeepsEmptyPiecesButNoEmptyLastOne) {
  using Pieces = std::vector<std::wstring>;
  const struct {
    const wchar_t* text;
    Pieces pieces;
  } cases[] = {
      {L"a\n\nb\n", {L"a", L"", L"b"}},
      {L"a\nb", {L"a", L"b"}},
      {L"\na", {L"", L"a"}},
      {L"\n", {L""}},
      {L"", {}},
      {L"one", {L"one"}},
  };
  for (const auto& c : cases) {
    // "kept" shows that SplitString appends and returns the total size. For example, "a\n\nb\n"
    // gives kept, a, an empty piece, b, and a return of 4.
    Pieces pieces{L"kept"};
    EXPECT_EQ(ATL::SplitString(c.text, pieces, L'\n'), c.pieces.size() + 1) << c.text;
    Pieces expected{L"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(pieces, expected) << c.text;
  }
}

}  // namespace
