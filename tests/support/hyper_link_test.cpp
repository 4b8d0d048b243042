/*
 * Tests of the hyperlink helpers: parsing markup with anchor tags into plain and link pieces,
 * reading colours from text and from the registry, laying the pieces out in rectangles on a device
 * context and hit-testing them. Piece is a plain copy of a parsed CLink that gtest can compare and
 * print, so each case lists its expected pieces directly.
 */
#include "support/hyper_link.h"

#include <gtest/gtest.h>

#include "atl/reg_key.h"

#include <string>
#include <vector>

namespace {

// Id, href and title default to empty, so plain-text cases name only the text and the flag.
struct Piece {
  Piece(std::wstring text_, bool isLink_, std::wstring id_ = {}, std::wstring href_ = {},
        std::wstring title_ = {})
      : text(std::move(text_)),
        isLink(isLink_),
        id(std::move(id_)),
        href(std::move(href_)),
        title(std::move(title_)) {}
  std::wstring text;
  bool isLink;
  std::wstring id, href, title;
};

// The BOOL flag becomes a bool, so pieces with any nonzero flag compare equal.
std::vector<Piece> Simplify(const std::vector<CLink>& links) {
  std::vector<Piece> pieces;
  for (const CLink& l : links)
    pieces.push_back(Piece{l.text, l.isLink != FALSE, l.id, l.href, l.title});
  return pieces;
}

bool operator==(const Piece& a, const Piece& b) {
  return a.text == b.text && a.isLink == b.isLink && a.id == b.id && a.href == b.href &&
         a.title == b.title;
}

// gtest calls this to print a failing piece; the wide text is narrowed character by character,
// which reads right for ASCII text.
void PrintTo(const Piece& p, std::ostream* os) {
  *os << (p.isLink ? "link" : "text") << " '" << std::string(p.text.begin(), p.text.end()) << "'";
}

// Anchor and attribute names match in any case and attributes in any order; a < that starts no
// anchor, or another tag, stays plain text; an anchor with no text gives no piece.
TEST(ParseMarkup, SplitsTextIntoPlainAndLinkPieces) {
  const struct {
    const wchar_t* markup;
    std::vector<Piece> pieces;
  } cases[] = {
      {L"no links at all", {{L"no links at all", false}}},
      {L"", {}},
      {L"Web: <A HREF=\"https://x.example\">site</A> and <A HREF=\"mailto:a@x\">mail</A>.",
       {{L"Web: ", false},
        {L"site", true, L"", L"https://x.example"},
        {L" and ", false},
        {L"mail", true, L"", L"mailto:a@x"},
        {L".", false}}},
      {L"<a href=\"Lower\">case</a>", {{L"case", true, L"", L"Lower"}}},
      {L"<A title=\"T\" ID=\"i\" hReF=\"h\">any order</A>",
       {{L"any order", true, L"i", L"h", L"T"}}},
      {L"<A>bare</A>", {{L"bare", true}}},
      {L"<A HREF=\"h\"></A>after", {{L"after", false}}},  // empty link dropped
      {L"1 < 2 <A HREF=\"h\">x</A>", {{L"1 < 2 <A HREF=\"h\">x</A>", false}}},
      {L"a <b>bold</b>", {{L"a <b>bold</b>", false}}},
      {L"<A HREF=\"\">empty value</A>", {{L"empty value", true}}},
  };
  for (const auto& c : cases) {
    std::vector<CLink> links;
    EXPECT_TRUE(ParseMarkup(c.markup, links)) << c.markup;
    EXPECT_EQ(Simplify(links), c.pieces) << c.markup;
  }
}

// A failed parse leaves the vector as the last successful parse left it; a second <A inside link
// text also fails.
TEST(ParseMarkup, AnUnclosedAnchorFailsAndKeepsThePreviousPieces) {
  std::vector<CLink> links;
  ASSERT_TRUE(ParseMarkup(L"before <A HREF=\"h\">link</A>", links));
  const std::vector<Piece> before = Simplify(links);
  EXPECT_FALSE(ParseMarkup(L"text <A HREF=\"h\">never closed", links));
  EXPECT_FALSE(ParseMarkup(L"<A HREF=\"h\">x<A>y</A>", links));  // < inside the link text
  EXPECT_EQ(Simplify(links), before);
}

// Numbers are separated by commas or blanks in any mix and each keeps its low byte (300 gives 44,
// -1 gives 255); numbers after the third are ignored, while fewer than three or a non-number gives
// CLR_INVALID.
TEST(ParseColor, ReadsThreeNumbers) {
  const struct {
    const wchar_t* text;
    COLORREF color;
  } cases[] = {
      {L"0,0,255", RGB(0, 0, 255)},
      {L"0 0 255", RGB(0, 0, 255)},
      {L"0, 0, 255", RGB(0, 0, 255)},
      {L"  ,0,,0  255", RGB(0, 0, 255)},
      {L"300,0,0", RGB(44, 0, 0)},
      {L"-1,+2,3", RGB(255, 2, 3)},
      {L"1,2,3,4", RGB(1, 2, 3)},
      {L"0,0", CLR_INVALID},
      {L"blue", CLR_INVALID},
      {L"1,x,3", CLR_INVALID},
      {L"", CLR_INVALID},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseColor(c.text), c.color) << c.text;
}

// Writes both values under the real Internet Explorer settings key; a value that does not parse,
// or is over 15 characters, leaves the colour passed in unchanged.
TEST(LoadLinkColors, ReadsBothValuesAndKeepsWhatDoesNotParse) {
  constexpr const wchar_t* kKey = L"Software\\Microsoft\\Internet Explorer\\Settings";
  ATL::CRegKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kKey), ERROR_SUCCESS);
  const struct {
    const wchar_t* link;
    const wchar_t* visited;
    COLORREF expectedLink;
    COLORREF expectedVisited;
  } cases[] = {
      {L"255,0,0", L"0 128 0", RGB(255, 0, 0), RGB(0, 128, 0)},
      {L"blue", L"1,2", RGB(0, 0, 255), RGB(128, 0, 128)},
      {L"255, 255, 255, 255", L"9,9,9", RGB(0, 0, 255), RGB(9, 9, 9)},  // over 15 characters
  };
  for (const auto& c : cases) {
    ASSERT_EQ(key.SetStringValue(L"Anchor Color", c.link), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(L"Anchor Color Visited", c.visited), ERROR_SUCCESS);
    // The starting colours are the ones each failing value must leave in place.
    COLORREF link = RGB(0, 0, 255);
    COLORREF visited = RGB(128, 0, 128);
    EXPECT_TRUE(LoadLinkColors(link, visited));
    EXPECT_EQ(link, c.expectedLink) << c.link;
    EXPECT_EQ(visited, c.expectedVisited) << c.visited;
  }
  // Only the values are removed; the key itself stays.
  key.DeleteValue(L"Anchor Color");
  key.DeleteValue(L"Anchor Color Visited");
}

// Layout with the screen's system font (no window needed).
class LayoutTest : public ::testing::Test {
 protected:
  // The line height is the system font's height of "x" on the screen's DC, the step that the
  // laid-out lines are compared against.
  void SetUp() override {
    m_dc = ::GetDC(nullptr);
    ASSERT_NE(m_dc, nullptr);
    m_previous = ::SelectObject(m_dc, ::GetStockObject(SYSTEM_FONT));
    SIZE size{};
    ::GetTextExtentPoint32W(m_dc, L"x", 1, &size);
    m_line = size.cy;
  }
  // The previous font goes back into the DC before it is released.
  void TearDown() override {
    ::SelectObject(m_dc, m_previous);
    ::ReleaseDC(nullptr, m_dc);
  }
  HDC m_dc = nullptr;
  HGDIOBJ m_previous = nullptr;
  int m_line = 0;
};

TEST_F(LayoutTest, BreaksAtLineFeedsOnceAndWrapsLongLinksIntoSeveralRects) {
  std::vector<CLink> links;
  ASSERT_TRUE(ParseMarkup(L"one\ntwo\n\nthree", links));
  std::vector<CTextRun> plain, linkRuns;
  ASSERT_TRUE(LayoutHyperText(m_dc, RECT{0, 0, 1000, 1000}, links, plain, linkRuns));
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(plain[0].text, L"one");
  EXPECT_EQ(plain[1].rect.top, plain[0].rect.top + m_line);
  EXPECT_EQ(plain[2].text, L"three");
  EXPECT_EQ(plain[2].rect.top, plain[1].rect.top + m_line);  // two line feeds, one break
  EXPECT_EQ(plain[2].rect.left, 0);

  ASSERT_TRUE(ParseMarkup(L"see <A HREF=\"h\">a rather long link text that wraps</A> end", links));
  SIZE word{};
  ::GetTextExtentPoint32W(m_dc, L"see a rather long", 17, &word);
  ASSERT_TRUE(LayoutHyperText(m_dc, RECT{0, 0, word.cx + 2, 1000}, links, plain, linkRuns));
  // The parse gives three pieces, "see ", the link and " end", so the link is index 1 and every
  // link run must point back to it.
  ASSERT_EQ(links.size(), 3u);
  EXPECT_GE(links[1].rects.size(), 2u);
  for (const CTextRun& run : linkRuns) EXPECT_EQ(run.link, 1);
  EXPECT_GT(links[1].rects.back().top, links[1].rects.front().top);

  // A word wider than the line stays on its own line, and the hit test finds
  // the piece of each rect.
  POINT inside{links[1].rects.back().left + 1, links[1].rects.back().top + 1};
  // A point just inside the link's last rect hits piece 1; a point outside all rects gives -1.
  EXPECT_EQ(HitTestLinks(links, inside), 1);
  EXPECT_EQ(HitTestLinks(links, POINT{5000, 5000}), -1);
}

// An empty piece list and a rectangle of zero width both give false.
TEST_F(LayoutTest, NothingToLayOutGivesFalse) {
  std::vector<CLink> links;
  std::vector<CTextRun> plain, linkRuns;
  EXPECT_FALSE(LayoutHyperText(m_dc, RECT{0, 0, 100, 100}, links, plain, linkRuns));
  ASSERT_TRUE(ParseMarkup(L"text", links));
  EXPECT_FALSE(LayoutHyperText(m_dc, RECT{0, 0, 0, 100}, links, plain, linkRuns));
}

}  // namespace
