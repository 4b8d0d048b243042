/*
 * Keeps the one module instance reachable through a process-wide atomic pointer, and owns the
 * notification-area window object, made on first use. The constructor publishes the module and the
 * destructor clears the pointer, so GetModule returns null outside the module's lifetime.
 */
#include "shell/base_module.h"

#include <atomic>

#include "shell/notify_icon_window.h"

namespace {
std::atomic<CBaseModule*> g_instance{nullptr};
}  // namespace

CBaseModule::CBaseModule() { g_instance.exchange(this); }

CBaseModule::~CBaseModule() { g_instance.exchange(nullptr); }

CBaseModule* CBaseModule::GetModule() { return g_instance.load(); }

BOOL CBaseModule::CreateNotifyIconWindow() {
  if (!m_pNotifyIconWindow) m_pNotifyIconWindow = std::make_unique<CNotifyIconWindow>();
  // An existing window makes a repeated call succeed without creating a second window.
  if (m_pNotifyIconWindow->IsWindow()) return TRUE;
  // Without a window the process runs on, without its icon.
  return m_pNotifyIconWindow->CreateIconWindow(IsServiceHelper(), GetServiceName());
}

void CBaseModule::DestroyNotifyIconWindow() {
  if (m_pNotifyIconWindow && m_pNotifyIconWindow->IsWindow()) m_pNotifyIconWindow->DestroyWindow();
}

HWND CBaseModule::GetNotifyIconWindow() const {
  return m_pNotifyIconWindow ? m_pNotifyIconWindow->m_hWnd : nullptr;
}
