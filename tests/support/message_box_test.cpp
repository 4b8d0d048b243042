/*
 * Tests ATL::ShowTimedErrorBox and ATL::_MessageBoxHelper::CMessageBox by watching their dialogs
 * from a second thread while the modal call blocks the test thread. CBoxWatcher polls every 5 ms
 * for a visible dialog of the owning thread and records each change of caption. It also runs a
 * callback once, on the first sighting, which tests use to read geometry and to click OK by
 * posting BM_CLICK. The tests check the countdown captions and a zero result on time-out, IDOK on
 * a click, centring on the owner, captions loaded from string resources, and that no WM_QUIT is
 * left on the queue.
 */
#include "support/message_box.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Text longer than 255 characters is cut to fit the buffer.
std::wstring TextOf(HWND window) {
  wchar_t text[256] = {};
  ::GetWindowTextW(window, text, 256);
  return text;
}

// Matches the standard dialog class "#32770"; the 8-character buffer holds those 6 characters plus
// the terminator. Returning FALSE stops the enumeration at the first visible match.
BOOL CALLBACK FindVisibleDialog(HWND window, LPARAM out) {
  wchar_t name[8] = {};
  ::GetClassNameW(window, name, 8);
  if (std::wstring(name) == L"#32770" && ::IsWindowVisible(window)) {
    *reinterpret_cast<HWND*>(out) = window;
    return FALSE;
  }
  return TRUE;
}

// The visible message-box dialog of a thread, or null.
HWND FindBox(DWORD threadId) {
  HWND found = nullptr;
  ::EnumThreadWindows(threadId, &FindVisibleDialog, reinterpret_cast<LPARAM>(&found));
  return found;
}

// Watches the boxes of the calling thread from a thread of its own: records
// every caption a box shows, and runs act(box) once a box is open.
class CBoxWatcher {
 public:
  // m_owner is taken on the constructing thread, the one that will show the boxes. The thread
  // starts in the body, after every member is initialised, so Watch never sees unset members.
  explicit CBoxWatcher(std::function<void(HWND)> act = {})
      : m_owner(::GetCurrentThreadId()), m_act(std::move(act)) {
    m_thread = std::thread([this] { Watch(); });
  }
  // Setting m_stop ends the polling loop, and join waits for it; Watch also stops on its own after
  // 60 seconds.
  ~CBoxWatcher() {
    m_stop = true;
    m_thread.join();
  }
  // Returns a copy taken under the lock, so the caller never shares the vector with the polling
  // thread.
  std::vector<std::wstring> Captions() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_captions;
  }
  bool SawBox() const { return m_sawBox; }

 private:
  void Watch() {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!m_stop && std::chrono::steady_clock::now() < end) {
      if (HWND box = FindBox(m_owner)) {
        // exchange makes act run only for the first box ever seen, not once per box.
        if (!m_sawBox.exchange(true) && m_act) m_act(box);
        const std::wstring caption = TextOf(box);
        std::lock_guard<std::mutex> lock(m_lock);
        // Only changes are recorded, so many polls of one caption give a single entry.
        if (m_captions.empty() || m_captions.back() != caption) m_captions.push_back(caption);
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  DWORD m_owner;
  std::function<void(HWND)> m_act;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_sawBox{false};
  std::mutex m_lock;
  std::vector<std::wstring> m_captions;
  std::thread m_thread;
};

// Removes a waiting WM_QUIT, if any; true means a box's message loop left a quit message on the
// thread's queue.
bool HasQuit() {
  MSG msg;
  return ::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
}

void PressOk(HWND box) {
  std::this_thread::sleep_for(300ms);  // let it count down once or twice first
  ::PostMessageW(::GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
}

// With 2200 ms the countdown starts at 2. The watcher is joined at the end of its scope, after its
// captions have been copied.
TEST(TimedMessageBox, CountsDownInItsCaptionAndClosesItselfWithZero) {
  struct Case {
    const wchar_t* caption;
    const wchar_t* shownBase;  // the caption's part before the countdown
  };
  const Case cases[] = {
      {L"Error", L"Error"},
      {L"Failure (code 5)", L"Failure"},  // cut at '(' and the blank before it
      {L"(boxed)", L""},
  };
  for (const Case& c : cases) {
    int result = -1;
    std::vector<std::wstring> captions;
    {
      CBoxWatcher watcher;
      result = ATL::ShowTimedErrorBox(L"The program could not start.", c.caption, 2200, 100);
      captions = watcher.Captions();
    }
    EXPECT_EQ(result, 0) << testing::PrintToString(std::wstring(c.caption));
    EXPECT_FALSE(HasQuit()) << "a quit message was left behind";
    // The countdown goes down from 2 towards 0 a second at a time. Timer messages
    // come late on a busy machine, so a step may be passed over; none comes twice.
    const std::wstring base = c.shownBase;
    std::vector<int> shown;
    for (const std::wstring& caption : captions) {
      // Captions without the countdown suffix, such as the initial one, are skipped.
      if (caption.find(L"(closing in") == std::wstring::npos) continue;
      int n = -1;
      for (int k = 0; k <= 2; ++k) {
        // Exact match only. For "(boxed)" the base is empty, so a valid caption is " (closing in 2
        // seconds)" with its leading blank.
        if (caption == base + L" (closing in " + std::to_wstring(k) + L" seconds)") n = k;
      }
      EXPECT_NE(n, -1) << testing::PrintToString(caption);
      shown.push_back(n);
    }
    // At least two countdown captions are needed for the strict decrease below to test anything.
    ASSERT_GE(shown.size(), 2u) << testing::PrintToString(captions);
    for (std::size_t i = 1; i < shown.size(); ++i) {
      EXPECT_LT(shown[i], shown[i - 1]) << testing::PrintToString(captions);
    }
  }
}

TEST(TimedMessageBox, OkBeforeTheTimeOutGivesIdok) {
  // The 20000 ms limit is far longer than PressOk's 300 ms delay, so IDOK can only come from the
  // click.
  CBoxWatcher watcher(&PressOk);
  EXPECT_EQ(ATL::ShowTimedErrorBox(L"Pressed", L"Error", 20000, 100), IDOK);
  EXPECT_TRUE(watcher.SawBox());
  EXPECT_FALSE(HasQuit());
}

TEST(MessageBox, CentredOnItsOwnerWithTextsFromResourcesOrAsGiven) {
  // A visible owner at (40, 60), 700 by 500, gives the box a definite centre to match.
  const HWND owner = ::CreateWindowExW(0, L"STATIC", L"Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40,
                                       60, 700, 500, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(owner);
  RECT ownerRect{}, boxRect{};
  std::wstring caption, text;
  CBoxWatcher watcher([&](HWND box) {
    // The pause lets the box reach its final position before the rectangles are read.
    std::this_thread::sleep_for(200ms);
    ::GetWindowRect(owner, &ownerRect);
    ::GetWindowRect(box, &boxRect);
    caption = TextOf(box);
    ::PostMessageW(::GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  });
  ATL::_MessageBoxHelper::CMessageBox box;
  // The caption is passed as string resource 103 rather than as text.
  EXPECT_EQ(box.DoModal(owner, L"Centred on its owner", MAKEINTRESOURCEW(103)), IDOK);
  ::DestroyWindow(owner);
  EXPECT_EQ(caption, L"Error");  // string 103
  // Centres use integer halving, so a one-pixel tolerance absorbs the rounding.
  const LONG ownerX = (ownerRect.left + ownerRect.right) / 2;
  const LONG ownerY = (ownerRect.top + ownerRect.bottom) / 2;
  const LONG boxX = (boxRect.left + boxRect.right) / 2;
  const LONG boxY = (boxRect.top + boxRect.bottom) / 2;
  EXPECT_NEAR(boxX, ownerX, 1);
  EXPECT_NEAR(boxY, ownerY, 1);
}

TEST(MessageBox, AMissingStringResourceGivesAnEmptyCaption) {
  std::wstring caption = L"unset";
  CBoxWatcher watcher([&](HWND box) {
    caption = TextOf(box);
    ::PostMessageW(::GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  });
  ATL::_MessageBoxHelper::CMessageBox box;
  // No string 9999 exists, so the box must show an empty caption rather than fail.
  EXPECT_EQ(box.DoModal(L"No caption", MAKEINTRESOURCEW(9999)), IDOK);
  EXPECT_EQ(caption, L"");
}

}  // namespace
