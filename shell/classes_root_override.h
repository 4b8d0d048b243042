// Per-user registration: while it lives, the process's HKEY_CLASSES_ROOT is the
// current user's classes key, so the registrar writes there.
#pragma once

#include <windows.h>

#include "atl/reg_key.h"

class CClassesRootOverride {
 public:
  // Nothing when perUser is false. Throws the Win32 error as CAtlException when
  // the user's key (under HKEY_CURRENT_USER) cannot be opened or the override
  // cannot be set: registration would otherwise write machine-wide.
  explicit CClassesRootOverride(bool perUser, const wchar_t* userClasses = L"Software\\Classes");
  ~CClassesRootOverride();
  CClassesRootOverride(const CClassesRootOverride&) = delete;
  CClassesRootOverride& operator=(const CClassesRootOverride&) = delete;

 private:
  ATL::CRegKey m_userClasses;
  bool m_active = false;
};
