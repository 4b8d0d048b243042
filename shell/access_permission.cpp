/*
 * Stores and reads the AppID's "AccessPermission" registry value as a binary self-relative
 * security descriptor, and builds that descriptor from the descriptor text kAccessPermissionText.
 * Registry failures come back as FALSE, with the registry code made the thread's last error
 * through Fail. ReadAccessPermissionText reads in two passes, first the size and then the bytes,
 * and turns the descriptor back into text so callers can compare it with kAccessPermissionText.
 */
#include "shell/access_permission.h"

#include <sddl.h>

#include <memory>

#include "atl/hresult.h"
#include "shell/security_descriptor.h"

const wchar_t kAccessPermissionText[] =
    L"O:BAG:BAD:(A;;CCDCLC;;;PS)(A;;CCDC;;;SY)(A;;CCDCLC;;;BA)(A;;CCDC;;;IU)";

namespace {

constexpr wchar_t kValueName[] = L"AccessPermission";
// The header of a self-relative descriptor, the same on 32 and 64 bits.
constexpr DWORD kSelfRelativeHeaderSize = 20;

struct LocalFreeDeleter {
  void operator()(void* p) const { ::LocalFree(p); }
};

// The registry functions return their error instead of setting it. This keeps that code available
// to GetLastError while the wrappers return FALSE in one expression.
BOOL Fail(LONG error) {
  ::SetLastError(static_cast<DWORD>(error));
  return FALSE;
}

}  // namespace

BOOL WriteAccessPermission(HKEY key, const void* descriptor, DWORD size) {
  const LONG error =
      ::RegSetValueExW(key, kValueName, 0, REG_BINARY, static_cast<const BYTE*>(descriptor), size);
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

BOOL ReadAccessPermission(HKEY key, void* buffer, DWORD* size) {
  DWORD type = 0;
  const LONG error =
      ::RegQueryValueExW(key, kValueName, nullptr, &type, static_cast<BYTE*>(buffer), size);
  if (error != ERROR_SUCCESS) return Fail(error);
  if (type != REG_BINARY) return Fail(ERROR_INVALID_DATA);
  return TRUE;
}

std::vector<BYTE> LoadAccessPermissionDescriptor() {
  PSECURITY_DESCRIPTOR raw = nullptr;
  ULONG size = 0;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kAccessPermissionText,
                                                              SDDL_REVISION_1, &raw, &size))
    ATL::AtlThrowLastWin32();
  // The converted descriptor must be released with LocalFree. Owning it here frees it after the
  // copy into the vector, and also when the vector's allocation throws.
  std::unique_ptr<void, LocalFreeDeleter> owned(raw);
  const BYTE* bytes = static_cast<const BYTE*>(raw);
  return std::vector<BYTE>(bytes, bytes + size);
}

std::wstring ReadAccessPermissionText(HKEY key) {
  DWORD size = 0;
  // The first pass has a null buffer, so it only fills size. A value shorter than the descriptor
  // header reads as empty without being read or validated.
  if (!ReadAccessPermission(key, nullptr, &size) || size < kSelfRelativeHeaderSize)
    return std::wstring();
  std::vector<BYTE> descriptor(size);
  // The size is passed again because the value may have grown between the two reads. A larger
  // value then fails with ERROR_MORE_DATA, and the text is empty.
  if (!ReadAccessPermission(key, descriptor.data(), &size)) return std::wstring();
  if (!::IsValidSecurityDescriptor(descriptor.data())) return std::wstring();
  return SecurityDescriptorText(descriptor.data());
}
