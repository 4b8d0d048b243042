// HRESULT rules and the layer's exception type.
#pragma once

#include <windows.h>

namespace ATL {

// A platform error code becomes 0x80070000 plus its low 16 bits; 0 and values
// that already are HRESULTs (zero or negative as signed) pass unchanged.
constexpr HRESULT AtlHresultFromWin32(DWORD error) noexcept {
  return static_cast<LONG>(error) <= 0 ? static_cast<HRESULT>(error)
                                       : static_cast<HRESULT>((error & 0x0000FFFFu) | 0x80070000u);
}

inline HRESULT AtlHresultFromLastError() noexcept { return AtlHresultFromWin32(::GetLastError()); }

// The error exception of the layer. The HRESULT is the first and only member,
// so an exception report can read it straight from the thrown object.
class CAtlException {
 public:
  HRESULT m_hr;

  constexpr explicit CAtlException(HRESULT hr = E_FAIL) noexcept : m_hr(hr) {}
  constexpr operator HRESULT() const noexcept { return m_hr; }
};

[[noreturn]] inline void AtlThrow(HRESULT hr) { throw CAtlException(hr); }

// Throws the thread's last error as an HRESULT; a last error of 0 still throws
// a failure (E_FAIL), never a success code.
[[noreturn]] inline void AtlThrowLastWin32() {
  const HRESULT hr = AtlHresultFromLastError();
  AtlThrow(FAILED(hr) ? hr : E_FAIL);
}

// Throws a failure HRESULT, passes success codes back.
inline HRESULT AtlCheck(HRESULT hr) {
  if (FAILED(hr)) AtlThrow(hr);
  return hr;
}

}  // namespace ATL
