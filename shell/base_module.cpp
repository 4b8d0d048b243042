#include "shell/base_module.h"

#include <atomic>

namespace {
std::atomic<CBaseModule*> g_instance{nullptr};
}  // namespace

CBaseModule::CBaseModule() { g_instance.exchange(this); }

CBaseModule::~CBaseModule() { g_instance.exchange(nullptr); }

CBaseModule* CBaseModule::GetModule() { return g_instance.load(); }

BOOL CBaseModule::CreateNotifyIconWindow() { return FALSE; }

void CBaseModule::DestroyNotifyIconWindow() {
  if (m_hNotifyIconWindow && ::IsWindow(m_hNotifyIconWindow)) ::DestroyWindow(m_hNotifyIconWindow);
  m_hNotifyIconWindow = nullptr;
}
