// The rights object of a server (IDVRMarvikRights on CServer).
#include "dvrsim/credentials.h"
#include "dvrsim/device.h"
#include "dvrsim/server.h"

namespace dvrsim {
namespace {

std::wstring VariantText(const VARIANT& v) {
  // Anything other than a BSTR reads as empty text.
  return v.vt == VT_BSTR ? Text(v.bstrVal) : std::wstring();
}

}  // namespace

STDMETHODIMP CServer::Authenticate(BSTR user, VARIANT method, VARIANT* challenge,
                                   VARIANT /*reserved*/, VARIANT password, VARIANT_BOOL* ok) {
  if (!ok) return E_POINTER;
  *ok = VARIANT_FALSE;
  // The challenge is cleared up front and is never filled in.
  if (challenge) VariantInit(challenge);
  return Guard([&]() -> HRESULT {
    const std::wstring name = Text(user), how = VariantText(method);
    HRESULT hr = S_OK;
    bool granted = false;
    // Both the method and the password must be BSTRs; the error is still journaled below.
    if (method.vt != VT_BSTR || password.vt != VT_BSTR) {
      hr = E_INVALIDARG;
    } else {
      // The lock guards ConnectedDef and the scenario lookups.
      std::lock_guard<std::mutex> lock(mutex_);
      const ServerDef* def = ConnectedDef();
      const UserDef* u = def ? FindUser(*def, name) : nullptr;
      const std::wstring given = Text(password.bstrVal);
      // "MD5-u" and "plain" send the clear password, and "MD5" sends its hex digest. An unknown
      // user is denied rather than treated as an error.
      if (!def)
        hr = DVRMARVIK_E_NOT_CONNECTED;
      else if (how == L"MD5-u" || how == L"plain")
        granted = u && PasswordMatches(*u, given);
      else if (how == L"MD5")
        granted = u && DigestMatches(*u, given);
      else
        hr = DVRMARVIK_E_UNKNOWN_METHOD;
    }
    // The journal names the user and the method, never the password.
    world_->Journal(L"Authenticate \"" + name_ + L"\" user=" + name + L" method=" + how +
                    L" result=" +
                    (FAILED(hr) ? L"error"
                     : granted  ? L"granted"
                                : L"denied"));
    // On any error, *ok stays false.
    if (FAILED(hr)) return hr;
    *ok = granted ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

STDMETHODIMP CServer::CheckRights(IUnknown* device, BSTR user, VARIANT question, VARIANT* answer) {
  if (!answer) return E_POINTER;
  VariantInit(answer);
  if (!device) return E_POINTER;
  // The question must be a one-dimensional array of VT_I4 rights.
  if (question.vt != (VT_ARRAY | VT_I4) || !question.parray ||
      SafeArrayGetDim(question.parray) != 1)
    return E_INVALIDARG;
  return Guard([&]() -> HRESULT {
    ComPtr<IDVRMarvikDevice> dev;
    HRESULT hr = device->QueryInterface(IID_IDVRMarvikDevice, reinterpret_cast<void**>(dev.Put()));
    if (FAILED(hr)) return hr;
    BSTR idText = nullptr;
    if (FAILED(hr = dev->GetId(&idText))) return hr;
    const std::wstring deviceId = Text(idText);
    SysFreeString(idText);

    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(question.parray, 1, &lo);
    SafeArrayGetUBound(question.parray, 1, &hi);
    bool known = false, watch = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const ServerDef* def = ConnectedDef();
      if (!def) return DVRMARVIK_E_NOT_CONNECTED;
      const UserDef* u = FindUser(*def, Text(user));
      known = u != nullptr;
      watch = u && MayWatch(*u, deviceId);
    }
    // The answer has one flag per question element, starting at 0. For example, bounds 1..3 give
    // three flags at 0..2.
    SAFEARRAYBOUND bound = {static_cast<ULONG>(hi - lo + 1), 0};
    SAFEARRAY* result = SafeArrayCreate(VT_BOOL, 1, &bound);
    if (!result) return E_OUTOFMEMORY;
    for (LONG i = lo; i <= hi; ++i) {
      LONG right = 0;
      SafeArrayGetElement(question.parray, &i, &right);
      // Only the live right can be granted; every other right answers false.
      VARIANT_BOOL b = (watch && right == DVRMARVIK_RIGHT_LIVE) ? VARIANT_TRUE : VARIANT_FALSE;
      LONG at = i - lo;
      SafeArrayPutElement(result, &at, &b);
    }
    answer->vt = VT_ARRAY | VT_BOOL;
    answer->parray = result;
    world_->Journal(L"CheckRights \"" + name_ + L"\" user=" + Text(user) + L" device=" + deviceId +
                    L" live=" + (watch ? L"yes" : L"no"));
    // An unknown user gets S_FALSE together with an all-false answer.
    return known ? S_OK : S_FALSE;
  });
}

}  // namespace dvrsim
