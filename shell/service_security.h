// COM security of the service process.
#pragma once

#include <windows.h>
#include <objbase.h>

// Owner and group Administrators; execute and local for Local System, execute,
// local and remote for Administrators. No desktop process calls the service's
// object (Terminate is refused there), so interactive users are not admitted.
extern const wchar_t kServiceAccessText[];

// The process's COM security with the absolute descriptor of kServiceAccessText
// (CoInitializeSecurity refuses a self-relative one), packet-level
// authentication, impersonation. Service mode only.
using CoInitializeSecurityFunction = decltype(&::CoInitializeSecurity);
HRESULT InitializeServiceSecurity(
    CoInitializeSecurityFunction initialize = &::CoInitializeSecurity);
