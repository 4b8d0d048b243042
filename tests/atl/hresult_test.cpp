/*
 * Checks the conversion of Win32 error codes to HRESULTs, the throwing of the last Win32 error,
 * and the layout of the exception object that carries the code.
 */
#include "atl/hresult.h"

#include <gtest/gtest.h>

namespace {

TEST(AtlHresult, Win32ErrorsBecomeFacilityWin32AndHresultsPassUnchanged) {
  struct Case {
    DWORD in;
    HRESULT out;
  };
  // Values with the high bit set count as HRESULTs and pass through unchanged. Other values keep
  // their low 16 bits under facility 7 with the failure bit set: 0x12345 becomes 0x80072345, and 0
  // stays S_OK.
  const Case cases[] = {
      {0, S_OK},
      {ERROR_ACCESS_DENIED, static_cast<HRESULT>(0x80070005)},
      {ERROR_INVALID_DATA, static_cast<HRESULT>(0x8007000D)},
      {0x12345, static_cast<HRESULT>(0x80072345)},  // only the low 16 bits are kept
      {0x7FFFFFFF, static_cast<HRESULT>(0x8007FFFF)},
      {static_cast<DWORD>(E_FAIL), E_FAIL},  // already an HRESULT
      {0xA765007A, static_cast<HRESULT>(0xA765007A)},
  };
  for (const Case& c : cases) EXPECT_EQ(ATL::AtlHresultFromWin32(c.in), c.out) << std::hex << c.in;
}

TEST(AtlHresult, ThrowLastWin32NeverThrowsASuccessCode) {
  const struct {
    DWORD lastError;
    HRESULT thrown;
  } cases[] = {{ERROR_FILE_NOT_FOUND, static_cast<HRESULT>(0x80070002)}, {0, E_FAIL}};
  for (const auto& c : cases) {
    ::SetLastError(c.lastError);
    try {
      ATL::AtlThrowLastWin32();
      ADD_FAILURE() << "nothing thrown";
    } catch (const ATL::CAtlException& e) {
      EXPECT_EQ(e.m_hr, c.thrown);
    }
  }
}

TEST(AtlHresult, ExceptionCarriesItsHresultAsFirstMember) {
  const ATL::CAtlException e(static_cast<HRESULT>(0xA765007A));
  // An exception report reads the code from the start of the thrown object.
  EXPECT_EQ(*reinterpret_cast<const HRESULT*>(&e), static_cast<HRESULT>(0xA765007A));
  // The exception holds nothing but the code, so its size equals that of an HRESULT.
  static_assert(sizeof(ATL::CAtlException) == sizeof(HRESULT));
}

}  // namespace
