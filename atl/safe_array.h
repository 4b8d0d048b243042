// Owner of a one-dimensional SAFEARRAY with typed, bounds-checked access.
// Arrays that arrive from outside are checked for type and shape when attached.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <utility>

#include "atl/hresult.h"

namespace ATL {

template <class T>
struct CComSafeArrayType;
template <>
struct CComSafeArrayType<VARIANT> {
  static constexpr VARTYPE vt = VT_VARIANT;
};
template <>
struct CComSafeArrayType<LONG> {
  static constexpr VARTYPE vt = VT_I4;
};
template <>
struct CComSafeArrayType<VARIANT_BOOL> {
  static constexpr VARTYPE vt = VT_BOOL;
};
template <>
struct CComSafeArrayType<BSTR> {
  static constexpr VARTYPE vt = VT_BSTR;
};
template <>
struct CComSafeArrayType<BYTE> {
  static constexpr VARTYPE vt = VT_UI1;
};
template <>
struct CComSafeArrayType<IUnknown*> {
  static constexpr VARTYPE vt = VT_UNKNOWN;
};

template <class T>
class CComSafeArray {
 public:
  static constexpr VARTYPE kType = CComSafeArrayType<T>::vt;

  CComSafeArray() noexcept = default;
  // A new array of count elements, indexed from lowerBound; throws on failure.
  explicit CComSafeArray(ULONG count, LONG lowerBound = 0) { AtlCheck(Create(count, lowerBound)); }
  CComSafeArray(const CComSafeArray&) = delete;
  CComSafeArray& operator=(const CComSafeArray&) = delete;
  CComSafeArray(CComSafeArray&& other) noexcept : m_psa(std::exchange(other.m_psa, nullptr)) {}
  ~CComSafeArray() { Destroy(); }

  HRESULT Create(ULONG count, LONG lowerBound = 0) noexcept {
    Destroy();
    SAFEARRAYBOUND bound{count, lowerBound};
    SAFEARRAY* psa = ::SafeArrayCreate(kType, 1, &bound);
    if (!psa) return E_OUTOFMEMORY;
    return TakeLocked(psa);
  }

  // Takes ownership of psa when it is a one-dimensional array of T; otherwise
  // E_INVALIDARG and psa stays with the caller.
  HRESULT Attach(SAFEARRAY* psa) noexcept {
    if (!psa) return E_POINTER;
    if (::SafeArrayGetDim(psa) != 1) return E_INVALIDARG;
    VARTYPE type = VT_EMPTY;
    if (FAILED(::SafeArrayGetVartype(psa, &type)) || type != kType) return E_INVALIDARG;
    Destroy();
    return TakeLocked(psa);
  }
  // Copies psa (checked as by Attach).
  HRESULT CopyFrom(const SAFEARRAY* psa) noexcept {
    if (!psa) return E_POINTER;
    SAFEARRAY* copy = nullptr;
    HRESULT hr = ::SafeArrayCopy(const_cast<SAFEARRAY*>(psa), &copy);
    if (FAILED(hr)) return hr;
    hr = Attach(copy);
    if (FAILED(hr)) ::SafeArrayDestroy(copy);
    return hr;
  }
  // Gives up ownership; the caller destroys the array.
  SAFEARRAY* Detach() noexcept {
    if (m_psa) ::SafeArrayUnlock(m_psa);
    return std::exchange(m_psa, nullptr);
  }
  HRESULT Destroy() noexcept {
    if (!m_psa) return S_OK;
    ::SafeArrayUnlock(m_psa);
    const HRESULT hr = ::SafeArrayDestroy(std::exchange(m_psa, nullptr));
    return hr;
  }

  SAFEARRAY* m_psa = nullptr;
  operator SAFEARRAY*() const noexcept { return m_psa; }

  LONG GetLowerBound() const noexcept { return m_psa ? m_psa->rgsabound[0].lLbound : 0; }
  // Upper bound is lower bound + count - 1; an empty array has upper < lower.
  LONG GetUpperBound() const noexcept {
    return m_psa ? static_cast<LONG>(m_psa->rgsabound[0].lLbound +
                                     static_cast<LONG>(m_psa->rgsabound[0].cElements) - 1)
                 : -1;
  }
  ULONG GetCount() const noexcept { return m_psa ? m_psa->rgsabound[0].cElements : 0; }

  // The element at index (between the lower and upper bound, inclusive);
  // an index outside throws CAtlException(DISP_E_BADINDEX).
  T& GetAt(LONG index) const { return static_cast<T*>(m_psa->pvData)[Offset(index)]; }
  T& operator[](LONG index) const { return GetAt(index); }
  T& operator[](int index) const { return GetAt(index); }

  // Stores a copy of value at index (VARIANT and BSTR deep-copied, interfaces AddRef'ed).
  HRESULT SetAt(LONG index, const T& value) {
    Offset(index);  // throws outside the bounds
    return ::SafeArrayPutElement(m_psa, &index, ElementPointer(value));
  }

 private:
  HRESULT TakeLocked(SAFEARRAY* psa) noexcept {
    // Locked while owned, so the data pointer stays valid for GetAt.
    const HRESULT hr = ::SafeArrayLock(psa);
    if (FAILED(hr)) return hr;
    m_psa = psa;
    return S_OK;
  }
  ULONG Offset(LONG index) const {
    if (!m_psa) AtlThrow(E_POINTER);
    const LONGLONG offset = static_cast<LONGLONG>(index) - GetLowerBound();
    if (offset < 0 || offset >= static_cast<LONGLONG>(GetCount())) AtlThrow(DISP_E_BADINDEX);
    return static_cast<ULONG>(offset);
  }
  // SafeArrayPutElement takes the BSTR or interface itself, other types by address.
  static void* ElementPointer(const T& value) {
    if constexpr (kType == VT_BSTR || kType == VT_UNKNOWN)
      return const_cast<void*>(static_cast<const void*>(value));
    else
      return const_cast<T*>(&value);
  }
};

}  // namespace ATL
