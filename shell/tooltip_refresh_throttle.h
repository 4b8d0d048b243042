// When a mouse move over the notification-area icon refreshes its tooltip: not
// within 10 s of the last refresh, nor within 3 s of a failed one. Ticks are
// 32-bit millisecond counts compared by their signed difference, which stays
// right across the wrap of the counter; 0 means "never".
#pragma once

#include <windows.h>

class CTooltipRefreshThrottle {
 public:
  static constexpr LONG kRefreshInterval = 10000;
  static constexpr LONG kRetryInterval = 3000;

  bool IsDue(DWORD now) const {
    if (m_lastRefresh && static_cast<LONG>(now - m_lastRefresh) < kRefreshInterval) return false;
    if (m_lastFailure && static_cast<LONG>(now - m_lastFailure) < kRetryInterval) return false;
    return true;
  }
  void Succeeded(DWORD now) {
    m_lastRefresh = now;
    m_lastFailure = 0;
  }
  void Failed(DWORD now) {
    m_lastRefresh = 0;
    m_lastFailure = now;
  }
  void Reset() { m_lastRefresh = m_lastFailure = 0; }

 private:
  DWORD m_lastRefresh = 0;
  DWORD m_lastFailure = 0;
};
