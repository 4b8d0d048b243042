#pragma once
// The module's own failure codes (failure and customer bits, facility 0x765).
#include <windows.h>

namespace mod_marvik {

constexpr HRESULT E_MK_NO_DEVICE_SERVER = static_cast<HRESULT>(0xA7650072);
constexpr HRESULT E_MK_NULL_POINTER = static_cast<HRESULT>(0xA765007A);
constexpr HRESULT E_MK_RIGHTS_TYPE = static_cast<HRESULT>(0xA76500A5);
constexpr HRESULT E_MK_RIGHTS_DIMENSIONS = static_cast<HRESULT>(0xA76500A6);
constexpr HRESULT E_MK_RIGHTS_COUNT = static_cast<HRESULT>(0xA76500A8);
constexpr HRESULT E_MK_NOT_RAW_PICTURE = static_cast<HRESULT>(0xA765022E);
// Raised when a size's encoder could not be set up.
constexpr HRESULT E_MK_ENCODER = 13;

}  // namespace mod_marvik
