// The pieces of a hyperlink control's text: plain text and links written as
// anchor tags (<A HREF="..." ID="..." TITLE="...">text</A>), their layout into
// runs, and the link colours.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// One piece of the text; rects are where the layout put it.
struct CLink {
  std::wstring text;
  BOOL isLink = FALSE;
  std::wstring id;
  std::wstring href;
  std::wstring title;
  BOOL visited = FALSE;
  std::vector<RECT> rects;

  // TITLE when given, else HREF.
  const std::wstring& GetTooltipText() const { return title.empty() ? href : title; }
};

// One laid-out run of a piece's characters on one line.
struct CTextRun {
  int link;  // index into the piece array
  RECT rect;
  std::wstring text;
};

// Notification code of WM_NOTIFY with an NMHYPERSTATIC: a link was activated.
constexpr UINT HSN_ACTIVATE = 0x401;

// Sent to the parent when a link is activated; the parent may change the two
// BOOLs before it returns (open: open HREF with the shell; visited).
struct NMHYPERSTATIC {
  NMHDR hdr;
  const wchar_t* pszId;
  const wchar_t* pszHref;
  BOOL bOpen;     // on input TRUE exactly when HREF is not empty
  BOOL bVisited;  // on input TRUE
};

// Parses markup into pieces; FALSE (pieces untouched) when an anchor is not
// closed. Tag and attribute names match in any case. A less-than sign that
// does not begin an anchor makes the rest of the text one plain piece; a link
// with empty text is dropped.
BOOL ParseMarkup(const std::wstring& text, std::vector<CLink>& pieces);

// "r, g, b" (blanks and commas between) as a colour; CLR_INVALID when there
// are fewer than three numbers. Each part is the low 8 bits of its number.
COLORREF ParseColor(const std::wstring& text);

// The link colours of HKCU "Software\Microsoft\Internet Explorer\Settings"
// ("Anchor Color", "Anchor Color Visited"); a missing or unreadable value
// leaves its colour as it was. FALSE, with the error as the last error, when
// the key cannot be opened.
BOOL LoadLinkColors(COLORREF& link, COLORREF& visited);

// Lays the pieces' texts out in area with the font selected into dc: words
// break at the right edge and at line feeds; fills each piece's rects and the
// plain and link runs. FALSE when there is nothing to lay out.
BOOL LayoutHyperText(HDC dc, const RECT& area, std::vector<CLink>& pieces,
                     std::vector<CTextRun>& plainRuns, std::vector<CTextRun>& linkRuns);

// The piece one of whose rects holds point; -1 when none does.
int HitTestLinks(const std::vector<CLink>& pieces, POINT point);

// Draws the runs: plain ones with normalFont in the current text colour, link
// ones with linkFont in the link or visited colour (grey text when disabled).
void PaintHyperText(HDC dc, const std::vector<CLink>& pieces,
                    const std::vector<CTextRun>& plainRuns, const std::vector<CTextRun>& linkRuns,
                    HFONT normalFont, HFONT linkFont, COLORREF linkColor, COLORREF visitedColor,
                    bool enabled);

// Where the focus rectangle goes: the only link's only rect, else the union of
// all pieces' rects.
RECT GetHyperFocusRect(const std::vector<CLink>& pieces);
