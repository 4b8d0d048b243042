/*
 * Checks ReadVariantList on each shape a VARIANT list can take. An empty or VT_NULL variant reads
 * as no items. A one-dimensional SAFEARRAY of VARIANT reads in order from any lower bound. A VT_I4
 * array, a two-dimensional array or a plain number throws CAtlException with E_INVALIDARG.
 */
#include "mod_marvik/variant_list.h"

#include <gtest/gtest.h>

namespace {

using mod_marvik::ReadVariantList;

// A VARIANT holding a SAFEARRAY of the given type, bounds and dimensions; the
// VARIANT elements hold 10, 11, ... in order.
ATL::CComVariant MakeList(VARTYPE type, LONG lower, ULONG count, UINT dims = 1) {
  // Both bounds are filled, so dims 2 makes a count by count array; SAFEARRAYBOUND is element
  // count, then lower bound.
  SAFEARRAYBOUND bounds[2] = {{count, lower}, {count, lower}};
  ATL::CComVariant list;
  // Setting parray and vt directly gives the array to the CComVariant, which destroys it when the
  // variant is cleared.
  list.parray = SafeArrayCreate(type, dims, bounds);
  list.vt = static_cast<VARTYPE>(VT_ARRAY | type);
  // Only one-dimensional VARIANT arrays get values, e.g. MakeList(VT_VARIANT, 1, 2) stores 10 at
  // index 1 and 11 at index 2; the other shapes keep their zeroed elements.
  if (type == VT_VARIANT && dims == 1) {
    for (ULONG i = 0; i < count; ++i) {
      LONG index = lower + static_cast<LONG>(i);
      ATL::CComVariant value(static_cast<LONG>(10 + i));
      SafeArrayPutElement(list.parray, &index, &value);
    }
  }
  return list;
}

TEST(ReadVariantList, Shapes) {
  struct Case {
    const char* name;
    ATL::CComVariant list;
    HRESULT error;  // S_OK: read
    size_t count;
  } cases[] = {
      {"empty", ATL::CComVariant(), S_OK, 0},
      {"null",
       [] {
         ATL::CComVariant v;
         v.vt = VT_NULL;
         return v;
       }(),
       S_OK, 0},
      {"three from 0", MakeList(VT_VARIANT, 0, 3), S_OK, 3},
      {"two from 1", MakeList(VT_VARIANT, 1, 2), S_OK, 2},
      {"no elements", MakeList(VT_VARIANT, 0, 0), S_OK, 0},
      {"array of I4", MakeList(VT_I4, 0, 2), E_INVALIDARG, 0},
      {"two dimensions", MakeList(VT_VARIANT, 0, 2, 2), E_INVALIDARG, 0},
      {"a number", ATL::CComVariant(5), E_INVALIDARG, 0},
  };
  // A case passes by returning with S_OK expected or by throwing its expected error; a case
  // expecting E_INVALIDARG that returns fails on the error check.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      std::vector<ATL::CComVariant> items = ReadVariantList(c.list);
      EXPECT_EQ(c.error, S_OK);
      ASSERT_EQ(items.size(), c.count);
      for (size_t i = 0; i < items.size(); ++i) {
        // Whatever the lower bound, items come back from index 0 as VT_I4 10, 11 and on.
        EXPECT_EQ(items[i].vt, VT_I4);
        EXPECT_EQ(items[i].lVal, static_cast<LONG>(10 + i));
      }
    } catch (const ATL::CAtlException& e) {
      EXPECT_EQ(e.m_hr, c.error);
    }
  }
}

}  // namespace
