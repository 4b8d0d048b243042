// The AppID value "AccessPermission": the COM access list of application mode.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Owner and group Administrators; execute, local and remote for the principal
// itself and Administrators; execute and local for Local System and interactive users.
extern const wchar_t kAccessPermissionText[];

// REG_BINARY "AccessPermission" of an open key. FALSE with the Win32 error as the
// thread's last error; a value of another type reads as ERROR_INVALID_DATA.
BOOL WriteAccessPermission(HKEY key, const void* descriptor, DWORD size);
// buffer null: only the size. A buffer too small fails with ERROR_MORE_DATA.
BOOL ReadAccessPermission(HKEY key, void* buffer, DWORD* size);

// The self-relative descriptor of kAccessPermissionText; throws the Win32 error
// as CAtlException on failure.
std::vector<BYTE> LoadAccessPermissionDescriptor();

// The stored value as descriptor text (owner, group, both access lists); empty
// when it is missing, shorter than a descriptor, unreadable or not convertible.
std::wstring ReadAccessPermissionText(HKEY key);
