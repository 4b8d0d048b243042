// Guarded access to the interface a smart pointer holds.
#pragma once

#include "atl/com_ptr.h"
#include "atl/hresult.h"

namespace ATL {

// Failure code of a dereference of an empty smart pointer.
constexpr HRESULT kEmptyPointerFailure = static_cast<HRESULT>(0xA765007A);

// Raises kEmptyPointerFailure and catches it at once: the throw passes the
// exception-report hook, which records where the empty pointer was met.
void ReportEmptyPointer() noexcept;

// The interface p holds; for an empty p, one exception report and null. Never
// throws: every caller that can meet an empty pointer tests the result.
template <class T>
T* CheckPointer(const CComPtr<T>& p) noexcept {
  if (p.p) return p.p;
  ReportEmptyPointer();
  return nullptr;
}

}  // namespace ATL
