/*
 * Exercises the window-object layer through real windows. Each class keeps a static table of rows
 * that ProcessMessageMap walks top to bottom, and a handler that clears handled lets later rows,
 * and then the default procedure, answer. The tests cover several paths: messages reaching an
 * object made with Create, a control taken over by SubclassWindow that gets notifications
 * reflected from its parent, a modal dialog built from a resource, and a registered window
 * answering a registered message. Every object must be attached before messages are sent to it,
 * and DestroyWindow both detaches it and calls OnFinalMessage.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "atl/registered_window.h"
#include "atl/window_impl.h"

namespace {

// A top-level window whose map records what reached it.
class CRecordingWindow : public ATL::CWindowImpl<CRecordingWindow, ATL::CWindow, ATL::CNullTraits> {
 public:
  // Each message a recording handler saw, in call order; one message can appear twice when one row
  // passes it on to another.
  std::vector<UINT> seen;
  // Counted by OnFinalMessage; destroying the window once must leave it at 1.
  int finalMessages = 0;
  LRESULT reflectedColor = 0;

  BOOL ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD) override {
    using Self = CRecordingWindow;
    // Row order matters: WM_APP + 1 matches both the first row and the range. With the range first
    // it would answer 7 with handled left set, and OnPassOn would never see the message.
    static constexpr ATL::CMessageMapEntry<Self> kMap[] = {
        ATL::OnMessage<Self>(WM_APP + 1, &Self::OnPassOn),  // passes on to the next row
        ATL::OnMessageRange<Self>(WM_APP, WM_APP + 2, &Self::OnRange),
        ATL::OnMessage<Self>(WM_APP + 3, &Self::OnThrow),
        ATL::OnCommandId<Self>(42, &Self::OnCommand),
        ATL::ReflectNotifications<Self>(),
    };
    return ATL::ProcessMessageMap(this, kMap, hWnd, message, wParam, lParam, result);
  }
  void OnFinalMessage(HWND) override { ++finalMessages; }

 private:
  // The 99 is discarded because handled is cleared: SendMessage(WM_APP + 1) yields 7 from the
  // range row instead.
  LRESULT OnPassOn(UINT message, WPARAM, LPARAM, BOOL& handled) {
    seen.push_back(message);
    handled = FALSE;
    return 99;
  }
  // The range includes its upper bound: WM_APP + 2 reaches this handler and answers 7 unless
  // wParam is 1.
  LRESULT OnRange(UINT message, WPARAM wParam, LPARAM, BOOL& handled) {
    seen.push_back(message);
    if (wParam == 1) handled = FALSE;  // nobody else: the default procedure answers 0
    return 7;
  }
  // The exception must not leave the window procedure: the first test expects SendMessage to
  // return 0 here.
  LRESULT OnThrow(UINT, WPARAM, LPARAM, BOOL&) { throw std::runtime_error("handler failed"); }
  // HIWORD is the notification code: MAKEWPARAM(42, 5) gives 5 + 1000 = 1005. Command id 43 has no
  // row and yields 0.
  LRESULT OnCommand(UINT, WPARAM wParam, LPARAM, BOOL&) { return HIWORD(wParam) + 1000; }
};

// A static control taken over by an object: it sees messages before the
// control, and reflected notifications from its parent.
class CSubclassedStatic : public ATL::CWindowImpl<CSubclassedStatic> {
 public:
  std::wstring lastText;
  int reflected = 0;
  int finalMessages = 0;

  BOOL ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD) override {
    using Self = CSubclassedStatic;
    // A reflected notification arrives as OCM__BASE plus the original message, so this row catches
    // WM_CTLCOLORSTATIC that the parent sent back down.
    static constexpr ATL::CMessageMapEntry<Self> kMap[] = {
        ATL::OnMessage<Self>(WM_SETTEXT, &Self::OnSetText),
        ATL::OnMessage<Self>(ATL::OCM__BASE + WM_CTLCOLORSTATIC, &Self::OnReflectedColor),
    };
    return ATL::ProcessMessageMap(this, kMap, hWnd, message, wParam, lParam, result);
  }
  void OnFinalMessage(HWND) override { ++finalMessages; }

 private:
  LRESULT OnSetText(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
    // For WM_SETTEXT, lParam points to the new text; it is copied here before the control's own
    // procedure stores it.
    lastText = reinterpret_cast<const wchar_t*>(lParam);
    handled = FALSE;  // the control keeps storing its text
    return 0;
  }
  LRESULT OnReflectedColor(UINT, WPARAM, LPARAM, BOOL&) {
    ++reflected;
    // Returned through the parent's ReflectNotifications row as the parent's answer, so the caller
    // of WM_CTLCOLORSTATIC receives this brush.
    return reinterpret_cast<LRESULT>(::GetStockObject(BLACK_BRUSH));
  }
};

// A dialog that closes itself: WM_INITDIALOG starts a timer, the timer sends IDOK, and IDOK ends
// the modal loop with 77.
class CTestDialog : public ATL::CDialogImpl<CTestDialog> {
 public:
  enum { IDD = 100 };
  bool initialised = false;
  std::wstring staticText;

  BOOL ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD) override {
    using Self = CTestDialog;
    static constexpr ATL::CMessageMapEntry<Self> kMap[] = {
        ATL::OnMessage<Self>(WM_INITDIALOG, &Self::OnInitDialog),
        ATL::OnMessage<Self>(WM_TIMER, &Self::OnTimer),
        ATL::OnCommandId<Self>(IDOK, &Self::OnOk),
    };
    return ATL::ProcessMessageMap(this, kMap, hWnd, message, wParam, lParam, result);
  }

 private:
  // lParam is the value given to DoModal, 1234 in the test. Control 101 of dialog template 100 is
  // expected to hold the text "static".
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM lParam, BOOL&) {
    initialised = lParam == 1234;
    staticText = ATL::CWindow(GetDlgItem(101)).GetWindowText();
    ::SetTimer(m_hWnd, 1, 10, nullptr);
    return TRUE;
  }
  // The timer is killed first so that it fires only once; the IDOK command then goes through this
  // object's own map.
  LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&) {
    ::KillTimer(m_hWnd, 1);
    ::SendMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return 0;
  }
  LRESULT OnOk(UINT, WPARAM, LPARAM, BOOL&) {
    // EndDialog's value becomes DoModal's result, which the dialog test expects to be 77.
    EndDialog(77);
    return 0;
  }
};

// Adds a reply to the registered message "WTL_WM_GETTHIS" on top of the recording map, which still
// answers its own rows first.
class CThisWindow : public ATL::CRegisteredWindowT<CThisWindow, CRecordingWindow> {};

TEST(WindowImpl, MessagesWalkTheTableInOrderAndExceptionsStayInside) {
  CRecordingWindow window;
  ASSERT_NE(window.Create(nullptr, nullptr, L"recording"), nullptr);
  // While attached, the handle maps back to the same object.
  ASSERT_EQ(ATL::CWindowImplBase::FromHandle(window), &window);

  EXPECT_EQ(window.SendMessage(WM_APP + 1), 7);  // first row passes on, the range answers
  EXPECT_EQ(window.seen, (std::vector<UINT>{WM_APP + 1, WM_APP + 1}));
  EXPECT_EQ(window.SendMessage(WM_APP + 2, 1), 0);  // passed on to DefWindowProc
  EXPECT_EQ(window.SendMessage(WM_APP + 3), 0);     // the exception is caught
  EXPECT_EQ(window.SendMessage(WM_COMMAND, MAKEWPARAM(42, 5)), 1005);
  EXPECT_EQ(window.SendMessage(WM_COMMAND, MAKEWPARAM(43, 5)), 0);

  // The handle is kept here because m_hWnd is cleared by the destruction.
  const HWND hWnd = window;
  EXPECT_TRUE(window.DestroyWindow());
  EXPECT_EQ(window.m_hWnd, nullptr);  // detached at the last message
  EXPECT_EQ(window.finalMessages, 1);
  EXPECT_EQ(ATL::CWindowImplBase::FromHandle(hWnd), nullptr);
}

TEST(WindowImpl, SubclassedControlSeesMessagesFirstAndGetsReflectedNotifications) {
  CRecordingWindow parent;
  ASSERT_NE(parent.Create(nullptr, nullptr, L"parent"), nullptr);
  const HWND control = ::CreateWindowExW(0, L"STATIC", L"before", WS_CHILD | WS_VISIBLE, 0, 0, 100,
                                         20, parent, nullptr, nullptr, nullptr);
  ASSERT_NE(control, nullptr);
  // The control's own procedure, compared after unsubclassing to check that it was put back.
  const LONG_PTR original = ::GetWindowLongPtrW(control, GWLP_WNDPROC);

  CSubclassedStatic object;
  ASSERT_TRUE(object.SubclassWindow(control));
  // A second object is refused for a window that already has one.
  EXPECT_FALSE(CSubclassedStatic().SubclassWindow(control));  // one object per window
  ::SetWindowTextW(control, L"after");
  EXPECT_EQ(object.lastText, L"after");
  // Because OnSetText cleared handled, the control's procedure also ran and stored the text.
  EXPECT_EQ(object.GetWindowText(), L"after");  // the control stored it too

  const HDC dc = ::GetDC(control);
  // Sent to the parent with the control as lParam: the parent reflects it to the child, and the
  // child's brush comes back as the result.
  const LRESULT brush = ::SendMessageW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                       reinterpret_cast<LPARAM>(control));
  ::ReleaseDC(control, dc);
  EXPECT_EQ(object.reflected, 1);
  EXPECT_EQ(brush, reinterpret_cast<LRESULT>(::GetStockObject(BLACK_BRUSH)));

  // UnsubclassWindow returns the handle it let go of and restores the saved procedure.
  EXPECT_EQ(object.UnsubclassWindow(), control);
  EXPECT_EQ(::GetWindowLongPtrW(control, GWLP_WNDPROC), original);
  ::SetWindowTextW(control, L"unseen");
  EXPECT_EQ(object.lastText, L"after");

  ASSERT_TRUE(object.SubclassWindow(control));
  // Destroying the parent destroys the child, so the subclassed object receives its final message
  // without an explicit DestroyWindow.
  parent.DestroyWindow();  // destroys the control: its object lets go of it
  EXPECT_EQ(object.finalMessages, 1);
  EXPECT_EQ(object.m_hWnd, nullptr);
}

// Destroying the object while the window lives must put the original procedure back and drop the
// handle mapping; the window then keeps working on its own.
TEST(WindowImpl, AnObjectDestroyedFirstGivesTheWindowItsProcedureBack) {
  const HWND control = ::CreateWindowExW(0, L"STATIC", L"text", WS_POPUP, 0, 0, 50, 20, nullptr,
                                         nullptr, nullptr, nullptr);
  ASSERT_NE(control, nullptr);
  const LONG_PTR original = ::GetWindowLongPtrW(control, GWLP_WNDPROC);
  {
    CSubclassedStatic object;
    ASSERT_TRUE(object.SubclassWindow(control));
  }
  EXPECT_EQ(::GetWindowLongPtrW(control, GWLP_WNDPROC), original);
  EXPECT_EQ(ATL::CWindowImplBase::FromHandle(control), nullptr);
  ::SetWindowTextW(control, L"still works");
  ::DestroyWindow(control);
}

TEST(DialogImpl, ModalDialogFromTheResourceModule) {
  CTestDialog dialog;
  // A null parent and 1234 as the init parameter that OnInitDialog checks.
  EXPECT_EQ(dialog.DoModal(nullptr, 1234), 77);
  EXPECT_TRUE(dialog.initialised);
  EXPECT_EQ(dialog.staticText, L"static");
  EXPECT_EQ(dialog.m_hWnd, nullptr);
}

TEST(RegisteredWindow, AnswersGetThisWithItsAddress) {
  CThisWindow window;
  ASSERT_NE(window.Create(nullptr, nullptr, L"this"), nullptr);
  const UINT getThis = ::RegisterWindowMessageW(L"WTL_WM_GETTHIS");
  // Registered messages are numbered from 0xC000 upward, apart from fixed system messages.
  ASSERT_GE(getThis, 0xC000u);
  EXPECT_EQ(window.SendMessage(getThis), reinterpret_cast<LRESULT>(&window));
  EXPECT_EQ(window.SendMessage(WM_APP + 2), 7);  // the map still runs first
  window.DestroyWindow();
}

}  // namespace
