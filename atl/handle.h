// Owner of one kernel object handle (null means none).
#pragma once

#include <windows.h>

#include <utility>

namespace ATL {

// Move-only owner: the copy operations are deleted, so two CHandle objects never close the same
// handle.
class CHandle {
 public:
  HANDLE m_h = nullptr;

  CHandle() noexcept = default;
  explicit CHandle(HANDLE h) noexcept : m_h(h) {}
  CHandle(const CHandle&) = delete;
  CHandle& operator=(const CHandle&) = delete;
  CHandle(CHandle&& other) noexcept : m_h(other.Detach()) {}
  CHandle& operator=(CHandle&& other) noexcept {
    // Attach closes any handle this object already holds before it takes the other one's handle,
    // which Detach has cleared there.
    if (this != &other) Attach(other.Detach());
    return *this;
  }
  ~CHandle() { Close(); }

  operator HANDLE() const noexcept { return m_h; }
  void Attach(HANDLE h) noexcept {
    Close();
    m_h = h;
  }
  HANDLE Detach() noexcept { return std::exchange(m_h, nullptr); }
  void Close() noexcept {
    // The field is cleared before CloseHandle runs, so a second Close or the destructor does
    // nothing.
    if (m_h) ::CloseHandle(std::exchange(m_h, nullptr));
  }
};

}  // namespace ATL
