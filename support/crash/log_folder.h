// The folder of the report log, held open by handle while reports go there,
// without delete sharing, so that it can be neither renamed nor removed and
// another folder or a link put in its place. A file is opened in it by name
// without following a reparse point in the name's last part, and checked
// through its handle to lie in this folder, with one name, no reparse point
// and an owner of the program's (log_folder.cpp), before anything is written
// to it, cut or deleted.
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
// Security a log file is made with, given explicitly rather than inherited
// from whatever folder it is made in: full control for Local System and
// Administrators, nobody else.
constexpr wchar_t kLogFileSecurity[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

// How many names beside it a move aside tries, one after another, while each
// is taken.
constexpr int kLogFolderMoveNames = 100;

// The system calls of the log folder, for tests: Wine keeps neither an owner
// (every file reads as its one user's) nor an access list (it reads one back
// from the Unix mode) of its own. A null call is the system's.
struct CLogFolderCalls {
  // Owners of the folder and of the files in it.
  decltype(&::GetSecurityInfo) getSecurity = nullptr;
  // The folder's access list, set again when it is used.
  decltype(&::SetSecurityInfo) setSecurity = nullptr;
  // A folder of another owner moved aside (FileRenameInfo).
  decltype(&::SetFileInformationByHandle) move = nullptr;
  // The folder made, with kLogFolderSecurity.
  decltype(&::CreateDirectoryW) makeFolder = nullptr;
  // A file in the folder opened, or made with kLogFileSecurity.
  decltype(&::CreateFileW) openFile = nullptr;
};
void SetLogFolderCalls(const CLogFolderCalls& calls);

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
  // used only when Local System, Administrators or this process's user owns
  // it, and gets that security again. One of another owner is never used:
  // it is moved aside, through its handle, to a new name beside it
  // ("<name>.moved-<UTC time>-<process id>-<n>"), and a new folder is made.
  // FALSE (the folder left closed) when the folder cannot be used, moved or
  // made anew.
  bool MakeOwn(const std::wstring& path);
  // A folder used as it is, with its own security (one that a test chose).
  bool Open(const std::wstring& path);
  void Close() noexcept { m_handle.Close(); }
  bool IsOpen() const noexcept { return m_handle != nullptr; }
  // The full path with a trailing backslash.
  const wchar_t* Path() const noexcept { return m_path; }

  // The file of that name in this folder, or none: when it is not this
  // folder's own file or Local System, Administrators or this process's user
  // does not own it (last error ERROR_CANT_ACCESS_FILE), or as CreateFileW
  // failed. A file made here gets kLogFileSecurity.
  ATL::CHandle OpenFile(const wchar_t* name, DWORD access, DWORD share, DWORD disposition) const;

 private:
  static constexpr DWORD kPathSize = MAX_PATH * 2;
  bool Hold(const std::wstring& path, DWORD access);
  bool UseAsOwn(const std::wstring& path, PACL dacl);
  bool MoveAside() const;
  bool Holds(HANDLE file) const;

  ATL::CHandle m_handle;
  wchar_t m_path[kPathSize] = {};
  wchar_t m_finalPath[kPathSize] = {};  // of the handle when it was opened, no trailing backslash
};
