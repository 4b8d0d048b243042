#pragma once
// Event-sink base: the sink's advice on a source's connection point, and the
// IDispatch road of a dual event interface, routed by DISPID to the vtable.
#include <ocidl.h>

#include "atl/bstr.h"
#include "atl/com_ptr.h"
#include "atl/hresult.h"
#include "atl/variant.h"

namespace mod_marvik {

template <class T, class IEvents, const IID* piidEvents>
class IEventsImpl : public IEvents {
 public:
  IEventsImpl() = default;
  IEventsImpl(const IEventsImpl&) = delete;
  IEventsImpl& operator=(const IEventsImpl&) = delete;
  virtual ~IEventsImpl() { Unadvise(); }

  // Raises E_NOINTERFACE for a null source and any failure HRESULT on the way.
  void Advise(IUnknown* source, IUnknown* sink) {
    if (!source) ATL::AtlThrow(E_NOINTERFACE);
    ATL::CComPtr<IConnectionPoint> point = FindPoint(source);
    DWORD cookie = 0;
    HRESULT hr = point->Advise(sink, &cookie);
    if (FAILED(hr)) ATL::AtlThrow(hr);
    Unadvise();
    m_advised = TRUE;
    m_source = source;
    m_cookie = cookie;
  }

  // Clears the record only when the source took the advice back.
  void Unadvise() {
    if (!m_advised) return;
    try {
      ATL::CComPtr<IConnectionPoint> point = FindPoint(m_source);
      if (SUCCEEDED(point->Unadvise(m_cookie))) {
        m_advised = FALSE;
        m_source.Release();
        m_cookie = 0;
      }
    } catch (...) {
    }
  }

  bool IsAdvised() const { return m_advised != FALSE; }

  // IDispatch: no type information is offered; callers invoke by DISPID.
  STDMETHOD(GetTypeInfoCount)(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                    UINT*) override {
    if (result) VariantInit(result);
    return static_cast<T*>(this)->InvokeEvent(id, params);
  }

 private:
  static ATL::CComPtr<IConnectionPoint> FindPoint(IUnknown* source) {
    ATL::CComPtr<IConnectionPointContainer> container;
    HRESULT hr =
        source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    if (FAILED(hr)) ATL::AtlThrow(hr);
    ATL::CComPtr<IConnectionPoint> point;
    hr = container->FindConnectionPoint(*piidEvents, &point);
    if (FAILED(hr)) ATL::AtlThrow(hr);
    return point;
  }

  BOOL m_advised = FALSE;
  ATL::CComPtr<IUnknown> m_source;
  DWORD m_cookie = 0;
};

}  // namespace mod_marvik
