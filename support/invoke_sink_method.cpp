/*
 * Calls one dispatch member of an event sink as a method and returns Invoke's result unchanged. A
 * null params becomes an empty argument list. On failure the sink's EXCEPINFO, completed by its
 * deferred fill-in, is copied into the thread's error information; the strings are freed on every
 * path.
 */
#include "support/invoke_sink_method.h"

#include <oleauto.h>

#include "atl/com_ptr.h"

namespace ATL {
namespace {

void SetThreadErrorInfo(EXCEPINFO& info) {
  CComPtr<ICreateErrorInfo> create;
  if (FAILED(::CreateErrorInfo(&create))) return;
  create->SetGUID(IID_IDispatch);
  create->SetSource(info.bstrSource);
  create->SetDescription(info.bstrDescription);
  create->SetHelpFile(info.bstrHelpFile);
  create->SetHelpContext(info.dwHelpContext);
  CComPtr<IErrorInfo> error;
  if (SUCCEEDED(create.QueryInterface(&error))) ::SetErrorInfo(0, error);
}

}  // namespace

HRESULT InvokeSinkMethod(IDispatch* sink, DISPID dispid, DISPPARAMS* params, VARIANT* result) {
  // This runs before the null check, so result is already empty when E_POINTER is returned.
  if (result) ::VariantInit(result);
  if (!sink) return E_POINTER;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXCEPINFO info{};
  UINT argumentError = static_cast<UINT>(-1);
  const HRESULT hr = sink->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                  params ? params : &none, result, &info, &argumentError);
  if (FAILED(hr)) {
    // The callback fills in the strings, so it has to run before SetThreadErrorInfo reads them.
    if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
    SetThreadErrorInfo(info);
  }
  // The strings belong to the caller of Invoke, success or not.
  ::SysFreeString(info.bstrSource);
  ::SysFreeString(info.bstrDescription);
  ::SysFreeString(info.bstrHelpFile);
  return hr;
}

}  // namespace ATL
