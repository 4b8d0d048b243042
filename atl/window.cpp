/*
 * Centres a window against a reference window or a monitor's work area, then clamps the position
 * so the window stays inside the area it may occupy. Only the position changes; size and Z order
 * are kept, and the window is not activated.
 */
#include "atl/window.h"

namespace ATL {

BOOL CWindow::CenterWindow(HWND center) noexcept {
  const bool child = (GetStyle() & WS_CHILD) != 0;
  // A null center becomes the parent for a child and the owner otherwise; either may still be
  // null.
  if (!center) center = child ? ::GetParent(m_hWnd) : ::GetWindow(m_hWnd, GW_OWNER);

  RECT window{};
  if (!::GetWindowRect(m_hWnd, &window)) return FALSE;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  // The monitor is the one that holds the visible reference window, otherwise the one that holds
  // this window.
  HMONITOR handle = ::MonitorFromWindow(center && ::IsWindowVisible(center) ? center : m_hWnd,
                                        MONITOR_DEFAULTTONEAREST);
  if (!::GetMonitorInfoW(handle, &monitor)) return FALSE;
  RECT area = monitor.rcWork;
  RECT target = area;
  // A child is placed in its parent's client coordinates, so the clamp area becomes the parent's
  // client rectangle, and a reference window other than the parent is mapped into those
  // coordinates.
  if (child) {
    ::GetClientRect(::GetParent(m_hWnd), &area);
    target = area;
    if (center && center != ::GetParent(m_hWnd)) {
      ::GetWindowRect(center, &target);
      ::MapWindowPoints(nullptr, ::GetParent(m_hWnd), reinterpret_cast<POINT*>(&target), 2);
    }
  } else if (center && ::IsWindowVisible(center) && !::IsIconic(center)) {
    ::GetWindowRect(center, &target);
  }

  const int width = window.right - window.left;
  const int height = window.bottom - window.top;
  // For example, a target from 0 to 1000 and a width of 300 give x = 500 - 150 = 350.
  int x = (target.left + target.right) / 2 - width / 2;
  int y = (target.top + target.bottom) / 2 - height / 2;
  // The right edge is clamped before the left, so a window wider than the area ends up at the
  // area's left edge.
  if (x + width > area.right) x = area.right - width;
  if (x < area.left) x = area.left;
  if (y + height > area.bottom) y = area.bottom - height;
  if (y < area.top) y = area.top;
  return ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace ATL
