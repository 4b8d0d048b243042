#include "support/crash/log_folder.h"

#include <sddl.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

namespace {

std::atomic<decltype(&::GetSecurityInfo)> g_getSecurity{nullptr};
std::atomic<decltype(&::SetSecurityInfo)> g_setSecurity{nullptr};
std::atomic<decltype(&::SetFileInformationByHandle)> g_move{nullptr};
std::atomic<decltype(&::CreateDirectoryW)> g_makeFolder{nullptr};
std::atomic<decltype(&::CreateFileW)> g_openFile{nullptr};

// The call set for tests, else the system's.
template <typename Call>
Call Either(const std::atomic<Call>& set, Call system) {
  const Call call = set.load();
  return call ? call : system;
}

// A held folder is listed: only a handle with some data access makes its
// sharing count.
constexpr DWORD kListed = FILE_LIST_DIRECTORY;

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

enum class Owner { kUnknown, kOurs, kAnother };

// The owner of the open folder or file (READ_CONTROL). The program's are Local
// System, Administrators and the user this process runs as: a program started
// by a standard user makes its folder with that user as the owner, and no
// other user may change what such a folder lets in. Any other owner may, at any
// time, also through a handle kept open from before the folder was secured.
Owner OwnerOf(HANDLE handle) {
  const auto get = Either(g_getSecurity, &::GetSecurityInfo);
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR read = nullptr;
  if (get(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
          &read) != ERROR_SUCCESS)
    return Owner::kUnknown;
  const LocalMemory descriptor(read);
  if (!owner || !::IsValidSid(owner)) return Owner::kUnknown;
  return ::IsWellKnownSid(owner, WinLocalSystemSid) ||
                 ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || IsProcessUser(owner)
             ? Owner::kOurs
             : Owner::kAnother;
}

}  // namespace

void SetLogFolderCalls(const CLogFolderCalls& calls) {
  g_getSecurity.store(calls.getSecurity);
  g_setSecurity.store(calls.setSecurity);
  g_move.store(calls.move);
  g_makeFolder.store(calls.makeFolder);
  g_openFile.store(calls.openFile);
}

BOOL DeleteThroughHandle(HANDLE file) noexcept {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition);
}

bool CLogFolder::MakeOwn(const std::wstring& path) {
  Close();
  PSECURITY_DESCRIPTOR made = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kLogFolderSecurity, SDDL_REVISION_1,
                                                              &made, nullptr))
    return false;
  const LocalMemory descriptor(made);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, made, FALSE};
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  const auto makeFolder = Either(g_makeFolder, &::CreateDirectoryW);
  if (!::GetSecurityDescriptorDacl(made, &present, &dacl, &defaulted) ||
      (!makeFolder(path.c_str(), &attributes) && ::GetLastError() != ERROR_ALREADY_EXISTS))
    return false;
  if (UseAsOwn(path, dacl)) return true;
  // Not the program's, or not to be held as it is. Only a folder whose owner
  // reads as another's is moved aside, through a handle of its own, checked as
  // the held one is, whose delete access keeps others from moving it meanwhile.
  const bool moved =
      Hold(path, DELETE | READ_CONTROL) && OwnerOf(m_handle) == Owner::kAnother && MoveAside();
  Close();
  // A folder that someone else made in its place meanwhile is not used either.
  return moved && makeFolder(path.c_str(), &attributes) && UseAsOwn(path, dacl);
}

bool CLogFolder::Open(const std::wstring& path) { return Hold(path, kListed); }

ATL::CHandle CLogFolder::OpenFile(const wchar_t* name, DWORD access, DWORD share,
                                  DWORD disposition) const {
  // Windows keeps a folder held without delete sharing where it is; Wine does not.
  if (!m_handle || !SameText(FinalPath(m_handle), m_finalPath)) {
    ::SetLastError(ERROR_CANT_ACCESS_FILE);
    return {};
  }
  // A file made here gets its own security, whatever the folder passes on.
  LocalMemory descriptor;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  if (disposition != OPEN_EXISTING) {
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kLogFileSecurity, SDDL_REVISION_1,
                                                                &made, nullptr))
      return {};
    descriptor.reset(made);
    attributes.lpSecurityDescriptor = made;
  }
  const std::wstring path = m_path + std::wstring(name);
  const auto openFile = Either(g_openFile, &::CreateFileW);
  ATL::CHandle file(
      Opened(openFile(path.c_str(), access | FILE_READ_ATTRIBUTES | READ_CONTROL, share,
                      attributes.lpSecurityDescriptor ? &attributes : nullptr, disposition,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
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
  ATL::CHandle folder(Opened(::CreateFileW(
      full, access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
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

bool CLogFolder::UseAsOwn(const std::wstring& path, PACL dacl) {
  const auto set = Either(g_setSecurity, &::SetSecurityInfo);
  constexpr SECURITY_INFORMATION kAccess =
      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
  if (Hold(path, kListed | READ_CONTROL | WRITE_DAC) && OwnerOf(m_handle) == Owner::kOurs &&
      set(m_handle, SE_FILE_OBJECT, kAccess, nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS)
    return true;
  Close();
  return false;
}

bool CLogFolder::MoveAside() const {
  const auto move = Either(g_move, &::SetFileInformationByHandle);
  SYSTEMTIME now{};
  ::GetSystemTime(&now);
  wchar_t stamp[64] = {};
  std::swprintf(stamp, 64, L".moved-%04u%02u%02u-%02u%02u%02u-%lu-", unsigned{now.wYear},
                unsigned{now.wMonth}, unsigned{now.wDay}, unsigned{now.wHour},
                unsigned{now.wMinute}, unsigned{now.wSecond}, ::GetCurrentProcessId());
  const std::wstring beside = m_finalPath + std::wstring(stamp);
  for (int n = 1; n <= kLogFolderMoveNames; ++n) {
    // The new full path, beside the folder: the final path of the handle has
    // no link in it.
    const std::wstring name = beside + std::to_wstring(n);
    const DWORD bytes = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::vector<ULONGLONG> buffer((sizeof(FILE_RENAME_INFO) + bytes + sizeof(ULONGLONG) - 1) /
                                  sizeof(ULONGLONG));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = bytes;
    std::memcpy(rename->FileName, name.c_str(), bytes + sizeof(wchar_t));
    if (move(m_handle, FileRenameInfo, rename,
             static_cast<DWORD>(buffer.size() * sizeof(ULONGLONG))))
      return true;
    const DWORD error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

bool CLogFolder::Holds(HANDLE file) const {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(file, &information) || information.nNumberOfLinks != 1 ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      OwnerOf(file) != Owner::kOurs)
    return false;
  const std::wstring final = FinalPath(file);
  const size_t folder = std::wcslen(m_finalPath);
  return final.size() > folder + 1 && final[folder] == L'\\' &&
         final.find(L'\\', folder + 1) == std::wstring::npos &&
         SameText(final.substr(0, folder), m_finalPath);
}
