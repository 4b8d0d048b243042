#include "support/crash/log_folder.h"

#include <sddl.h>

#include <atomic>
#include <cwchar>
#include <memory>

namespace {

std::atomic<LogFolderSecurityGetter> g_getSecurity{nullptr};
std::atomic<LogFolderSecuritySetter> g_setSecurity{nullptr};

struct CLocalFree {
  void operator()(void* memory) const noexcept { ::LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, CLocalFree>;

HANDLE Opened(HANDLE handle) { return handle == INVALID_HANDLE_VALUE ? nullptr : handle; }

bool SameText(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring WithoutTrailingSlash(std::wstring path) {
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

// The handle's final path in the form GetFullPathNameW gives ("C:\dir",
// "\\server\share\dir"); empty when it cannot be had.
std::wstring FinalPath(HANDLE handle) {
  wchar_t path[MAX_PATH * 4] = {};
  const DWORD length = ::GetFinalPathNameByHandleW(handle, path, MAX_PATH * 4,
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (!length || length >= MAX_PATH * 4) return {};
  if (std::wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0)
    return WithoutTrailingSlash(L"\\\\" + std::wstring(path + 8));
  if (std::wcsncmp(path, L"\\\\?\\", 4) == 0) return WithoutTrailingSlash(path + 4);
  return WithoutTrailingSlash(path);
}

bool IsProcessUser(PSID sid) {
  HANDLE opened = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &opened)) return false;
  const ATL::CHandle token(opened);
  alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
  DWORD size = 0;
  return ::GetTokenInformation(token, TokenUser, user, sizeof user, &size) &&
         ::EqualSid(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, sid);
}

}  // namespace

void SetLogFolderSecurityCalls(LogFolderSecurityGetter get, LogFolderSecuritySetter set) {
  g_getSecurity.store(get);
  g_setSecurity.store(set);
}

BOOL DeleteThroughHandle(HANDLE file) noexcept {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition);
}

bool CLogFolder::MakeOwn(const std::wstring& path, const wchar_t* fileName) {
  Close();
  PSECURITY_DESCRIPTOR made = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kLogFolderSecurity, SDDL_REVISION_1,
                                                              &made, nullptr))
    return false;
  const LocalMemory descriptor(made);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, made, FALSE};
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if ((!::CreateDirectoryW(path.c_str(), &attributes) &&
       ::GetLastError() != ERROR_ALREADY_EXISTS) ||
      !::GetSecurityDescriptorDacl(made, &present, &dacl, &defaulted) ||
      !Hold(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER))
    return false;
  const Owner owner = TakeOver(dacl);
  if (owner == Owner::kTakenFromAnother) {
    // Its maker may still read it, or hold it open: a new file is made.
    const ATL::CHandle left = OpenFile(fileName, DELETE, 0, OPEN_EXISTING);
    if (left ? !DeleteThroughHandle(left) : ::GetLastError() != ERROR_FILE_NOT_FOUND) Close();
  } else if (owner == Owner::kRefused) {
    Close();
  }
  return IsOpen();
}

bool CLogFolder::Open(const std::wstring& path) { return Hold(path, 0); }

ATL::CHandle CLogFolder::OpenFile(const wchar_t* name, DWORD access, DWORD share,
                                  DWORD disposition) const {
  // Windows keeps a folder held without delete sharing where it is; Wine does not.
  if (!m_handle || !SameText(FinalPath(m_handle), m_finalPath)) {
    ::SetLastError(ERROR_CANT_ACCESS_FILE);
    return {};
  }
  const std::wstring path = m_path + std::wstring(name);
  ATL::CHandle file(Opened(::CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, share, nullptr,
                                         disposition,
                                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                         nullptr)));
  if (!file || Holds(file)) return file;
  file.Close();
  ::SetLastError(ERROR_CANT_ACCESS_FILE);
  return {};
}

bool CLogFolder::Hold(const std::wstring& path, DWORD access) {
  Close();
  wchar_t full[kPathSize] = {}, longName[kPathSize] = {};
  const DWORD length = ::GetFullPathNameW(path.c_str(), kPathSize, full, nullptr);
  if (!length || length >= kPathSize) return false;
  const DWORD longLength = ::GetLongPathNameW(full, longName, kPathSize);
  const std::wstring wanted =
      WithoutTrailingSlash(longLength && longLength < kPathSize ? longName : full);
  // Listing is data access: only a handle that has some makes its sharing count.
  ATL::CHandle folder(Opened(::CreateFileW(
      full, access | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
  BY_HANDLE_FILE_INFORMATION information{};
  if (!folder || !::GetFileInformationByHandle(folder, &information) ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
          FILE_ATTRIBUTE_DIRECTORY)
    return false;
  // A link in an earlier part of the path leads to another folder.
  const std::wstring final = FinalPath(folder);
  if (final.empty() || final.size() + 2 > kPathSize || wanted.size() + 2 > kPathSize ||
      !SameText(final, wanted))
    return false;
  ::lstrcpynW(m_finalPath, final.c_str(), kPathSize);
  ::lstrcpynW(m_path, (wanted + L"\\").c_str(), kPathSize);
  m_handle = std::move(folder);
  return true;
}

CLogFolder::Owner CLogFolder::TakeOver(PACL dacl) const {
  const LogFolderSecurityGetter get =
      g_getSecurity.load() ? g_getSecurity.load() : &::GetSecurityInfo;
  const LogFolderSecuritySetter set =
      g_setSecurity.load() ? g_setSecurity.load() : &::SetSecurityInfo;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR read = nullptr;
  if (get(m_handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
          &read) != ERROR_SUCCESS)
    return Owner::kRefused;
  const LocalMemory descriptor(read);
  constexpr SECURITY_INFORMATION kAccess =
      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
  if (!owner) return Owner::kRefused;
  if (::IsWellKnownSid(owner, WinLocalSystemSid) ||
      ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid))
    return set(m_handle, SE_FILE_OBJECT, kAccess, nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS
               ? Owner::kOurs
               : Owner::kRefused;
  // An owner that is not the process's user must be one of its groups that may
  // own objects: Administrators for Local System and elevated administrators.
  for (WELL_KNOWN_SID_TYPE type : {WinBuiltinAdministratorsSid, WinLocalSystemSid}) {
    BYTE sid[SECURITY_MAX_SID_SIZE] = {};
    DWORD size = sizeof sid;
    if (::CreateWellKnownSid(type, nullptr, sid, &size) &&
        set(m_handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | kAccess, sid, nullptr, dacl,
            nullptr) == ERROR_SUCCESS)
      return IsProcessUser(owner) ? Owner::kOurs : Owner::kTakenFromAnother;
  }
  return Owner::kRefused;
}

bool CLogFolder::Holds(HANDLE file) const {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(file, &information) || information.nNumberOfLinks != 1 ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return false;
  const std::wstring final = FinalPath(file);
  const size_t folder = std::wcslen(m_finalPath);
  return final.size() > folder + 1 && final[folder] == L'\\' &&
         final.find(L'\\', folder + 1) == std::wstring::npos &&
         SameText(final.substr(0, folder), m_finalPath);
}
