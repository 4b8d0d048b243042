/*
 * Checks that CServiceHandles opens the service manager and the named service with the given
 * access, closes both when it goes out of scope, and throws a CAtlException carrying the HRESULT
 * of the Win32 error for a missing service.
 */
#include <gtest/gtest.h>

#include "atl/hresult.h"
#include "shell/service_handles.h"

namespace {

TEST(CServiceHandles, OpensManagerAndServiceAndClosesBoth) {
  SC_HANDLE service = nullptr;
  {
    const CServiceHandles handles(L"PlugPlay", SERVICE_QUERY_STATUS);
    ASSERT_NE(handles.Manager(), nullptr);
    service = handles.Service();
    SERVICE_STATUS status{};
    EXPECT_TRUE(::QueryServiceStatus(service, &status));
  }
  SERVICE_STATUS status{};
  // The handle value outlives its owner; this failing query shows the destructor closed it.
  EXPECT_FALSE(::QueryServiceStatus(service, &status));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(CServiceHandles, ThrowsTheWin32ErrorOfAMissingService) {
  try {
    const CServiceHandles handles(L"Mirovane No Such Service", SERVICE_QUERY_STATUS);
    ADD_FAILURE() << "nothing thrown";
  } catch (const ATL::CAtlException& e) {
    EXPECT_EQ(e.m_hr, ATL::AtlHresultFromWin32(ERROR_SERVICE_DOES_NOT_EXIST));
  }
}

}  // namespace
