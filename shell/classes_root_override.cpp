/*
 * Redirects the process's HKEY_CLASSES_ROOT to a key under the current user for the object's
 * lifetime, and restores it in the destructor.
 */
#include "shell/classes_root_override.h"

#include "atl/hresult.h"

namespace {

void Check(LONG error) {
  if (error != ERROR_SUCCESS) ATL::AtlThrow(ATL::AtlHresultFromWin32(static_cast<DWORD>(error)));
}

}  // namespace

CClassesRootOverride::CClassesRootOverride(bool perUser, const wchar_t* userClasses) {
  if (!perUser) return;
  Check(m_userClasses.Create(HKEY_CURRENT_USER, userClasses));
  Check(::RegOverridePredefKey(HKEY_CLASSES_ROOT, m_userClasses));
  // This is set only after the override took effect. With perUser false, the destructor leaves
  // HKEY_CLASSES_ROOT alone.
  m_active = true;
}

CClassesRootOverride::~CClassesRootOverride() {
  if (m_active) ::RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
}
