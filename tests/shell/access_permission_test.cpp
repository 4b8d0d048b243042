/*
 * Checks the AccessPermission value helpers against a scratch registry key. The descriptor from
 * LoadAccessPermissionDescriptor is written with WriteAccessPermission and read back in two calls:
 * first a null buffer for the size, then the bytes. ReadAccessPermission reports failures through
 * its return value and GetLastError, while ReadAccessPermissionText yields an empty string for the
 * missing, short, malformed and wrongly typed values tried here.
 */
#include "shell/access_permission.h"

#include <gtest/gtest.h>

#include "atl/hresult.h"
#include "tests/shell/shell_test_support.h"

namespace {

TEST(AccessPermission, TheFixedDescriptorRoundTripsThroughTheRegistry) {
  CScratchKey key(L"AccessPermission");
  const std::vector<BYTE> descriptor = LoadAccessPermissionDescriptor();
  // The fixed header of a self-relative security descriptor is 20 bytes; the 19-byte value further
  // down is one byte short of it.
  ASSERT_GE(descriptor.size(), 20u);
  ASSERT_TRUE(
      WriteAccessPermission(key.Get(), descriptor.data(), static_cast<DWORD>(descriptor.size())));
  DWORD size = 0;
  // With a null buffer the call only reports the needed size and still succeeds.
  ASSERT_TRUE(ReadAccessPermission(key.Get(), nullptr, &size));
  EXPECT_EQ(size, descriptor.size());
  std::vector<BYTE> read(size);
  ASSERT_TRUE(ReadAccessPermission(key.Get(), read.data(), &size));
  EXPECT_EQ(read, descriptor);
  EXPECT_EQ(ReadAccessPermissionText(key.Get()), kAccessPermissionText);
}

TEST(AccessPermission, ReadErrorsAndValuesThatCountAsAbsent) {
  CScratchKey key(L"AccessPermission");
  DWORD size = 0;
  ::SetLastError(0);
  EXPECT_FALSE(ReadAccessPermission(key.Get(), nullptr, &size));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(ReadAccessPermissionText(key.Get()), L"");

  const std::vector<BYTE> descriptor = LoadAccessPermissionDescriptor();
  ASSERT_TRUE(
      WriteAccessPermission(key.Get(), descriptor.data(), static_cast<DWORD>(descriptor.size())));
  BYTE small[8];
  size = sizeof(small);
  // Eight bytes is below the descriptor's at least 20, so the read fails with ERROR_MORE_DATA.
  EXPECT_FALSE(ReadAccessPermission(key.Get(), small, &size));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));

  // Too short for a descriptor: absent.
  const BYTE shortValue[19] = {1};
  // The writer stores any bytes; only the text reader judges whether they form a descriptor.
  ASSERT_TRUE(WriteAccessPermission(key.Get(), shortValue, sizeof(shortValue)));
  EXPECT_EQ(ReadAccessPermissionText(key.Get()), L"");
  // Not a descriptor: absent.
  const BYTE junk[64] = {7, 7, 7};
  ASSERT_TRUE(WriteAccessPermission(key.Get(), junk, sizeof(junk)));
  EXPECT_EQ(ReadAccessPermissionText(key.Get()), L"");
  // Another type reads as invalid data.
  const DWORD number = 1;
  // Written directly so the same value name holds a REG_DWORD, bypassing WriteAccessPermission.
  ASSERT_EQ(::RegSetValueExW(key.Get(), L"AccessPermission", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&number), sizeof(number)),
            ERROR_SUCCESS);
  size = 0;
  EXPECT_FALSE(ReadAccessPermission(key.Get(), nullptr, &size));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(ReadAccessPermissionText(key.Get()), L"");
}

}  // namespace
