#pragma once
// Class objects of the three creatable classes, and their registration: in the registry
// for the DLL, or with COM for the running process (tests link the static library).
#include "dvrsim/com_base.h"

namespace dvrsim {

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out);
bool CanUnload();

// Registry keys (InprocServer32 = modulePath, ThreadingModel Both) and the type library
// embedded in modulePath.
HRESULT RegisterServer(const std::wstring& modulePath);
HRESULT UnregisterServer();

// CoRegisterClassObject for the three classes; call from a multithreaded-apartment thread.
HRESULT RegisterClassObjects();
void RevokeClassObjects();

}  // namespace dvrsim
