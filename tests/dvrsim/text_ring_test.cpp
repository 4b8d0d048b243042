// The journal's and the sample logs' ring: the newest whole lines, in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dvrsim/text_ring.h"

namespace dvrsim {
namespace {

TEST(DvrsimTextRing, KeepsTheNewestWholeLinesInOrder) {
  const struct {
    size_t capacity;
    std::vector<std::wstring> lines;
    std::wstring text;
  } cases[] = {
      {16, {}, L""},
      {16, {L"a", L"bc"}, L"a\nbc\n"},
      // Exactly full, then one more character drops the oldest whole line.
      {7, {L"ab", L"c", L"d"}, L"ab\nc\nd\n"},
      {7, {L"ab", L"c", L"de"}, L"c\nde\n"},
      // Many turns of the ring: the text stays in order across its end.
      {10, {L"1", L"22", L"333", L"4444", L"55", L"6", L"777"}, L"55\n6\n777\n"},
      // A line as long as the ring keeps its end; an empty line is a line.
      {5, {L"x", L"abcdefg"}, L"defg\n"},
      {5, {L"x", L"", L"y"}, L"x\n\ny\n"},
      // A line end inside a line does not split it.
      {16, {L"a\nb"}, L"a b\n"},
  };
  for (const auto& c : cases) {
    TextRing ring(c.capacity);
    for (const std::wstring& line : c.lines) ring.Add(line);
    EXPECT_EQ(c.text, ring.Text()) << "capacity " << c.capacity << ", " << c.lines.size()
                                   << " lines";
  }
}

TEST(DvrsimTextRing, ManyLinesKeepTheLastOnes) {
  TextRing ring(1000);
  for (int i = 0; i < 100000; ++i) ring.Add(std::to_wstring(i));
  const std::wstring text = ring.Text();
  EXPECT_LE(text.size(), 1000u);
  EXPECT_EQ(0u, text.rfind(L"99", 0)) << text.substr(0, 20);  // starts at a whole line
  EXPECT_EQ(L"99998\n99999\n", text.substr(text.size() - 12));
}

}  // namespace
}  // namespace dvrsim
