/*
 * Serves the three creatable classes through statically allocated class factories, each passing
 * CreateInstance on to its class's Create function. kClasses and g_factories are parallel arrays:
 * index i in one must describe the same class as index i in the other, and the loops rely on both
 * holding three entries. Registration either writes registry keys and the embedded type library
 * for the DLL, or registers the factories with COM for the running process, keeping cookies so
 * they can be revoked.
 */
#include "dvrsim/class_factory.h"

#include <olectl.h>

#include "dvrsim/converter.h"
#include "dvrsim/dvrmarvik.h"
#include "dvrsim/root.h"
#include "dvrsim/sample.h"

namespace dvrsim {
namespace {

typedef HRESULT (*CreateFn)(REFIID, void**);

struct ClassInfo {
  const CLSID* clsid;
  const wchar_t* description;
  const wchar_t* progId;
  CreateFn create;
};

// Each entry gives the registry text for one class; the version-independent ProgID gains ".1" to
// form the versioned one.
const ClassInfo kClasses[] = {
    {&CLSID_DVRMarvikRoot, L"DVRMarvik Root", L"DVRMarvik.Root", &CRoot::Create},
    {&CLSID_DVRMarvikMediaSample, L"DVRMarvik Media Sample", L"DVRMarvik.MediaSample",
     &CSample::Create},
    {&CLSID_DVRMarvikSampleConverter, L"DVRMarvik Sample Converter", L"DVRMarvik.SampleConverter",
     &CSampleConverter::Create},
};

std::atomic<long> g_serverLocks{0};

// Class objects are static: their reference counts keep nothing alive.
class CFactory final : public IClassFactory {
 public:
  explicit constexpr CFactory(CreateFn create) : create_(create) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return *out = nullptr, E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Aggregation is refused, so outer is only checked and never kept.
    if (outer) return CLASS_E_NOAGGREGATION;
    return create_(iid, out);
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock)
      ++g_moduleLocks;
    else
      --g_moduleLocks;
    return S_OK;
  }

 private:
  CreateFn create_;
};

CFactory g_factories[] = {CFactory(&CRoot::Create), CFactory(&CSample::Create),
                          CFactory(&CSampleConverter::Create)};
DWORD g_cookies[3] = {};

// A GUID's braced text is 38 characters plus a NUL, which fits the 40-character buffer.
std::wstring GuidText(const GUID& g) {
  wchar_t buf[40];
  StringFromGUID2(g, buf, 40);
  return buf;
}

HRESULT SetValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  // The byte count includes the terminating NUL, as REG_SZ data needs.
  LSTATUS rc = RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), name, REG_SZ, value.c_str(),
                               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

}  // namespace

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Looks the class up by CLSID and hands back that class's factory.
  for (size_t i = 0; i < 3; ++i)
    if (clsid == *kClasses[i].clsid) return g_factories[i].QueryInterface(iid, out);
  return CLASS_E_CLASSNOTAVAILABLE;
}

bool CanUnload() { return g_moduleLocks == 0; }

HRESULT RegisterServer(const std::wstring& modulePath) {
  return Guard([&]() -> HRESULT {
    HRESULT hr = S_OK;
    for (const ClassInfo& c : kClasses) {
      const std::wstring key = L"CLSID\\" + GuidText(*c.clsid);
      // Seven values are written per class; the first one that fails stops registration with
      // SELFREG_E_CLASS and leaves the earlier keys in place.
      if (FAILED(hr = SetValue(key, nullptr, c.description)) ||
          FAILED(hr = SetValue(key + L"\\InprocServer32", nullptr, modulePath)) ||
          FAILED(hr = SetValue(key + L"\\InprocServer32", L"ThreadingModel", L"Both")) ||
          FAILED(hr = SetValue(key + L"\\ProgID", nullptr, std::wstring(c.progId) + L".1")) ||
          FAILED(hr = SetValue(key + L"\\TypeLib", nullptr, GuidText(LIBID_DVRMarvik))) ||
          FAILED(
              hr = SetValue(std::wstring(c.progId) + L".1\\CLSID", nullptr, GuidText(*c.clsid))) ||
          FAILED(hr = SetValue(c.progId + std::wstring(L"\\CurVer"), nullptr,
                               std::wstring(c.progId) + L".1")))
        return SELFREG_E_CLASS;
    }
    ITypeLib* lib = nullptr;
    // REGKIND_REGISTER loads the type library from the module's resources and registers it in one
    // call.
    hr = LoadTypeLibEx(modulePath.c_str(), REGKIND_REGISTER, &lib);
    if (lib) lib->Release();
    return FAILED(hr) ? SELFREG_E_TYPELIB : S_OK;
  });
}

HRESULT UnregisterServer() {
  return Guard([&] {
    for (const ClassInfo& c : kClasses) {
      // Deletion results are ignored, so unregistering a class that was never registered still
      // succeeds.
      RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + GuidText(*c.clsid)).c_str());
      RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(c.progId) + L".1").c_str());
      RegDeleteTreeW(HKEY_CLASSES_ROOT, c.progId);
    }
    // Unregistered with the locale and system kind it was registered under.
    ITypeLib* lib = nullptr;
    // With no registered version 1.0 type library there is nothing left to remove, which counts as
    // success.
    if (FAILED(LoadRegTypeLib(LIBID_DVRMarvik, 1, 0, LOCALE_NEUTRAL, &lib))) return S_OK;
    TLIBATTR* attr = nullptr;
    HRESULT hr = lib->GetLibAttr(&attr);
    if (SUCCEEDED(hr)) {
      hr = UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid,
                             attr->syskind);
      lib->ReleaseTLibAttr(attr);
    }
    lib->Release();
    return FAILED(hr) ? SELFREG_E_TYPELIB : S_OK;
  });
}

HRESULT RegisterClassObjects() {
  for (size_t i = 0; i < 3; ++i) {
    HRESULT hr =
        CoRegisterClassObject(*kClasses[i].clsid, static_cast<IClassFactory*>(&g_factories[i]),
                              CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &g_cookies[i]);
    if (FAILED(hr)) {
      // Revokes the classes registered before the failure, using their nonzero cookies.
      RevokeClassObjects();
      return hr;
    }
  }
  return S_OK;
}

void RevokeClassObjects() {
  for (DWORD& cookie : g_cookies)
    if (cookie) {
      CoRevokeClassObject(cookie);
      // Zeroed so that a second call, or the rollback in RegisterClassObjects, does not revoke it
      // twice.
      cookie = 0;
    }
}

}  // namespace dvrsim
