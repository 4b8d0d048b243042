#include "support/crash/dbghelp_mutex.h"

#include <vector>

#include "atl/handle.h"
#include "support/crash/stack_trace.h"

namespace {

// The process token's user, as a TOKEN_USER block; empty when it cannot be read.
std::vector<BYTE> ProcessUser() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  ATL::CHandle owner(token);
  DWORD size = 0;
  if (::GetTokenInformation(token, TokenUser, nullptr, 0, &size) ||
      ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return {};
  std::vector<BYTE> user(size);
  if (!::GetTokenInformation(token, TokenUser, user.data(), size, &size)) return {};
  return user;
}

// An access list of one entry: all rights on the mutex for that user. Its
// length is a multiple of four, as Windows requires: every part of it is.
std::vector<BYTE> UserOnlyAccessList(PSID user) {
  const DWORD size =
      sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(user);
  std::vector<BYTE> list(size);
  auto* acl = reinterpret_cast<PACL>(list.data());
  if (!::InitializeAcl(acl, size, ACL_REVISION) ||
      !::AddAccessAllowedAce(acl, ACL_REVISION, MUTEX_ALL_ACCESS, user))
    return {};
  return list;
}

// The named mutex, made here and now; null when it was there already or
// cannot be made as it should be.
HANDLE CreateOwnNamedMutex() {
  const std::vector<BYTE> user = ProcessUser();
  if (user.empty()) return nullptr;
  std::vector<BYTE> list =
      UserOnlyAccessList(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
  SECURITY_DESCRIPTOR descriptor{};
  if (list.empty() || !::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<PACL>(list.data()), FALSE))
    return nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  ATL::CHandle mutex(::CreateMutexW(&attributes, FALSE, GetDbgHelpMutexName().c_str()));
  // An existing mutex keeps its own access list; this one's is ignored.
  if (!mutex || ::GetLastError() == ERROR_ALREADY_EXISTS) return nullptr;
  return mutex.Detach();
}

}  // namespace

HANDLE CreateDbgHelpMutex() noexcept {
  HANDLE mutex = nullptr;
  try {
    mutex = CreateOwnNamedMutex();
  } catch (...) {
    // No memory for the access list: a mutex of this process's own below.
  }
  return mutex ? mutex : ::CreateMutexW(nullptr, FALSE, nullptr);
}
