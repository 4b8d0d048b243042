/*
 * Drives the About box modally through testing_gui::RunModal: the first lambda runs DoModal, the
 * second gets the live dialog handle to inspect and poke it, and the DoModal result comes back as
 * RunModal's value. CNotifyRecorder subclasses the dialog to catch hyperlink activations and keep
 * them from opening anything. LinkObject reaches the CHyperStatic object behind a link control
 * through a registered window message, and CentreOfFirstLink turns that object's laid-out link
 * rectangles into a click point. The tests check the texts, the focus and the links, closing by
 * Escape and by Enter, and how the height follows the warning text of different resource modules.
 */
#include "shell/about_dialog.h"

#include <gtest/gtest.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "support/format_string.h"
#include "support/replacements.h"
#include "tests/shell/gui_test_support.h"

namespace {

using testing_gui::TextOf;

// Records the link notifications that reach the About box and clears "open",
// so that no browser or mail program starts.
struct CNotifyRecorder {
  // Every activated href in arrival order, so a test can check both how many activations happened
  // and which ones.
  std::vector<std::wstring> hrefs;
  int closeWith = 0;  // when not 0, a notification then closes the box with it

  // Subclass procedure; self is the reference data that Attach registers, the recorder's own
  // address. An HSN_ACTIVATE notification is answered here and never passed to DefSubclassProc, so
  // the dialog's own handler does not see it.
  static LRESULT CALLBACK Proc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                               DWORD_PTR self) {
    // The code is read through the plain NMHDR first, because other WM_NOTIFY messages carry other
    // structures and only HSN_ACTIVATE may be cast to the larger NMHYPERSTATIC.
    if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == HSN_ACTIVATE) {
      auto* notify = reinterpret_cast<NMHYPERSTATIC*>(lParam);
      auto* recorder = reinterpret_cast<CNotifyRecorder*>(self);
      recorder->hrefs.push_back(notify->pszHref);
      notify->bOpen = FALSE;
      // Posted rather than sent, so the close is handled by the dialog's loop after the
      // notification has returned; wParam is the bare id, so with closeWith = IDCANCEL, DoModal
      // ends with IDCANCEL.
      if (recorder->closeWith) ::PostMessageW(hWnd, WM_COMMAND, recorder->closeWith, 0);
      return 0;
    }
    return ::DefSubclassProc(hWnd, message, wParam, lParam);
  }
  // Subclass id 1 with this recorder as reference data; the recorder must outlive the dialog,
  // which the tests ensure by declaring it before RunModal.
  void Attach(HWND dialog) {
    ::SetWindowSubclass(dialog, &Proc, 1, reinterpret_cast<DWORD_PTR>(this));
  }
};

// The link control answers the registered WTL_WM_GETTHIS message with a pointer to its
// CHyperStatic object. RegisterWindowMessageW returns the same id for the same string, so the test
// and the control agree on it. A 0 answer comes back as null, which the callers reject with
// ASSERT_NE.
CHyperStatic* LinkObject(HWND dialog, int id) {
  const UINT getThis = ::RegisterWindowMessageW(L"WTL_WM_GETTHIS");
  return reinterpret_cast<CHyperStatic*>(::SendDlgItemMessageW(dialog, id, getThis, 0, 0));
}

// Takes the first piece that is a link and already has rectangles, and returns the middle of its
// first rectangle; for example left 10, right 50, top 4, bottom 20 gives (30, 12). {-1, -1} means
// no laid-out link was found.
POINT CentreOfFirstLink(const CHyperStatic& link) {
  for (const CLink& piece : link.GetLinks())
    if (piece.isLink && !piece.rects.empty())
      return POINT{(piece.rects[0].left + piece.rects[0].right) / 2,
                   (piece.rects[0].top + piece.rects[0].bottom) / 2};
  return POINT{-1, -1};
}

class AboutDialog : public ::testing::Test {
 protected:
  void SetUp() override { ATL::LoadProductInfo(); }
};

// Attach runs first so that the click and the Enter later in the lambda are caught; the final IDOK
// command is what makes RunModal return IDOK.
TEST_F(AboutDialog, ShowsExpandedTextsVersionsAndWorkingLinks) {
  CAboutDialog about;
  CNotifyRecorder recorder;
  const INT_PTR result = testing_gui::RunModal(
      [&] { return about.DoModal(nullptr); },
      [&](HWND dialog) {
        recorder.Attach(dialog);
        EXPECT_EQ(TextOf(dialog), L"About Belvora Mirovane");
        EXPECT_EQ(TextOf(::GetDlgItem(dialog, IDC_ABOUT_NAME)), L"Belvora Mirovane");
        EXPECT_EQ(TextOf(::GetDlgItem(dialog, IDC_ABOUT_PRODUCT_VERSION)),
                  L"Product Version " MIROVANE_TEST_PRODUCT_VERSION);
        EXPECT_EQ(TextOf(::GetDlgItem(dialog, IDC_ABOUT_MODULE_VERSION)),
                  L"Module Version " MIROVANE_TEST_FILE_VERSION);
        EXPECT_EQ(TextOf(::GetDlgItem(dialog, IDC_ABOUT_WARNING)),
                  ATL::LoadResourceText(IDS_ABOUT_WARNING));
        if (::GetForegroundWindow() == dialog) {  // other test programs may hold the display
          EXPECT_EQ(::GetFocus(), ::GetDlgItem(dialog, IDOK));
        }

        const CHyperStatic* web = LinkObject(dialog, IDC_ABOUT_WEB_LINK);
        const CHyperStatic* mail = LinkObject(dialog, IDC_ABOUT_EMAIL_LINK);
        ASSERT_NE(web, nullptr);
        ASSERT_NE(mail, nullptr);
        // Both link controls must report the same dialog code, 0x80; the Enter test below depends
        // on a focused link taking Enter itself instead of the dialog loop passing it to the
        // default button.
        for (int id : {IDC_ABOUT_WEB_LINK, IDC_ABOUT_EMAIL_LINK})
          EXPECT_EQ(::SendDlgItemMessageW(dialog, id, WM_GETDLGCODE, 0, 0), 0x80);
        // Each control holds exactly one link piece. The web link's text and href are the same,
        // while the mail link shows the bare address and its href adds the mailto: scheme.
        ASSERT_EQ(web->GetLinks().size(), 1u);
        EXPECT_EQ(web->GetLinks()[0].text, L"https://www.dovecrest.example/belvora");
        EXPECT_EQ(web->GetLinks()[0].href, L"https://www.dovecrest.example/belvora");
        ASSERT_EQ(mail->GetLinks().size(), 1u);
        EXPECT_EQ(mail->GetLinks()[0].text, L"support@dovecrest.example");
        EXPECT_EQ(mail->GetLinks()[0].href, L"mailto:support@dovecrest.example");

        testing_gui::SaveScreenshot(dialog, L"about-en");

        // A real mouse click on the laid-out link must produce exactly one activation with the web
        // href.
        testing_gui::Click(::GetDlgItem(dialog, IDC_ABOUT_WEB_LINK), CentreOfFirstLink(*web));
        EXPECT_EQ(recorder.hrefs,
                  (std::vector<std::wstring>{L"https://www.dovecrest.example/belvora"}));
        ::SendDlgItemMessageW(dialog, IDC_ABOUT_EMAIL_LINK, WM_CHAR, L'\r', 0);  // one link
        EXPECT_EQ(recorder.hrefs.size(), 2u);
        EXPECT_EQ(recorder.hrefs.back(), L"mailto:support@dovecrest.example");

        ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      });
  EXPECT_EQ(result, IDOK);
}

// The keys are posted to the OK button rather than sent, so IsDialogMessage in DoModal's loop
// turns Escape into IDCANCEL; afterwards the handle must be destroyed, not merely hidden.
TEST_F(AboutDialog, EscapeClosesItLikeOk) {
  CAboutDialog about;
  HWND shown = nullptr;
  const INT_PTR result =
      testing_gui::RunModal([&] { return about.DoModal(nullptr); },
                            [&](HWND dialog) {
                              shown = dialog;
                              // The dialog's own loop reads the keys, as from a keyboard.
                              ::PostMessageW(::GetDlgItem(dialog, IDOK), WM_KEYDOWN, VK_ESCAPE, 0);
                              ::PostMessageW(::GetDlgItem(dialog, IDOK), WM_KEYUP, VK_ESCAPE, 0);
                            });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_FALSE(::IsWindow(shown));
}

// A key pressed on the control that has the focus, as the keyboard posts it.
void PostKey(HWND control, UINT key) {
  // Builds lParam the way the keyboard does: repeat count 1 in the low word and the scan code in
  // bits 16 to 23, and for key-up also the previous-state and transition bits, 0xC0000000.
  const LPARAM scan = static_cast<LPARAM>(::MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
  ::PostMessageW(control, WM_KEYDOWN, key, 1 | scan);
  ::PostMessageW(control, WM_KEYUP, key, 1 | scan | 0xC0000000);
}

// Keys go through the dialog's own loop (IsDialogMessage), which hands Enter
// to the default button unless the focused control asks for it: on a link,
// Enter opens the link and the box stays open.
TEST_F(AboutDialog, EnterOnAFocusedLinkOpensTheLinkAndOnOkClosesTheBox) {
  // Each case gives the Tabs that move the focus from OK to the target control, the control that
  // gets Enter, the expected end code and the hrefs that must have been activated.
  const struct {
    const char* name;
    std::vector<int> tabsFrom;  // the control that has the focus at each Tab
    int enterOn;
    INT_PTR result;  // IDCANCEL: still open after the link's notification
    std::vector<std::wstring> opened;
  } cases[] = {
      {"OK button", {}, IDOK, IDOK, {}},
      {"web link",
       {IDOK},
       IDC_ABOUT_WEB_LINK,
       IDCANCEL,
       {L"https://www.dovecrest.example/belvora"}},
      {"e-mail link",
       {IDOK, IDC_ABOUT_WEB_LINK},
       IDC_ABOUT_EMAIL_LINK,
       IDCANCEL,
       {L"mailto:support@dovecrest.example"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CAboutDialog about;
    CNotifyRecorder recorder;
    // A link's Enter leaves the box open, so the recorder closes it with IDCANCEL after the
    // notification; this tells a link case apart from Enter on OK, which ends with IDOK and opens
    // nothing.
    recorder.closeWith = IDCANCEL;
    const INT_PTR result = testing_gui::RunModal(
        [&] { return about.DoModal(nullptr); },
        [&](HWND dialog) {
          recorder.Attach(dialog);
          ::SetFocus(::GetDlgItem(dialog, IDOK));  // where the box puts it when it is active
          for (int id : c.tabsFrom) PostKey(::GetDlgItem(dialog, id), VK_TAB);  // Tab wraps
          // Posted after the Tabs, so the dialog loop handles it only once the focus has reached
          // c.enterOn.
          PostKey(::GetDlgItem(dialog, c.enterOn), VK_RETURN);
        });
    EXPECT_EQ(recorder.hrefs, c.opened);
    EXPECT_EQ(result, c.result);
  }
}

// The dialog's height follows the warning text: the same dialog from resource
// modules whose warning is longer or shorter.
int HeightWithResources(HINSTANCE resources, const wchar_t* screenshot) {
  // Swaps the module's resource instance so the dialog template and its strings load from
  // `resources`, then restores the previous instance so later dialogs use the normal resources.
  // The height is the window rectangle, frame included; all three measurements are taken the same
  // way, so they can be compared. It stays 0 if the lambda never runs.
  const HINSTANCE previous = ATL::AtlModule().SetResourceInstance(resources);
  CAboutDialog about;
  int height = 0;
  testing_gui::RunModal([&] { return about.DoModal(nullptr); },
                        [&](HWND dialog) {
                          RECT rect{};
                          ::GetWindowRect(dialog, &rect);
                          height = rect.bottom - rect.top;
                          if (screenshot) testing_gui::SaveScreenshot(dialog, screenshot);
                          ::SendMessageW(dialog, WM_COMMAND, IDOK, 0);
                        });
  ATL::AtlModule().SetResourceInstance(previous);
  return height;
}

TEST_F(AboutDialog, ALongerWarningMakesItTallerAndAShorterOneSmaller) {
  // The modules are loaded as image resource data files only, enough for SetResourceInstance to
  // find dialogs and strings in them.
  const HMODULE longer =
      ::LoadLibraryExW(MIROVANE_TEST_LONG_WARNING_DLL, nullptr,
                       LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
  const HMODULE shorter =
      ::LoadLibraryExW(MIROVANE_TEST_SHORT_WARNING_DLL, nullptr,
                       LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(longer, nullptr);
  ASSERT_NE(shorter, nullptr);
  // The normal height comes from the current resource instance, so the longer and shorter modules
  // are each compared against the same dialog.
  const int normal = HeightWithResources(ATL::AtlModule().GetResourceInstance(), nullptr);
  const int tall = HeightWithResources(longer, L"about-long-warning");
  const int small = HeightWithResources(shorter, nullptr);
  EXPECT_GT(tall, normal);
  EXPECT_LT(small, normal);
  ::FreeLibrary(longer);
  ::FreeLibrary(shorter);
}

}  // namespace
