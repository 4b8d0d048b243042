/*
 * Turns anchor markup into a vector of CLink pieces, lays those pieces out word by word into
 * rectangles and CTextRun runs per line, hit-tests and paints them, and reads the two link colours
 * from the registry. ParseMarkup fills the pieces. LayoutHyperText then clears and refills each
 * piece's rects and the plain and link run vectors, which HitTestLinks, PaintHyperText and
 * GetHyperFocusRect read afterwards. Layout must therefore run again after every parse or size
 * change. Colours are stored as "r, g, b" text and decoded by ParseColor.
 */
#include "support/hyper_link.h"

#include <boost/regex.hpp>

#include <climits>

#include "atl/reg_key.h"
#include "support/registry_string.h"

namespace {

using Match = boost::match_results<std::wstring::const_iterator>;

// Returns capture group 1 of the first match anywhere in the attribute text, or an empty string
// when there is none; for HREF="a" ID="x" and the ID expression the result is x.
std::wstring Attribute(const std::wstring& attributes, const boost::wregex& expression) {
  boost::wsmatch match;
  return boost::regex_search(attributes, match, expression) ? match.str(1) : std::wstring();
}

bool IsSeparator(wchar_t c) { return c == L' ' || c == L','; }

// An optional sign and at least one decimal digit; what follows the digits is
// ignored, as the platform's conversion does.
bool ParseNumber(const std::wstring& token, int& value) {
  size_t at = 0;
  bool negative = false;
  // A leading sign is consumed only when something may follow it; "-" alone then fails the digit
  // test below.
  if (at < token.size() && (token[at] == L'+' || token[at] == L'-')) negative = token[at++] == L'-';
  if (at >= token.size() || token[at] < L'0' || token[at] > L'9') return false;
  unsigned int number = 0;
  // The digits accumulate in unsigned arithmetic, which wraps on overflow; "-12px" gives -12 and
  // "+7" gives 7.
  for (; at < token.size() && token[at] >= L'0' && token[at] <= L'9'; ++at)
    number = number * 10u + static_cast<unsigned int>(token[at] - L'0');
  value = static_cast<int>(negative ? 0u - number : number);
  return true;
}

bool ReadColor(HKEY key, const wchar_t* name, COLORREF& color) {
  std::wstring text;
  // A missing value, a failed read or text longer than 15 characters returns false and leaves
  // color as it was.
  if (!ATL::QueryRegistryString(key, name, text) || text.size() > 15) return false;
  const COLORREF parsed = ParseColor(text);
  if (parsed == CLR_INVALID) return false;
  color = parsed;
  return true;
}

// Any character above the space counts, so a word is a maximal run of characters that are neither
// blanks nor control characters.
bool IsWordCharacter(wchar_t c) { return c > 0x20; }

}  // namespace

BOOL ParseMarkup(const std::wstring& text, std::vector<CLink>& pieces) {
  using boost::regex_constants::icase;
  // match_continuous below anchors each pattern at the current position: group 1 is the text
  // before the next less-than sign, and group 2 holds the raw attributes of an A tag.
  static const boost::wregex opening(L"^([^<]*)<A *([^>]*)>", icase);
  static const boost::wregex closing(L"^([^<]*)</A>", icase);
  static const boost::wregex id(L"ID=\"([^\"]+)\"", icase);
  static const boost::wregex href(L"HREF=\"([^\"]+)\"", icase);
  static const boost::wregex title(L"TITLE=\"([^\"]+)\"", icase);

  std::vector<CLink> parsed;
  auto at = text.cbegin();
  while (at != text.cend()) {
    Match open;
    // No anchor starts at the current position, so everything left, including any less-than sign
    // that began no anchor, becomes one plain piece.
    if (!boost::regex_search(at, text.cend(), open, opening, boost::match_continuous)) {
      CLink plain;
      plain.text.assign(at, text.cend());
      parsed.push_back(std::move(plain));
      break;
    }
    // Empty text before a tag adds no piece, so no plain piece with empty text is made here.
    if (open.length(1) > 0) {
      CLink plain;
      plain.text = open.str(1);
      parsed.push_back(std::move(plain));
    }
    Match close;
    // The closing tag must follow with no less-than sign in between, so a nested or missing
    // closing tag fails the whole parse.
    if (!boost::regex_search(open[0].second, text.cend(), close, closing, boost::match_continuous))
      return FALSE;
    // For Go <a href="x">here</a>. the pieces are "Go ", the link "here" with href x, and "."; a
    // link with empty text yields nothing.
    if (close.length(1) > 0) {
      const std::wstring attributes = open.str(2);
      CLink link;
      link.text = close.str(1);
      link.isLink = TRUE;
      link.id = Attribute(attributes, id);
      link.href = Attribute(attributes, href);
      link.title = Attribute(attributes, title);
      parsed.push_back(std::move(link));
    }
    at = close[0].second;
  }
  // The result is swapped in only after a full parse, so a failure leaves pieces unchanged; empty
  // text produces an empty vector and TRUE.
  pieces.swap(parsed);
  return TRUE;
}

// Three tokens are read, each after skipping blanks and commas, and anything after the third is
// ignored. "0, 128,255" gives RGB(0, 128, 255), "300,0,0" gives red 44 since 300 & 0xFF is 44, and
// "1,2" or "a,2,3" give CLR_INVALID.
COLORREF ParseColor(const std::wstring& text) {
  int parts[3] = {};
  size_t at = 0;
  for (int& part : parts) {
    while (at < text.size() && IsSeparator(text[at])) ++at;
    const size_t start = at;
    while (at < text.size() && !IsSeparator(text[at])) ++at;
    if (start == at || !ParseNumber(text.substr(start, at - start), part)) return CLR_INVALID;
  }
  return RGB(parts[0] & 0xFF, parts[1] & 0xFF, parts[2] & 0xFF);
}

BOOL LoadLinkColors(COLORREF& link, COLORREF& visited) {
  ATL::CRegKey key;
  const LONG error =
      key.Open(HKEY_CURRENT_USER, L"Software\\Microsoft\\Internet Explorer\\Settings", KEY_READ);
  if (error != ERROR_SUCCESS) {
    ::SetLastError(static_cast<DWORD>(error));
    return FALSE;
  }
  // The results are not checked: each colour keeps its previous value when its registry value is
  // absent or does not parse.
  ReadColor(key, L"Anchor Color", link);
  ReadColor(key, L"Anchor Color Visited", visited);
  return TRUE;
}

BOOL LayoutHyperText(HDC dc, const RECT& area, std::vector<CLink>& pieces,
                     std::vector<CTextRun>& plainRuns, std::vector<CTextRun>& linkRuns) {
  plainRuns.clear();
  linkRuns.clear();
  if (pieces.empty()) return FALSE;
  // Rects are cleared before the area check, so an empty area leaves no stale rects for hit tests.
  for (CLink& piece : pieces) piece.rects.clear();
  if (area.left >= area.right || area.top >= area.bottom) return FALSE;

  std::wstring text;
  for (const CLink& piece : pieces) text += piece.text;
  if (text.empty()) return FALSE;
  const int length = static_cast<int>(text.size());
  // One measurement: the extent of every prefix of the text.
  std::vector<int> prefix(text.size() + 1, 0);
  SIZE size{};
  // GetTextExtentExPointW writes the extent of each prefix into prefix[1..] and prefix[0] stays 0,
  // so the width of characters [a, b) is prefix[b] - prefix[a]. INT_MAX as the limit makes it
  // measure the whole text.
  if (!::GetTextExtentExPointW(dc, text.c_str(), length, INT_MAX, nullptr, prefix.data() + 1,
                               &size))
    return FALSE;
  TEXTMETRICW metrics{};
  // Falls back to the measured height when the metrics cannot be read.
  const int lineHeight = ::GetTextMetricsW(dc, &metrics) ? metrics.tmHeight : size.cy;

  std::vector<RECT> chars(text.size());
  int x = area.left;
  int y = area.top;
  // Each step places one unit: a whole word, or a single blank or control character.
  for (size_t start = 0; start < text.size();) {
    size_t end = start + 1;
    if (IsWordCharacter(text[start]))
      while (end < text.size() && IsWordCharacter(text[end])) ++end;
    const bool control = !IsWordCharacter(text[start]) && text[start] < 0x20;
    const int width = control ? 0 : prefix[end] - prefix[start];
    // A lone space never starts a new line, so trailing spaces stay on their line even past the
    // right edge.
    const bool blank = end == start + 1 && text[start] == L' ';
    // Only a unit that is not already at the line start wraps, so a word wider than the area still
    // takes its own line and overflows. With area.left 0, right 100, x 80 and a 30-wide word, x
    // becomes 0 and y moves down one line.
    if (x != area.left && ((!blank && x + width > area.right) || text[start] == L'\n')) {
      x = area.left;
      y += lineHeight;
    }
    for (size_t i = start; i < end; ++i) {
      const int w = control ? 0 : prefix[i + 1] - prefix[i];
      // Control characters get zero-width rects at the current position, so line feeds take no
      // space.
      chars[i] = RECT{x, y, x + w, y + lineHeight};
      x += w;
    }
    start = end;
  }

  size_t position = 0;
  // Second pass: the characters of each piece are cut into runs at control characters, which are
  // left out, and wherever the line changes.
  for (size_t index = 0; index < pieces.size(); ++index) {
    CLink& piece = pieces[index];
    const size_t end = position + piece.text.size();
    size_t runStart = position;
    auto finish = [&](size_t runEnd) {
      if (runEnd <= runStart) return;
      // A run's rect spans from its first character's left edge to its last character's right
      // edge, on the first character's line.
      const RECT rect{chars[runStart].left, chars[runStart].top, chars[runEnd - 1].right,
                      chars[runStart].bottom};
      piece.rects.push_back(rect);
      CTextRun run{static_cast<int>(index), rect, text.substr(runStart, runEnd - runStart)};
      (piece.isLink ? linkRuns : plainRuns).push_back(std::move(run));
    };
    for (size_t i = position; i < end; ++i) {
      if (text[i] < 0x20) {
        finish(i);
        runStart = i + 1;
      } else if (i > runStart && chars[i].top != chars[runStart].top) {
        finish(i);
        runStart = i;
      }
    }
    finish(end);
    position = end;
  }
  return TRUE;
}

int HitTestLinks(const std::vector<CLink>& pieces, POINT point) {
  // Pieces are scanned in order and plain pieces are hit too, so callers check isLink themselves.
  for (size_t i = 0; i < pieces.size(); ++i)
    for (const RECT& rect : pieces[i].rects)
      if (::PtInRect(&rect, point)) return static_cast<int>(i);
  return -1;
}

void PaintHyperText(HDC dc, const std::vector<CLink>& pieces,
                    const std::vector<CTextRun>& plainRuns, const std::vector<CTextRun>& linkRuns,
                    HFONT normalFont, HFONT linkFont, COLORREF linkColor, COLORREF visitedColor,
                    bool enabled) {
  const int mode = ::SetBkMode(dc, TRANSPARENT);
  // DT_NOPREFIX draws ampersands literally, and DT_SINGLELINE keeps each run on its own line rect.
  constexpr UINT kFormat = DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP;
  const HGDIOBJ font = ::SelectObject(dc, normalFont);
  for (const CTextRun& run : plainRuns) {
    RECT rect = run.rect;
    ::DrawTextW(dc, run.text.c_str(), static_cast<int>(run.text.size()), &rect, kFormat);
  }
  ::SelectObject(dc, linkFont);
  for (const CTextRun& run : linkRuns) {
    // The run's index is bounds-checked against pieces before visited is read.
    const bool visited = run.link >= 0 && static_cast<size_t>(run.link) < pieces.size() &&
                         pieces[static_cast<size_t>(run.link)].visited;
    const COLORREF color =
        !enabled ? ::GetSysColor(COLOR_GRAYTEXT) : (visited ? visitedColor : linkColor);
    // The previous text colour is restored after each run, so a link colour does not carry over to
    // later drawing on dc.
    const COLORREF previous = ::SetTextColor(dc, color);
    RECT rect = run.rect;
    ::DrawTextW(dc, run.text.c_str(), static_cast<int>(run.text.size()), &rect, kFormat);
    ::SetTextColor(dc, previous);
  }
  ::SelectObject(dc, font);
  ::SetBkMode(dc, mode);
}

RECT GetHyperFocusRect(const std::vector<CLink>& pieces) {
  const CLink* only = nullptr;
  int links = 0;
  for (const CLink& piece : pieces)
    if (piece.isLink && ++links == 1) only = &piece;
  // When exactly one link is laid out in one rect, the focus frame hugs it. Otherwise it frames
  // every piece, starting from an empty rect that UnionRect replaces with the first real one.
  if (links == 1 && only->rects.size() == 1) return only->rects.front();
  RECT all{};
  for (const CLink& piece : pieces)
    for (const RECT& rect : piece.rects) ::UnionRect(&all, &all, &rect);
  return all;
}
