/*
 * Tests the hyperlink static control, either by subclassing a plain STATIC child of a recording
 * parent window or by letting the control create its own window. The parent answers each
 * activation notification itself: it records the href and chooses the visited flag, so no link
 * actually opens. The tests check how markup splits into text and link pieces, and how a wrapped
 * link gets several rects, each with its own tooltip. They also check how clicks and keys activate
 * links, and that broken markup leaves the shown text alone.
 */
#include "support/hyper_static.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/shell/gui_test_support.h"

namespace {

// A parent window that records link notifications; it clears "open" (no
// browser starts) and sets "visited" as the test asks.
class CLinkParent : public ATL::CWindowImpl<CLinkParent, ATL::CWindow, ATL::CNullTraits> {
 public:
  // The href of each activation, in the order they came.
  std::vector<std::wstring> activated;
  // Written back into the notification as bVisited; FALSE asks the control to leave the link
  // unvisited.
  BOOL visitedAnswer = TRUE;

  BOOL ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD) override {
    using Self = CLinkParent;
    // Only the activate notification is mapped; any other message falls through unhandled.
    static constexpr ATL::CMessageMapEntry<Self> kMap[] = {
        ATL::OnNotifyCode<Self>(HSN_ACTIVATE, &Self::OnActivate),
    };
    return ATL::ProcessMessageMap(this, kMap, hWnd, message, wParam, lParam, result);
  }

 private:
  LRESULT OnActivate(UINT, WPARAM, LPARAM lParam, BOOL&) {
    auto* notify = reinterpret_cast<NMHYPERSTATIC*>(lParam);
    // The control sends both flags set, and the handler then overrides them.
    EXPECT_TRUE(notify->bOpen);
    EXPECT_TRUE(notify->bVisited);
    activated.push_back(notify->pszHref);
    notify->bOpen = FALSE;
    notify->bVisited = visitedAnswer;
    return 0;
  }
};

constexpr const wchar_t* kMarkup =
    L"Pictures of every camera: <A HREF=\"https://www.dovecrest.example/belvora/cameras\" "
    L"TITLE=\"All cameras\">the camera list with its live views and the recordings</A>, "
    L"the <A HREF=\"https://www.dovecrest.example/belvora/manual\">manual</A>\nand "
    L"<a href=\"mailto:support@dovecrest.example\" id=\"mail\">support by e-mail</a>.";

class HyperStaticWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    const RECT frame{100, 100, 460, 260};
    ASSERT_NE(m_parent.Create(nullptr, &frame, L"Hyperlink control",
                              WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE),
              nullptr);
    m_font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    // The font is set on the parent before the child is created and subclassed.
    m_parent.SetFont(m_font, FALSE);  // the control asks its parent
    m_static = ::CreateWindowExW(0, L"STATIC", kMarkup, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10,
                                 300, 100, m_parent, reinterpret_cast<HMENU>(7), nullptr, nullptr);
    ASSERT_NE(m_static, nullptr);
    // Subclassing parses the existing window text into the pieces that the tests read.
    ASSERT_TRUE(m_link.SubclassWindow(m_static));
  }
  void TearDown() override {
    // Destroying the parent also destroys the child static and with it the subclassed control.
    if (m_parent.IsWindow()) m_parent.DestroyWindow();
  }
  POINT CentreOf(const RECT& rect) {
    return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  }

  CLinkParent m_parent;
  HFONT m_font = nullptr;
  HWND m_static = nullptr;
  CHyperStatic m_link;
};

TEST_F(HyperStaticWindow, WrapsLinksAndActivatesEachRectOnce) {
  const std::vector<CLink>& links = m_link.GetLinks();
  // Seven pieces alternate text and link: "Pictures of every camera: ", the camera link, ", the ",
  // the manual link, "\nand ", the mail link and "."; so the links sit at indexes 1, 3 and 5.
  ASSERT_EQ(links.size(), 7u);
  EXPECT_TRUE(links[1].isLink);
  EXPECT_EQ(links[1].title, L"All cameras");
  EXPECT_EQ(links[5].id, L"mail");
  // At 300 pixels wide the long link text breaks over lines, and each line gets its own rect, the
  // second one lower than the first.
  ASSERT_GE(links[1].rects.size(), 2u) << "the long link wraps";
  EXPECT_GT(links[1].rects[1].top, links[1].rects[0].top);
  EXPECT_NE(m_link.GetStyle() & SS_NOTIFY, 0u);

  size_t rects = 0;
  for (const CLink& link : links)
    if (link.isLink) rects += link.rects.size();
  // There is one tooltip tool per link rect, so the tool count equals the rects summed over link
  // pieces only.
  EXPECT_EQ(::SendMessageW(m_link.GetTooltip(), TTM_GETTOOLCOUNT, 0, 0),
            static_cast<LRESULT>(rects));

  EXPECT_EQ(m_link.SendMessage(WM_GETDLGCODE), 0x80);
  const UINT getThis = ::RegisterWindowMessageW(L"WTL_WM_GETTHIS");
  // The registered message answers with the control's own object pointer.
  EXPECT_EQ(m_link.SendMessage(getThis), reinterpret_cast<LRESULT>(&m_link));

  // Both rects of the wrapped link lead to it; plain text does nothing.
  testing_gui::Click(m_static, CentreOf(links[1].rects[1]));
  // Index 0 is plain text, so this click adds nothing; only the click on the wrapped link's second
  // rect is recorded.
  testing_gui::Click(m_static, CentreOf(links[0].rects[0]));
  EXPECT_EQ(m_parent.activated,
            (std::vector<std::wstring>{L"https://www.dovecrest.example/belvora/cameras"}));
  // The parent left visitedAnswer TRUE, so the link is now marked visited.
  EXPECT_TRUE(m_link.GetLinks()[1].visited);

  // With two or more links, Enter and blank do nothing.
  m_link.SendMessage(WM_CHAR, L'\r');
  m_link.SendMessage(WM_CHAR, L' ');
  EXPECT_EQ(m_parent.activated.size(), 1u);

  m_link.SetFocus();
  EXPECT_FALSE(testing_gui::SaveScreenshot(m_parent, L"hyperlink-wrapped").empty());
}

TEST_F(HyperStaticWindow, TooltipsShowTitleElseHref) {
  const std::vector<CLink>& links = m_link.GetLinks();
  // Tool ids follow (link index + 1) * 8 + rect index: 16 and 17 are the two rects of link 1, and
  // 32 is the first rect of link 3.
  const struct {
    UINT_PTR tool;
    const wchar_t* text;
  } cases[] = {
      {(1 + 1) * 8 + 0, L"All cameras"},
      {(1 + 1) * 8 + 1, L"All cameras"},
      {(3 + 1) * 8, L"https://www.dovecrest.example/belvora/manual"},
  };
  ASSERT_TRUE(links[3].isLink);
  for (const auto& c : cases) {
    NMTTDISPINFOW info{};
    info.hdr.hwndFrom = m_link.GetTooltip();
    info.hdr.idFrom = c.tool;
    info.hdr.code = TTN_GETDISPINFOW;
    // The notification goes straight to the control, as if from its tooltip. The control fills
    // lpszText with the link's title, or with its href when the link has no title, as link 3 has
    // none.
    m_link.SendMessage(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
    ASSERT_NE(info.lpszText, nullptr);
    EXPECT_STREQ(info.lpszText, c.text);
  }
}

TEST_F(HyperStaticWindow, OneLinkTakesEnterAndAParentMayKeepItUnvisited) {
  m_parent.visitedAnswer = FALSE;
  ::SetWindowTextW(m_static, L"Only <A HREF=\"https://one.example\">one</A> link");
  // Three pieces: "Only ", the link, and " link".
  ASSERT_EQ(m_link.GetLinks().size(), 3u);
  m_link.SendMessage(WM_CHAR, L'\r');
  m_link.SendMessage(WM_CHAR, L' ');
  m_link.SendMessage(WM_CHAR, L'x');
  // Enter and space each activate the only link, while 'x' does not, which gives two entries.
  EXPECT_EQ(m_parent.activated,
            (std::vector<std::wstring>{L"https://one.example", L"https://one.example"}));
  EXPECT_FALSE(m_link.GetLinks()[1].visited);
}

TEST_F(HyperStaticWindow, UnclosedMarkupKeepsWhatIsShown) {
  const std::wstring shown = m_link.GetDisplayText();
  ::SetWindowTextW(m_static, L"broken <A HREF=\"x\">never closed");
  // Text with an unclosed link is not taken: the parsed display text stays as it was, while the
  // window text itself does change.
  EXPECT_EQ(m_link.GetDisplayText(), shown);
  EXPECT_EQ(testing_gui::TextOf(m_static), L"broken <A HREF=\"x\">never closed");
}

TEST(HyperStaticCreate, AControlThatCreatesItsOwnWindowParsesItsText) {
  CLinkParent parent;
  const RECT frame{0, 0, 300, 100};
  ASSERT_NE(parent.Create(nullptr, &frame, L"parent", WS_OVERLAPPED), nullptr);
  CHyperStatic link;
  const RECT place{0, 0, 200, 40};
  // Create parses the given text just as subclassing does.
  ASSERT_NE(link.Create(parent, &place, L"a <A HREF=\"h\">b</A>", 0, 0, 9), nullptr);
  ASSERT_EQ(link.GetLinks().size(), 2u);
  EXPECT_TRUE(link.GetLinks()[1].isLink);
  EXPECT_EQ(link.GetWindowText(), L"a <A HREF=\"h\">b</A>");
  link.SendMessage(WM_CHAR, L'\r');
  EXPECT_EQ(parent.activated, (std::vector<std::wstring>{L"h"}));
  parent.DestroyWindow();
  // Destroying the parent destroys the control's window, and the control then lets go of its
  // handle.
  EXPECT_EQ(link.m_hWnd, nullptr);
}

}  // namespace
