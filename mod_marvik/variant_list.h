#pragma once
// Lists from the DVR client SDK come as a VARIANT holding a one-dimensional
// SAFEARRAY of VARIANTs; VT_EMPTY and VT_NULL stand for an empty list.
#include <vector>

#include "atl/bstr.h"
#include "atl/com_ptr.h"
#include "atl/hresult.h"
#include "atl/variant.h"

namespace mod_marvik {

// Copies the elements from the lower to the upper bound. Raises E_INVALIDARG for
// any other type or an array of other than one dimension.
std::vector<ATL::CComVariant> ReadVariantList(const VARIANT& list);

}  // namespace mod_marvik
