#include "tests/shell/tray_fixture.h"

#include "shell/notify_icon_window.h"

namespace testing_tray {

CTrayThread::CTrayThread(BOOL serviceHelper, const std::wstring& serviceName) {
  m_thread = std::thread([this, serviceHelper, serviceName] {
    m_threadId = ::GetCurrentThreadId();
    {
      CBaseModule::CNotifyIconWindow window;
      window.CreateIconWindow(serviceHelper, serviceName);
      m_window = window.m_hWnd;
      m_ready = true;
      MSG message;
      while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
      if (window.IsWindow()) window.DestroyWindow();
    }
    m_ended = true;
  });
  WaitFor([this] { return m_ready.load(); });
}

CTrayThread::~CTrayThread() {
  if (!m_ended) ::PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
  m_thread.join();
}

}  // namespace testing_tray
