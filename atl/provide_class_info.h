// IProvideClassInfo2 from the class's type library: the registered library, else
// the one embedded in the module's own file.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <oleauto.h>

#include "atl/com_ptr.h"
#include "atl/module.h"

namespace ATL {

// The type library libid major.minor: registered, else resource 1 of the module.
HRESULT LoadModuleTypeLib(const GUID& libid, WORD major, WORD minor, ITypeLib** library);

template <const CLSID* pcoclsid, const IID* psrcid, const GUID* plibid, WORD major = 1,
          WORD minor = 0>
class IProvideClassInfo2Impl : public IProvideClassInfo2 {
 public:
  STDMETHOD(GetClassInfo)(ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    CComPtr<ITypeLib> library;
    const HRESULT hr = LoadModuleTypeLib(*plibid, major, minor, &library);
    if (FAILED(hr)) return hr;
    return library->GetTypeInfoOfGuid(*pcoclsid, info);
  }
  STDMETHOD(GetGUID)(DWORD kind, GUID* guid) override {
    if (!guid) return E_POINTER;
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
      *guid = GUID_NULL;
      return E_INVALIDARG;
    }
    *guid = *psrcid;
    return S_OK;
  }
};

}  // namespace ATL
