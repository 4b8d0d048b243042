// IDispatch for a dual interface, answered from the interface's description in
// a registered type library (loaded on first use and kept until the module's
// termination).
//
//   class CSink : public CComObjectRootEx<...>,
//                 public IDispatchImpl<IFooEvents, &LIBID_Foo, 1, 0> { ... };
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "atl/com_ptr.h"
#include "atl/critical_section.h"
#include "atl/module.h"

namespace ATL {

// The type information of one interface of a registered type library.
class CComTypeInfoHolder {
 public:
  CComTypeInfoHolder(const GUID* libid, WORD major, WORD minor) noexcept
      : m_libid(libid), m_major(major), m_minor(minor) {}
  CComTypeInfoHolder(const CComTypeInfoHolder&) = delete;
  CComTypeInfoHolder& operator=(const CComTypeInfoHolder&) = delete;

  // A new reference to the description of iid; a failure to load is returned
  // and tried again on the next call.
  HRESULT GetTypeInfo(REFIID iid, ITypeInfo** info);

 private:
  static void Release(DWORD_PTR holder);

  const GUID* m_libid;
  WORD m_major;
  WORD m_minor;
  ITypeInfo* m_info = nullptr;  // guarded by the module's static-data lock
};

template <class T, const GUID* plibid, WORD major = 1, WORD minor = 0>
class IDispatchImpl : public T {
 public:
  STDMETHOD(GetTypeInfoCount)(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT index, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return Holder().GetTypeInfo(__uuidof(T), info);
  }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    CComPtr<ITypeInfo> info;
    const HRESULT hr = Holder().GetTypeInfo(__uuidof(T), &info);
    return FAILED(hr) ? hr : ::DispGetIDsOfNames(info, names, count, ids);
  }
  STDMETHOD(Invoke)(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                    EXCEPINFO* exception, UINT* argumentError) override {
    CComPtr<ITypeInfo> info;
    const HRESULT hr = Holder().GetTypeInfo(__uuidof(T), &info);
    if (FAILED(hr)) return hr;
    return info->Invoke(static_cast<T*>(this), dispid, flags, params, result, exception,
                        argumentError);
  }

 private:
  static CComTypeInfoHolder& Holder() {
    static CComTypeInfoHolder holder(plibid, major, minor);
    return holder;
  }
};

}  // namespace ATL
