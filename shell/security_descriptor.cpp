/*
 * Converts SDDL text into an absolute security descriptor whose owner, group and lists live in the
 * object's own byte vectors, and turns a descriptor back into text. The constructor calls
 * MakeAbsoluteSD twice: first to get the sizes, then to fill buffers of those sizes.
 */
#include "shell/security_descriptor.h"

#include <sddl.h>

#include <memory>

#include "atl/hresult.h"

namespace {

struct LocalFreeDeleter {
  void operator()(void* p) const { ::LocalFree(p); }
};

// A part the descriptor lacks, such as a SACL, measures 0 bytes, and its empty vector is passed as
// null.
BYTE* DataOrNull(std::vector<BYTE>& buffer) { return buffer.empty() ? nullptr : buffer.data(); }

}  // namespace

CAbsoluteSecurityDescriptor::CAbsoluteSecurityDescriptor(const wchar_t* text) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &raw, nullptr))
    ATL::AtlThrowLastWin32();
  std::unique_ptr<void, LocalFreeDeleter> selfRelative(raw);
  DWORD descriptorSize = 0, daclSize = 0, saclSize = 0, ownerSize = 0, groupSize = 0;
  // The first call only measures.
  ::MakeAbsoluteSD(raw, nullptr, &descriptorSize, nullptr, &daclSize, nullptr, &saclSize, nullptr,
                   &ownerSize, nullptr, &groupSize);
  // The measuring call is expected to fail for lack of buffer; any other last error throws.
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) ATL::AtlThrowLastWin32();
  m_descriptor.resize(descriptorSize);
  m_dacl.resize(daclSize);
  m_sacl.resize(saclSize);
  m_owner.resize(ownerSize);
  m_group.resize(groupSize);
  if (!::MakeAbsoluteSD(raw, m_descriptor.data(), &descriptorSize,
                        reinterpret_cast<PACL>(DataOrNull(m_dacl)), &daclSize,
                        reinterpret_cast<PACL>(DataOrNull(m_sacl)), &saclSize,
                        DataOrNull(m_owner), &ownerSize, DataOrNull(m_group), &groupSize))
    ATL::AtlThrowLastWin32();
}

std::wstring SecurityDescriptorText(PSECURITY_DESCRIPTOR descriptor) {
  wchar_t* text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1,
          OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
              SACL_SECURITY_INFORMATION,
          &text, nullptr))
    return std::wstring();
  std::unique_ptr<wchar_t, LocalFreeDeleter> owned(text);
  return std::wstring(text);
}
