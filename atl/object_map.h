// The module's class objects: one entry per COM class the process serves.
#pragma once

#include <windows.h>
#include <objbase.h>

namespace ATL {

struct CObjectMapEntry {
  const CLSID* clsid;
  // Hands out the class factory (IID_IClassFactory or IUnknown asked for).
  HRESULT (*getClassObject)(REFIID iid, void** out);
  // Writes (TRUE) or removes (FALSE) the class's registry entries.
  HRESULT(WINAPI* updateRegistry)(BOOL registerIt);
};

}  // namespace ATL
