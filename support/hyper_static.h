// Hyperlink control: a static text control that shows text with embedded links
// (anchor markup, see hyper_link.h). Links are underlined in the link colours,
// show a hand cursor and a tooltip, take the focus, and on activation notify
// the parent (WM_NOTIFY, HSN_ACTIVATE) and open their target with the shell.
// The control lives on the thread that owns its window.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "atl/registered_window.h"
#include "atl/static_control.h"
#include "atl/window_impl.h"
#include "support/hyper_link.h"

// A control window that, when it creates its own window, is a copy of the
// wrapped control's class (TBase::GetWndClassName).
template <class T, class TBase, class TWinTraits>
class CControlWindowT : public ATL::CWindowImpl<T, TBase, TWinTraits> {
 public:
  // The class name is a fixed prefix joined to the wrapped control's class name, and the wrapped
  // name is given as the class to copy, so a window of this class starts with the static control's
  // behaviour. Both objects are function-local statics, so the name's buffer stays alive for the
  // class information that points into it.
  static const ATL::CWndClassInfo& GetWndClassInfo() {
    static const std::wstring name = std::wstring(L"Mirovane.") + TBase::GetWndClassName();
    static const ATL::CWndClassInfo info{name.c_str(), TBase::GetWndClassName(), 0, 0, nullptr};
    return info;
  }
};

// Keeps the parsed pieces, their laid-out runs, and the fonts, colours and tooltip window of one
// control. Setup runs through InitializeControl, reached from SubclassWindow or WM_CREATE.
// WM_SETTEXT and WM_SIZE then keep pieces, runs and tooltip tools in step. Painting draws the
// runs, and the mouse and keyboard handlers hit-test the piece rects and end in ActivateLink.
template <class T, class TBase, class TWinTraits>
class CHyperStaticT : public CControlWindowT<T, TBase, TWinTraits> {
 public:
  CHyperStaticT() { ::RegisterWindowMessageW(L"WTL_WM_GETTHIS"); }
  // Only the font and brush in the owned members are deleted; the normal font belongs to the
  // parent or is a stock object.
  ~CHyperStaticT() override {
    if (m_hOwnedBrush) ::DeleteObject(m_hOwnedBrush);
    if (m_hOwnedFont) ::DeleteObject(m_hOwnedFont);
  }

  // Takes over an existing static control and makes it live.
  BOOL SubclassWindow(HWND hWnd) {
    // A failed subclass returns before any setup, leaving the control uninitialised.
    if (!ATL::CWindowImplBase::SubclassWindow(hWnd)) return FALSE;
    InitializeControl();
    return TRUE;
  }

  void InitializeControl() {
    // Without SS_NOTIFY a static control passes hit tests through to its parent, so no mouse
    // messages would arrive here.
    if (!(this->GetStyle() & SS_NOTIFY)) this->ModifyStyle(0, SS_NOTIFY);
    m_hCursor = ::LoadCursorW(nullptr, IDC_HAND);
    m_hNormalFont = ATL::CWindow(this->GetParent()).GetFont();
    if (!m_hNormalFont) m_hNormalFont = static_cast<HFONT>(::GetStockObject(SYSTEM_FONT));
    // The underlined link font is built only while none exists, so a later call keeps the first
    // one even when the normal font has changed since.
    if (!m_hLinkFont) {
      LOGFONTW description{};
      ::GetObjectW(m_hNormalFont, sizeof(description), &description);
      description.lfUnderline = TRUE;
      const HFONT underlined = ::CreateFontIndirectW(&description);
      if (m_hOwnedFont && m_hOwnedFont != underlined) ::DeleteObject(m_hOwnedFont);
      m_hOwnedFont = m_hLinkFont = underlined;
    }
    // The function-local static runs the common-controls initialisation once per process, before
    // the first tooltip window is created.
    static const bool classes = [] {
      INITCOMMONCONTROLSEX init{sizeof(init), ICC_WIN95_CLASSES};
      return ::InitCommonControlsEx(&init) != FALSE;
    }();
    (void)classes;
    // The tooltip window is created with the control as its owner and is destroyed in OnDestroy.
    m_hTooltip = ::CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, 0, CW_USEDEFAULT, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, this->m_hWnd, nullptr,
                                   ATL::AtlModule().GetModuleInstance(), nullptr);
    // Window text is parsed as markup only when no pieces exist yet, so markup given through
    // SetMarkupText before the window existed is kept.
    if (m_links.empty()) SetMarkupText(this->GetWindowText().c_str(), FALSE);
    // When the key cannot be opened, the initial blue and purple colours stay.
    LoadLinkColors(m_linkColor, m_visitedColor);
    LayoutText();
    UpdateTooltips();
  }

  // Parses and lays out new markup (no repaint). Unforced, text equal to the
  // shown text changes nothing. FALSE, with the old pieces kept, when the
  // markup does not parse.
  BOOL SetMarkupText(const wchar_t* text, BOOL force) {
    const std::wstring markup = text ? text : L"";
    // The comparison is against the display text, which has no tags, so markup containing anchors
    // is always parsed again, while plain text equal to what is shown is skipped.
    if (!force && markup == GetDisplayText()) return TRUE;
    if (!ParseMarkup(markup, m_links)) return FALSE;
    // Before the window exists only the pieces change; InitializeControl lays them out later.
    if (this->IsWindow()) {
      LayoutText();
      UpdateTooltips();
    }
    return TRUE;
  }

  std::wstring GetDisplayText() const {
    std::wstring text;
    for (const CLink& link : m_links) text += link.text;
    return text;
  }
  const std::vector<CLink>& GetLinks() const noexcept { return m_links; }
  COLORREF GetLinkColor() const noexcept { return m_linkColor; }
  COLORREF GetVisitedColor() const noexcept { return m_visitedColor; }
  HWND GetTooltip() const noexcept { return m_hTooltip; }

  BOOL LayoutText() {
    // Empty runs make the next paint draw no text.
    if (!this->IsWindow() || m_links.empty()) {
      m_plainRuns.clear();
      m_linkRuns.clear();
      return FALSE;
    }
    RECT area{};
    this->GetClientRect(&area);
    // The margins shrink the client rect on each side before layout.
    area.left += m_margins.left;
    area.top += m_margins.top;
    area.right -= m_margins.right;
    area.bottom -= m_margins.bottom;
    const HDC dc = ::GetDC(this->m_hWnd);
    if (!dc) return FALSE;
    // The text is measured with the normal font selected, and the DC's previous font is put back
    // before the DC is released.
    const HGDIOBJ previous = ::SelectObject(dc, m_hNormalFont);
    const BOOL laidOut = LayoutHyperText(dc, area, m_links, m_plainRuns, m_linkRuns);
    ::SelectObject(dc, previous);
    ::ReleaseDC(this->m_hWnd, dc);
    return laidOut;
  }

  // Tool identifiers: (piece index + 1) * 8 + rect index.
  void UpdateTooltips() {
    if (!m_hTooltip) return;
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    // TTM_ENUMTOOLSW with index 0 fetches the first remaining tool, and deleting it moves the rest
    // up, so the loop ends when no tool is left.
    while (::SendMessageW(m_hTooltip, TTM_ENUMTOOLSW, 0, reinterpret_cast<LPARAM>(&tool)))
      ::SendMessageW(m_hTooltip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    ::SendMessageW(m_hTooltip, TTM_ACTIVATE, TRUE, 0);
    for (size_t i = 0; i < m_links.size(); ++i) {
      if (!m_links[i].isLink) continue;
      for (size_t j = 0; j < m_links[i].rects.size(); ++j) {
        TTTOOLINFOW add{};
        add.cbSize = sizeof(add);
        add.hwnd = this->m_hWnd;
        // Rect 1 of piece 2 gets 3 * 8 + 1 = 25, and OnGetTooltipText recovers the piece as 25 / 8
        // - 1 = 2.
        add.uId = (i + 1) * 8 + j;
        add.rect = m_links[i].rects[j];
        add.hinst = ATL::AtlModule().GetResourceInstance();
        // LPSTR_TEXTCALLBACKW makes the tooltip ask for its text through TTN_GETDISPINFOW each
        // time it shows.
        add.lpszText = LPSTR_TEXTCALLBACKW;
        ::SendMessageW(m_hTooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&add));
      }
    }
  }

  // Notifies the parent and, unless it cleared "open", opens HREF.
  void ActivateLink(size_t index) {
    if (index >= m_links.size()) return;
    // Id and href are copied because the parent's handler may replace the pieces, for example by
    // setting new text; the index is checked again after the call for the same reason.
    const std::wstring id = m_links[index].id;
    const std::wstring href = m_links[index].href;
    NMHYPERSTATIC notify{};
    notify.hdr.hwndFrom = this->m_hWnd;
    notify.hdr.idFrom = static_cast<UINT_PTR>(this->GetDlgCtrlID());
    notify.hdr.code = HSN_ACTIVATE;
    notify.pszId = id.c_str();
    notify.pszHref = href.c_str();
    // bOpen starts TRUE only when there is a target. The parent may clear it to stop the shell
    // call, or clear bVisited to keep the unvisited colour.
    notify.bOpen = !href.empty();
    notify.bVisited = TRUE;
    ::SendMessageW(this->GetParent(), WM_NOTIFY, notify.hdr.idFrom,
                   reinterpret_cast<LPARAM>(&notify));
    // Only a real change of the visited flag repaints.
    if (index < m_links.size() && m_links[index].visited != notify.bVisited) {
      m_links[index].visited = notify.bVisited;
      this->Invalidate();
    }
    if (notify.bOpen) {
      const HINSTANCE opened =
          ::ShellExecuteW(nullptr, L"open", href.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
      // ShellExecuteW reports failure with a value of 32 or less, and the user then hears the
      // error beep.
      if (reinterpret_cast<INT_PTR>(opened) <= 32) ::MessageBeep(MB_ICONHAND);
    }
  }

  BOOL ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD) override {
    using Self = CHyperStaticT;
    // Entries are tried in order. The mouse relay range sits before the specific mouse entries and
    // clears handled, leaving the message to the entries after it once the tooltip has its copy.
    // The reflected WM_CTLCOLORSTATIC and the tooltip's text request come last, before default
    // reflection handling.
    static constexpr ATL::CMessageMapEntry<Self> kMap[] = {
        ATL::OnMessage<Self>(WM_CREATE, &Self::OnCreate),
        ATL::OnMessage<Self>(WM_DESTROY, &Self::OnDestroy),
        ATL::OnMessage<Self>(WM_ENABLE, &Self::OnEnable),
        ATL::OnMessage<Self>(WM_GETFONT, &Self::OnGetFont),
        ATL::OnMessage<Self>(WM_SETFONT, &Self::OnSetFont),
        ATL::OnMessage<Self>(WM_SETTEXT, &Self::OnSetText),
        ATL::OnMessage<Self>(WM_SIZE, &Self::OnSize),
        ATL::OnMessage<Self>(WM_ERASEBKGND, &Self::OnEraseBackground),
        ATL::OnMessage<Self>(WM_PAINT, &Self::OnPaint),
        ATL::OnMessage<Self>(WM_PRINTCLIENT, &Self::OnPaint),
        ATL::OnMessage<Self>(WM_SETCURSOR, &Self::OnSetCursor),
        ATL::OnMessage<Self>(WM_SETFOCUS, &Self::OnFocus),
        ATL::OnMessage<Self>(WM_KILLFOCUS, &Self::OnFocus),
        ATL::OnMessage<Self>(WM_UPDATEUISTATE, &Self::OnIgnore),
        ATL::OnMessageRange<Self>(WM_MOUSEFIRST, WM_XBUTTONDBLCLK, &Self::OnMouseRelay),
        ATL::OnMessage<Self>(WM_MOUSEMOVE, &Self::OnMouseMove),
        ATL::OnMessage<Self>(WM_MOUSELEAVE, &Self::OnIgnore),
        ATL::OnMessage<Self>(WM_LBUTTONDOWN, &Self::OnLButtonDown),
        ATL::OnMessage<Self>(WM_LBUTTONUP, &Self::OnLButtonUp),
        ATL::OnMessage<Self>(WM_GETDLGCODE, &Self::OnGetDlgCode),
        ATL::OnMessage<Self>(WM_CHAR, &Self::OnChar),
        ATL::OnMessage<Self>(ATL::OCM__BASE + WM_CTLCOLORSTATIC, &Self::OnCtlColorStatic),
        ATL::OnNotifyCode<Self>(TTN_GETDISPINFOW, &Self::OnGetTooltipText),
        ATL::DefaultReflectionHandler<Self>(),
    };
    return ATL::ProcessMessageMap(this, kMap, hWnd, message, wParam, lParam, result);
  }

 private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
    // The static control is created first; -1 from it fails creation before any setup runs.
    if (this->DefWindowProc() == -1) return -1;
    InitializeControl();
    return 0;
  }
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    // The tooltip handle is cleared only when its destruction succeeds, and the message then goes
    // on to default handling.
    if (m_hTooltip && ::DestroyWindow(m_hTooltip)) m_hTooltip = nullptr;
    handled = FALSE;
    return 0;
  }
  LRESULT OnEnable(UINT, WPARAM, LPARAM, BOOL& handled) {
    // A disabled control draws its links in grey text, so it repaints at once.
    this->Invalidate(TRUE);
    this->UpdateWindow();
    handled = FALSE;
    return 0;
  }
  LRESULT OnGetFont(UINT, WPARAM, LPARAM, BOOL&) {
    return reinterpret_cast<LRESULT>(m_hNormalFont);
  }
  LRESULT OnSetFont(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
    // The font is not owned, so nothing is deleted; LOWORD of lParam is the redraw flag.
    m_hNormalFont = reinterpret_cast<HFONT>(wParam);
    if (LOWORD(lParam)) {
      this->Invalidate();
      this->UpdateWindow();
    }
    return 0;
  }
  LRESULT OnSetText(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
    // Forced, so setting the same text again still reparses and relays out the pieces.
    SetMarkupText(reinterpret_cast<const wchar_t*>(lParam), TRUE);
    handled = FALSE;  // the static control stores the text
    return 0;
  }
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL& handled) {
    // A new size means new line breaks, so the runs and the tooltip rectangles are rebuilt.
    LayoutText();
    UpdateTooltips();
    handled = FALSE;
    return 0;
  }
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) {
    // Nonzero reports the background as erased, and Paint fills it with the parent's static-colour
    // brush instead. With WS_EX_TRANSPARENT, Paint fills nothing.
    return (this->GetExStyle() & WS_EX_TRANSPARENT) ? 0 : 1;
  }
  LRESULT OnPaint(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
    const bool transparent = (this->GetExStyle() & WS_EX_TRANSPARENT) != 0;
    // WM_PRINTCLIENT draws into the given DC as its PRF flags ask. A WM_PAINT that carries a DC
    // draws into that DC, and otherwise BeginPaint supplies one.
    if (message == WM_PRINTCLIENT) {
      Paint(reinterpret_cast<HDC>(wParam), (lParam & PRF_ERASEBKGND) != 0,
            (lParam & PRF_CLIENT) != 0);
    } else if (wParam) {
      Paint(reinterpret_cast<HDC>(wParam), !transparent, true);
    } else {
      PAINTSTRUCT paint{};
      const HDC dc = ::BeginPaint(this->m_hWnd, &paint);
      if (dc) Paint(dc, !transparent, true);
      ::EndPaint(this->m_hWnd, &paint);
    }
    return 0;
  }
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled) {
    POINT point{};
    ::GetCursorPos(&point);
    ::ScreenToClient(this->m_hWnd, &point);
    // Returning TRUE over a link keeps the hand cursor that OnMouseMove set; elsewhere default
    // handling picks the cursor.
    if (IsLinkAt(point)) return TRUE;
    handled = FALSE;
    return 0;
  }
  LRESULT OnFocus(UINT, WPARAM, LPARAM, BOOL&) {
    // The next paint draws or drops the focus rectangle.
    this->Invalidate();
    return 0;
  }
  // Serves WM_UPDATEUISTATE and WM_MOUSELEAVE: they are answered with 0 and reach no other
  // handling.
  LRESULT OnIgnore(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
  LRESULT OnMouseRelay(UINT, WPARAM, LPARAM, BOOL& handled) {
    // The tooltip needs the mouse messages of the window its tools belong to. A copy of the
    // current message is relayed because TTM_RELAYEVENT takes a non-const MSG.
    if (m_hTooltip && this->GetCurrentMessage()) {
      MSG relay = *this->GetCurrentMessage();
      ::SendMessageW(m_hTooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&relay));
    }
    handled = FALSE;
    return 0;
  }
  LRESULT OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
    if (IsLinkAt(PointOf(lParam))) {
      ::SetCursor(m_hCursor);
      return 0;
    }
    handled = FALSE;
    return 0;
  }
  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL&) {
    if (IsLinkAt(PointOf(lParam))) {
      // Capture makes the button-up arrive even when the button is released outside the control,
      // and the focus moves here so the focus rectangle shows.
      this->SetFocus();
      ::SetCapture(this->m_hWnd);
    }
    return 0;
  }
  LRESULT OnLButtonUp(UINT, WPARAM, LPARAM lParam, BOOL&) {
    // Activation needs a press that began on a link and a release over a link. Pressing on one
    // link and releasing on another activates the second.
    if (::GetCapture() == this->m_hWnd) {
      ::ReleaseCapture();
      const int hit = HitTestLinks(m_links, PointOf(lParam));
      if (hit >= 0 && m_links[static_cast<size_t>(hit)].isLink)
        ActivateLink(static_cast<size_t>(hit));
    }
    return 0;
  }
  // Enter on a single link is the link's: without asking for its key-down, the
  // dialog manager turns it into the default button's command.
  LRESULT OnGetDlgCode(UINT, WPARAM, LPARAM lParam, BOOL&) {
    const auto* key = reinterpret_cast<const MSG*>(lParam);
    if (key && key->message == WM_KEYDOWN && key->wParam == VK_RETURN && OnlyLink() >= 0)
      return DLGC_WANTCHARS | DLGC_WANTMESSAGE;
    // DLGC_WANTCHARS in every case lets space and Enter arrive here as WM_CHAR.
    return DLGC_WANTCHARS;
  }
  LRESULT OnChar(UINT, WPARAM wParam, LPARAM, BOOL&) {
    // Only carriage return and space activate, and only when exactly one link exists.
    if (wParam != L'\r' && wParam != L' ') return 0;
    const int only = OnlyLink();
    if (only >= 0) ActivateLink(static_cast<size_t>(only));
    return 0;
  }
  LRESULT OnCtlColorStatic(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    // This is the reflected form of the parent's WM_CTLCOLORSTATIC. With both defaults the message
    // goes to default handling. With a default background and a custom text colour, the brush
    // comes from DefWindowProcW. A custom background's brush always replaces that one, and a
    // custom text colour with no brush yet falls back to the button-face brush.
    if (m_bUseDefaultBackground && m_bUseDefaultTextColor) {
      handled = FALSE;
      return 0;
    }
    LRESULT brush = 0;
    if (m_bUseDefaultBackground || m_bUseDefaultTextColor)
      brush = ::DefWindowProcW(this->m_hWnd, WM_CTLCOLORSTATIC, wParam, lParam);
    if (!m_bUseDefaultBackground) brush = reinterpret_cast<LRESULT>(m_hBackgroundBrush);
    if (!m_bUseDefaultTextColor) {
      if (!brush) brush = reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
      ::SetTextColor(reinterpret_cast<HDC>(wParam), m_textColor);
    }
    return brush;
  }
  LRESULT OnGetTooltipText(UINT, WPARAM, LPARAM lParam, BOOL&) {
    auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
    // Ids below 8 belong to no piece. The check on the next line rejects them before index is
    // used, and it also ignores ids past the last piece.
    const size_t index = info->hdr.idFrom / 8 - 1;
    if (info->hdr.idFrom >= 8 && index < m_links.size()) {
      // The text is kept in a member because the tooltip reads lpszText after this handler
      // returns.
      m_tooltipText = m_links[index].GetTooltipText();
      info->lpszText = &m_tooltipText[0];
    }
    return 0;
  }

  static POINT PointOf(LPARAM lParam) {
    // Coordinates pass through short, so positions left of or above the client area, possible
    // while capture is held, stay negative.
    return POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  }
  // The index of the one link piece; -1 when there are none or several.
  int OnlyLink() const {
    int only = -1;
    for (size_t i = 0; i < m_links.size(); ++i) {
      if (!m_links[i].isLink) continue;
      if (only >= 0) return -1;
      only = static_cast<int>(i);
    }
    return only;
  }
  bool IsLinkAt(POINT point) const {
    // HitTestLinks also hits plain pieces, so isLink decides.
    const int hit = HitTestLinks(m_links, point);
    return hit >= 0 && m_links[static_cast<size_t>(hit)].isLink;
  }

  void Paint(HDC dc, bool background, bool content) {
    RECT client{};
    this->GetClientRect(&client);
    if (background) {
      // The brush comes from the parent's answer to WM_CTLCOLORSTATIC, which can also set the dc
      // text colour used for plain runs; a zero brush leaves the background unfilled.
      const LRESULT brush =
          ::SendMessageW(this->GetParent(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                         reinterpret_cast<LPARAM>(this->m_hWnd));
      if (brush) ::FillRect(dc, &client, reinterpret_cast<HBRUSH>(brush));
    }
    if (!content) return;
    PaintHyperText(dc, m_links, m_plainRuns, m_linkRuns, m_hNormalFont, m_hLinkFont, m_linkColor,
                   m_visitedColor, this->IsWindowEnabled() != FALSE);
    // The focus frame is drawn only while this window has the keyboard focus.
    if (::GetFocus() == this->m_hWnd) {
      const RECT focus = GetHyperFocusRect(m_links);
      ::DrawFocusRect(dc, &focus);
    }
  }

  // The parsed pieces; their rects are valid only after LayoutText.
  std::vector<CLink> m_links;
  HCURSOR m_hCursor = nullptr;
  // The only font this class creates and deletes; after InitializeControl, m_hLinkFont refers to
  // it.
  HFONT m_hOwnedFont = nullptr;
  HFONT m_hLinkFont = nullptr;
  // Not owned: the parent's font, a stock font, or the one set through WM_SETFONT.
  HFONT m_hNormalFont = nullptr;
  // Used until LoadLinkColors reads registry values that parse.
  COLORREF m_linkColor = RGB(0, 0, 255);
  COLORREF m_visitedColor = RGB(128, 0, 128);
  HWND m_hTooltip = nullptr;
  std::vector<CTextRun> m_plainRuns;
  std::vector<CTextRun> m_linkRuns;
  // Buffer handed to the tooltip in OnGetTooltipText, which must outlive that handler.
  std::wstring m_tooltipText;
  // This and the four following members drive OnCtlColorStatic; with both flags TRUE the parent's
  // colours are used unchanged.
  BOOL m_bUseDefaultBackground = TRUE;
  HBRUSH m_hBackgroundBrush = nullptr;
  HBRUSH m_hOwnedBrush = nullptr;
  BOOL m_bUseDefaultTextColor = TRUE;
  COLORREF m_textColor = 0;
  // Insets applied to the client rect before layout.
  RECT m_margins{0, 0, 0, 0};
};

// The concrete control: the template instantiated over a static control wrapper with control
// window traits.
class CHyperStatic
    : public ATL::CRegisteredWindowT<
          CHyperStatic,
          CHyperStaticT<CHyperStatic, WTL::CStaticT<ATL::CWindow>, ATL::CControlWinTraits>> {};
