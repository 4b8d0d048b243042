// What the service hands CoInitializeSecurity. Wine's CoInitializeSecurity is a
// stub that takes any descriptor, and Wine's MakeSelfRelativeSD takes a
// self-relative one too; Windows' CoInitializeSecurity takes only an absolute
// descriptor with owner and group set (it makes it self-relative itself, which
// fails on a self-relative one with ERROR_BAD_DESCRIPTOR_FORMAT).
#include "shell/service_security.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atl/hresult.h"
#include "shell/security_descriptor.h"

namespace {

// What Windows requires of a descriptor for CoInitializeSecurity, and its text.
struct CDescriptorForCom {
  bool valid = false;
  bool selfRelative = true;
  bool makesSelfRelative = false;
  std::wstring text;
};

CDescriptorForCom Inspect(PSECURITY_DESCRIPTOR descriptor) {
  CDescriptorForCom seen;
  if (!descriptor) return seen;
  seen.valid = ::IsValidSecurityDescriptor(descriptor) != FALSE;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (::GetSecurityDescriptorControl(descriptor, &control, &revision))
    seen.selfRelative = (control & SE_SELF_RELATIVE) != 0;
  DWORD size = 0;
  if (!::MakeSelfRelativeSD(descriptor, nullptr, &size) &&
      ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    std::vector<BYTE> relative(size);
    seen.makesSelfRelative = ::MakeSelfRelativeSD(descriptor, relative.data(), &size) != FALSE;
  }
  seen.text = SecurityDescriptorText(descriptor);
  return seen;
}

CDescriptorForCom g_handed;
int g_calls = 0;

HRESULT WINAPI CaptureSecurity(PSECURITY_DESCRIPTOR descriptor, LONG authServices,
                               SOLE_AUTHENTICATION_SERVICE* services, void* reserved1, DWORD level,
                               DWORD impersonation, void* authList, DWORD capabilities,
                               void* reserved3) {
  ++g_calls;
  g_handed = Inspect(descriptor);
  EXPECT_EQ(authServices, -1);
  EXPECT_EQ(services, nullptr);
  EXPECT_EQ(reserved1, nullptr);
  EXPECT_EQ(level, static_cast<DWORD>(RPC_C_AUTHN_LEVEL_PKT));
  EXPECT_EQ(impersonation, static_cast<DWORD>(RPC_C_IMP_LEVEL_IMPERSONATE));
  EXPECT_EQ(authList, nullptr);
  EXPECT_EQ(capabilities, static_cast<DWORD>(EOAC_NONE));
  EXPECT_EQ(reserved3, nullptr);
  return S_OK;
}

TEST(ServiceSecurity, CoInitializeSecurityGetsAnAbsoluteDescriptorForSystemAndAdministrators) {
  g_calls = 0;
  EXPECT_EQ(InitializeServiceSecurity(&CaptureSecurity), S_OK);
  EXPECT_EQ(g_calls, 1);
  EXPECT_TRUE(g_handed.valid);
  EXPECT_FALSE(g_handed.selfRelative) << "CoInitializeSecurity refuses a self-relative descriptor";
  EXPECT_TRUE(g_handed.makesSelfRelative);
  // No interactive user and no principal-self entry: only the service's callers.
  EXPECT_EQ(g_handed.text, L"O:BAG:BAD:(A;;CCDC;;;SY)(A;;CCDCLC;;;BA)");
}

TEST(ServiceSecurity, AbsoluteDescriptorsKeepWhatTheirTextSays) {
  const wchar_t* const texts[] = {
      L"O:BAG:BAD:(A;;CCDC;;;SY)(A;;CCDCLC;;;BA)",
      L"O:BAG:BAD:(A;;CCDCLC;;;PS)(A;;CCDC;;;SY)(A;;CCDCLC;;;BA)(A;;CCDC;;;IU)",
      L"O:SYG:SYD:(A;;GA;;;SY)S:(AU;FA;GA;;;WD)",  // a system access list too
      L"O:BAG:BA",                                 // no access lists at all
  };
  for (const wchar_t* text : texts) {
    SCOPED_TRACE(std::string(text, text + wcslen(text)));
    CAbsoluteSecurityDescriptor descriptor(text);
    const CDescriptorForCom seen = Inspect(descriptor.Get());
    EXPECT_TRUE(seen.valid);
    EXPECT_FALSE(seen.selfRelative);
    EXPECT_TRUE(seen.makesSelfRelative);
    EXPECT_EQ(seen.text, text);
  }
  EXPECT_THROW(CAbsoluteSecurityDescriptor(L"D:(X;;;;;)"), ATL::CAtlException);
}

}  // namespace
