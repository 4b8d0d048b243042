// Security descriptors in the two layouts the platform uses, and their text form.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// An absolute descriptor (what CoInitializeSecurity takes) built from
// descriptor text; it owns the buffers that its owner, group and access lists
// point into. Self-relative descriptors are one block; this one is not.
class CAbsoluteSecurityDescriptor {
 public:
  // Throws the Win32 error as CAtlException when the text does not convert.
  explicit CAbsoluteSecurityDescriptor(const wchar_t* text);
  CAbsoluteSecurityDescriptor(const CAbsoluteSecurityDescriptor&) = delete;
  CAbsoluteSecurityDescriptor& operator=(const CAbsoluteSecurityDescriptor&) = delete;

  PSECURITY_DESCRIPTOR Get() { return m_descriptor.data(); }

 private:
  std::vector<BYTE> m_descriptor;
  std::vector<BYTE> m_dacl;
  std::vector<BYTE> m_sacl;
  std::vector<BYTE> m_owner;
  std::vector<BYTE> m_group;
};

// Owner, group and both access lists as descriptor text; empty when the
// descriptor does not convert.
std::wstring SecurityDescriptorText(PSECURITY_DESCRIPTOR descriptor);
