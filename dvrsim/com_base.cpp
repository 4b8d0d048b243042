/*
 * Builds the VARIANT object lists that the SDK's COM methods return, and defines the module-wide
 * count of live objects and locks.
 */
#include "dvrsim/com_base.h"

namespace dvrsim {

std::atomic<long> g_moduleLocks{0};

HRESULT MakeObjectList(const std::vector<IUnknown*>& items, VARIANT* out) {
  VariantInit(out);
  // The lower bound is 0, so an empty items vector gives an array with zero elements.
  SAFEARRAYBOUND bound = {static_cast<ULONG>(items.size()), 0};
  SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 1, &bound);
  if (!array) return E_OUTOFMEMORY;
  for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
    VARIANT v;
    v.vt = VT_UNKNOWN;
    v.punkVal = items[static_cast<size_t>(i)];
    HRESULT hr = SafeArrayPutElement(array, &i, &v);  // copies: adds a reference
    if (FAILED(hr)) {
      // Destroying the array also releases the elements already put into it.
      SafeArrayDestroy(array);
      return hr;
    }
  }
  out->vt = VT_ARRAY | VT_VARIANT;
  out->parray = array;
  return S_OK;
}

}  // namespace dvrsim
