// A VARIANT that owns what it holds and clears it when it goes.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "atl/hresult.h"

namespace ATL {

class CComVariant : public tagVARIANT {
 public:
  CComVariant() noexcept { ::VariantInit(this); }
  ~CComVariant() { Clear(); }

  CComVariant(const VARIANT& other) {  // NOLINT: implicit copy of a VARIANT
    ::VariantInit(this);
    AtlCheck(::VariantCopy(this, const_cast<VARIANT*>(static_cast<const VARIANT*>(&other))));
  }
  CComVariant(const CComVariant& other) : CComVariant(static_cast<const VARIANT&>(other)) {}
  CComVariant(CComVariant&& other) noexcept {
    *static_cast<VARIANT*>(this) = other;
    ::VariantInit(&other);
  }
  CComVariant(bool value) noexcept {  // NOLINT: implicit
    ::VariantInit(this);
    vt = VT_BOOL;
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  }
  CComVariant(int value) noexcept : CComVariant(static_cast<LONG>(value)) {}  // NOLINT
  CComVariant(LONG value, VARTYPE type = VT_I4) noexcept {                    // NOLINT: implicit
    ::VariantInit(this);
    vt = type == VT_ERROR ? VT_ERROR : VT_I4;
    lVal = value;
  }
  CComVariant(ULONG value) noexcept {  // NOLINT: implicit
    ::VariantInit(this);
    vt = VT_UI4;
    ulVal = value;
  }
  CComVariant(double value) noexcept {  // NOLINT: implicit
    ::VariantInit(this);
    vt = VT_R8;
    dblVal = value;
  }
  // A text is copied into a new BSTR; a null text gives an empty BSTR value.
  CComVariant(LPCOLESTR text) {  // NOLINT: implicit
    ::VariantInit(this);
    bstrVal = ::SysAllocString(text ? text : L"");
    if (!bstrVal) AtlThrow(E_OUTOFMEMORY);
    vt = VT_BSTR;
  }
  CComVariant(IUnknown* unknown) noexcept {  // NOLINT: implicit
    ::VariantInit(this);
    vt = VT_UNKNOWN;
    punkVal = unknown;
    if (punkVal) punkVal->AddRef();
  }
  CComVariant(IDispatch* dispatch) noexcept {  // NOLINT: implicit
    ::VariantInit(this);
    vt = VT_DISPATCH;
    pdispVal = dispatch;
    if (pdispVal) pdispVal->AddRef();
  }
  // Copies the array; type is the element type (VT_ARRAY is added).
  CComVariant(const SAFEARRAY* array, VARTYPE elementType) {
    ::VariantInit(this);
    if (array) {
      SAFEARRAY* copy = nullptr;
      AtlCheck(::SafeArrayCopy(const_cast<SAFEARRAY*>(array), &copy));
      parray = copy;
    }
    vt = static_cast<VARTYPE>(VT_ARRAY | elementType);
  }

  CComVariant& operator=(const CComVariant& other) {
    if (this != &other)
      AtlCheck(::VariantCopy(this, const_cast<VARIANT*>(static_cast<const VARIANT*>(&other))));
    return *this;
  }
  CComVariant& operator=(const VARIANT& other) {
    if (this != &other)
      AtlCheck(::VariantCopy(this, const_cast<VARIANT*>(static_cast<const VARIANT*>(&other))));
    return *this;
  }
  CComVariant& operator=(CComVariant&& other) noexcept {
    if (this != &other) {
      Clear();
      *static_cast<VARIANT*>(this) = other;
      ::VariantInit(&other);
    }
    return *this;
  }

  HRESULT Clear() noexcept { return ::VariantClear(this); }
  HRESULT Copy(const VARIANT* source) noexcept {
    return source ? ::VariantCopy(this, const_cast<VARIANT*>(source)) : E_POINTER;
  }
  HRESULT CopyTo(VARIANT* out) const noexcept {
    if (!out) return E_POINTER;
    ::VariantInit(out);
    return ::VariantCopy(out, const_cast<CComVariant*>(this));
  }
  // Takes over what source holds; source is left empty.
  HRESULT Attach(VARIANT* source) noexcept {
    if (!source) return E_POINTER;
    const HRESULT hr = Clear();
    if (FAILED(hr)) return hr;
    *static_cast<VARIANT*>(this) = *source;
    source->vt = VT_EMPTY;
    return S_OK;
  }
  // Hands what this holds to out (which must be cleared by the caller); this is left empty.
  HRESULT Detach(VARIANT* out) noexcept {
    if (!out) return E_POINTER;
    *out = *static_cast<VARIANT*>(this);
    ::VariantInit(this);
    return S_OK;
  }
  HRESULT ChangeType(VARTYPE type, const VARIANT* source = nullptr) noexcept {
    VARIANT* from = const_cast<VARIANT*>(source ? source : this);
    return ::VariantChangeType(this, from, 0, type);
  }
};

}  // namespace ATL
