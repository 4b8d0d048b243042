// The notification-area window under test on a thread of its own, and what the
// tests read from the shell's side: the tray window, its tooltips, menus and
// dialogs on the screen.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testing_tray {

// Polls every 50 ms until done() or the limit.
bool WaitFor(const std::function<bool()>& done, DWORD limitMs = 15000);

// Runs a CNotifyIconWindow and a message loop on its own thread until WM_QUIT.
class CTrayThread {
 public:
  CTrayThread(BOOL serviceHelper, const std::wstring& serviceName);
  ~CTrayThread();
  CTrayThread(const CTrayThread&) = delete;
  CTrayThread& operator=(const CTrayThread&) = delete;

  HWND Window() const { return m_window; }
  DWORD ThreadId() const { return m_threadId; }
  // The message loop has ended (WM_QUIT arrived) and the window is gone.
  bool Ended() const { return m_ended; }

 private:
  std::thread m_thread;
  std::atomic<HWND> m_window{nullptr};
  std::atomic<DWORD> m_threadId{0};
  std::atomic<bool> m_ready{false};
  std::atomic<bool> m_ended{false};
};

// The visible top-level windows of a class (null: any) whose title contains
// titlePart, in this process only when ownProcess is set.
std::vector<HWND> FindWindows(const wchar_t* className, const std::wstring& titlePart,
                              bool ownProcess);
std::wstring TextOf(HWND window);

// The shell's notification area window as Wine shows it on a bare X display.
HWND FindTrayWindow();

// The texts of every tool of the tooltip windows of other processes (the
// shell's icon tips and balloons), read through memory of the shell's process.
std::vector<std::wstring> ReadShellTooltipTexts();

}  // namespace testing_tray
