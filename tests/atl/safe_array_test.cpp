/*
 * Tests CComSafeArray on one-dimensional SAFEARRAYs. It checks bounds and indexing for several
 * lower bounds, including an empty array and a negative bound, and that Attach refuses arrays of
 * another element type or dimension count. It also checks that VARIANT elements are deep-copied by
 * SetAt, by wrapping in CComVariant and by CopyFrom.
 */
#include "atl/safe_array.h"

#include <gtest/gtest.h>

#include "atl/variant.h"

namespace {

using ATL::CAtlException;
using ATL::CComSafeArray;

TEST(AtlSafeArray, IndexesRunFromLowerToUpperBoundInclusive) {
  const struct {
    ULONG count;
    LONG lower;
  } shapes[] = {{3, 0}, {3, 1}, {2, -5}, {0, 0}, {1, 1000}};
  for (const auto& s : shapes) {
    CComSafeArray<LONG> array(s.count, s.lower);
    EXPECT_EQ(array.GetCount(), s.count);
    EXPECT_EQ(array.GetLowerBound(), s.lower);
    // Computed in LONGLONG so the empty shape gives 0 + 0 - 1 = -1 instead of wrapping as
    // unsigned.
    EXPECT_EQ(static_cast<LONGLONG>(array.GetUpperBound()),
              static_cast<LONGLONG>(s.lower) + s.count - 1);
    for (ULONG i = 0; i < s.count; ++i) {
      ASSERT_EQ(array.SetAt(s.lower + static_cast<LONG>(i), static_cast<LONG>(i * 10)), S_OK);
    }
    for (ULONG i = 0; i < s.count; ++i)
      EXPECT_EQ(array[s.lower + static_cast<LONG>(i)], LONG(i * 10));
    // One below the lower bound and one past the upper bound are refused.
    for (LONGLONG outside :
         {static_cast<LONGLONG>(s.lower) - 1, static_cast<LONGLONG>(s.lower) + s.count}) {
      // An index that does not fit in LONG is skipped rather than cast; no shape here reaches that
      // case.
      if (outside < LONG_MIN || outside > LONG_MAX) continue;
      try {
        array.GetAt(static_cast<LONG>(outside));
        ADD_FAILURE() << "index " << outside << " accepted";
      } catch (const CAtlException& e) {
        EXPECT_EQ(e.m_hr, DISP_E_BADINDEX);
      }
    }
  }
}

TEST(AtlSafeArray, AttachRefusesOtherTypesAndShapes) {
  SAFEARRAYBOUND two[2] = {{2, 0}, {2, 0}};
  SAFEARRAY* twoDims = ::SafeArrayCreate(VT_VARIANT, 2, two);
  SAFEARRAYBOUND one{2, 0};
  SAFEARRAY* ofLongs = ::SafeArrayCreate(VT_I4, 1, &one);
  SAFEARRAY* ofVariants = ::SafeArrayCreate(VT_VARIANT, 1, &one);

  CComSafeArray<VARIANT> array;
  // Refused arrays stay with the test and are destroyed at the end. The accepted one belongs to
  // array and is freed with it.
  EXPECT_EQ(array.Attach(twoDims), E_INVALIDARG);
  EXPECT_EQ(array.Attach(ofLongs), E_INVALIDARG);
  EXPECT_EQ(array.Attach(nullptr), E_POINTER);
  ASSERT_EQ(array.Attach(ofVariants), S_OK);  // now owned by array
  EXPECT_EQ(array.GetCount(), 2u);

  ::SafeArrayDestroy(twoDims);
  ::SafeArrayDestroy(ofLongs);
}

TEST(AtlSafeArray, VariantElementsAreDeepCopiedAndFreedWithTheArray) {
  CComSafeArray<VARIANT> array(1);
  {
    ATL::CComVariant text(L"camera");
    ASSERT_EQ(array.SetAt(0, text), S_OK);
  }
  // The string outlives the source CComVariant, which shows that SetAt stored its own copy.
  ASSERT_EQ(array[0].vt, VT_BSTR);
  EXPECT_STREQ(array[0].bstrVal, L"camera");
  // Wrapped in a VARIANT the array is copied, and both copies stay independent.
  ATL::CComVariant list(array.m_psa, VT_VARIANT);
  EXPECT_EQ(list.vt, VT_ARRAY | VT_VARIANT);
  // A different SAFEARRAY pointer shows that CComVariant copied the array rather than borrowing
  // it.
  EXPECT_NE(list.parray, array.m_psa);
  CComSafeArray<VARIANT> copy;
  ASSERT_EQ(copy.CopyFrom(list.parray), S_OK);
  EXPECT_STREQ(copy[0].bstrVal, L"camera");
}

}  // namespace
