/*
 * Copies a SDK list VARIANT's array elements into a vector.
 */
#include "mod_marvik/variant_list.h"

namespace mod_marvik {

std::vector<ATL::CComVariant> ReadVariantList(const VARIANT& list) {
  std::vector<ATL::CComVariant> items;
  if (list.vt == VT_EMPTY || list.vt == VT_NULL) return items;
  if (list.vt != (VT_ARRAY | VT_VARIANT) || list.parray == nullptr ||
      SafeArrayGetDim(list.parray) != 1)
    ATL::AtlThrow(E_INVALIDARG);
  SAFEARRAY* array = list.parray;
  LONG lower = 0, upper = -1;
  HRESULT hr = SafeArrayGetLBound(array, 1, &lower);
  if (SUCCEEDED(hr)) hr = SafeArrayGetUBound(array, 1, &upper);
  if (FAILED(hr)) ATL::AtlThrow(hr);
  // The bounds need not start at 0: bounds 1 to 3 give three items, while an empty array has upper
  // below lower and gives none.
  if (upper >= lower) items.reserve(static_cast<size_t>(upper - lower) + 1);
  for (LONG i = lower; i <= upper; ++i) {
    ATL::CComVariant item;
    // SafeArrayGetElement writes a copy of the element into item; the vector then holds its own
    // copy.
    hr = SafeArrayGetElement(array, &i, &item);
    if (FAILED(hr)) ATL::AtlThrow(hr);
    items.push_back(item);
  }
  return items;
}

}  // namespace mod_marvik
