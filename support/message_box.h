// The platform's standard message box (error icon, OK), centred on its owner;
// and a variant that closes itself after a time-out while its caption counts
// down the seconds. A thread hook meets the box's dialog at WM_INITDIALOG and
// subclasses it with the waiting object.
#pragma once

#include <windows.h>

namespace ATL {
namespace _MessageBoxHelper {

// Runs on the calling thread only: one box at a time per thread.
class CMessageBoxBase {
 public:
  CMessageBoxBase() = default;
  virtual ~CMessageBoxBase() = default;
  CMessageBoxBase(const CMessageBoxBase&) = delete;
  CMessageBoxBase& operator=(const CMessageBoxBase&) = delete;

  // text and caption: a wide text, or (below 0x10000) a string resource id of
  // the resource module; a missing one is empty. Blocks until the box closes;
  // returns the message-box result.
  int DoModal(HWND owner, const wchar_t* text, const wchar_t* caption);
  int DoModal(const wchar_t* text, const wchar_t* caption) {
    return DoModal(nullptr, text, caption);
  }

  // Subclasses the box's dialog with this object (the hook calls it).
  void Attach(HWND dialog);
  HWND m_hWnd = nullptr;

 protected:
  // The box's message map; the unhandled rest goes to the dialog's own procedure.
  virtual BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                    LRESULT& result) = 0;
  virtual void OnFinalMessage(HWND) {}
  // The dialog's own procedure.
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // On the owner, else on the work area of the screen.
  void CenterWindow();

  BOOL m_bMsgHandled = FALSE;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  WNDPROC m_oldProc = nullptr;
};

template <class T>
class CMessageBoxT : public CMessageBoxBase {};

class CMessageBox : public CMessageBoxT<CMessageBox> {
 protected:
  BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                            LRESULT& result) override;
};

class CTimedMessageBox : public CMessageBoxT<CTimedMessageBox> {
 public:
  explicit CTimedMessageBox(DWORD timeoutMs = 10000, DWORD tickMs = 250)
      : m_dwTimeout(timeoutMs), m_dwTick(tickMs) {}
  BOOL TimedOut() const { return m_bTimedOut; }

 protected:
  BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                            LRESULT& result) override;

 private:
  void OnTick();

  DWORD m_dwTimeout;
  DWORD m_dwTick;
  DWORD m_dwDeadline = 0;
  BOOL m_bTimedOut = FALSE;
};

LRESULT CALLBACK MessageBoxHookProc(int code, WPARAM wParam, LPARAM lParam);
// The pending subclass request of the calling thread.
void OnMessageBoxInitDialog(HWND window);

}  // namespace _MessageBoxHelper

// A self-closing error box without owner (10 s, caption counting down). 0 when it
// closed itself, else the message-box result. Leaves no quit message behind.
int ShowTimedErrorBox(const wchar_t* text, const wchar_t* caption);
// The same with its times given (the tests shorten them).
int ShowTimedErrorBox(const wchar_t* text, const wchar_t* caption, DWORD timeoutMs, DWORD tickMs);

}  // namespace ATL
