/*
 * Builds the absolute descriptor of kServiceAccessText and passes it to the given
 * CoInitializeSecurity, returning that call's result or the HRESULT of a failed build or
 * allocation.
 */
#include "shell/service_security.h"

#include <new>

#include "atl/hresult.h"
#include "shell/security_descriptor.h"

const wchar_t kServiceAccessText[] = L"O:BAG:BAD:(A;;CCDC;;;SY)(A;;CCDCLC;;;BA)";

HRESULT InitializeServiceSecurity(CoInitializeSecurityFunction initialize) {
  try {
    // Alive until the call returns: the descriptor points into its buffers.
    CAbsoluteSecurityDescriptor descriptor(kServiceAccessText);
    // A count of -1 lets COM pick the authentication services.
    return initialize(descriptor.Get(), -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT,
                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  } catch (const ATL::CAtlException& e) {
    return e.m_hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
