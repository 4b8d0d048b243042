// The folder of the report log, held open by handle while reports go there,
// without delete sharing, so that it can be neither renamed nor removed and
// another folder or a link put in its place. A file is opened in it by name
// without following a reparse point in the name's last part, and checked
// through its handle to lie in this folder, with one name and no reparse
// point, before anything is written to it, cut or deleted.
#pragma once

#include <windows.h>
#include <aclapi.h>

#include <string>

#include "atl/handle.h"

// Security of the program's own folder: full control for Local System and
// Administrators, nobody else, inherited by the files made in it, so that
// other users can neither read the reports nor place a file or link where the
// service writes.
constexpr wchar_t kLogFolderSecurity[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// The calls that read and set a folder's owner and access list; null restores
// GetSecurityInfo and SetSecurityInfo. For tests: Wine keeps no owner of its
// own (every file reads as its one user's).
using LogFolderSecurityGetter = decltype(&::GetSecurityInfo);
using LogFolderSecuritySetter = decltype(&::SetSecurityInfo);
void SetLogFolderSecurityCalls(LogFolderSecurityGetter get, LogFolderSecuritySetter set);

// Deletes the open file through its handle (opened with DELETE access): the
// name goes when the handle is closed.
BOOL DeleteThroughHandle(HANDLE file) noexcept;

class CLogFolder {
 public:
  CLogFolder() noexcept = default;
  CLogFolder(const CLogFolder&) = delete;
  CLogFolder& operator=(const CLogFolder&) = delete;
  CLogFolder(CLogFolder&&) noexcept = default;
  CLogFolder& operator=(CLogFolder&&) noexcept = default;

  // The program's own folder, made with kLogFolderSecurity. One that exists is
  // used only once its owner is Local System or Administrators, made so when
  // this process may, and gets that security again; a file of the given name
  // that another user left there is deleted first. FALSE leaves it closed.
  bool MakeOwn(const std::wstring& path, const wchar_t* fileName);
  // A folder used as it is, with its own security (one that a test chose).
  bool Open(const std::wstring& path);
  void Close() noexcept { m_handle.Close(); }
  bool IsOpen() const noexcept { return m_handle != nullptr; }
  // The full path with a trailing backslash.
  const wchar_t* Path() const noexcept { return m_path; }

  // The file of that name in this folder, or none: when it is not this
  // folder's own file (last error ERROR_CANT_ACCESS_FILE), or as CreateFileW
  // failed.
  ATL::CHandle OpenFile(const wchar_t* name, DWORD access, DWORD share, DWORD disposition) const;

 private:
  static constexpr DWORD kPathSize = MAX_PATH * 2;
  enum class Owner { kRefused, kOurs, kTakenFromAnother };

  bool Hold(const std::wstring& path, DWORD access);
  Owner TakeOver(PACL dacl) const;
  bool Holds(HANDLE file) const;

  ATL::CHandle m_handle;
  wchar_t m_path[kPathSize] = {};
  wchar_t m_finalPath[kPathSize] = {};  // of the handle when it was opened, no trailing backslash
};
