/*
 * Finds and loads a module's language resource DLL. While the installation mutex exists, the
 * language is the user's default. Otherwise it comes from the per-user, then the machine-wide
 * locale key: first a value named after the module, then "Default". The file
 * "<base>.lang-<language id>.dll" is looked for beside the module, then under the satellite path.
 * The accept callback must approve the file before it is mapped as resource data and put in
 * *member in place of the previous DLL.
 */
#include "support/resource_language.h"

#include "atl/reg_key.h"
#include "support/format_string.h"
#include "support/registry_string.h"
#include "support/version_number.h"

namespace {

constexpr const wchar_t* kLocaleKey = L"SOFTWARE\\Dovecrest\\Belvora\\Locale";
constexpr const wchar_t* kInstallationMutex = L"Belvora.Installation.Mutex";

std::wstring FileName(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring Folder(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring BaseName(HMODULE module) {
  std::wstring name = FileName(ATL::GetModuleFilePath(module));
  // Only the last dot counts: "app.v2.exe" gives "app.v2".
  const size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos) name.erase(dot);
  return name;
}

// A drive path ("C:\...") or a network path ("\\server\..."): nothing that the
// current folder could resolve.
bool IsFullPath(const std::wstring& path) {
  // "C:\x" and "\\server\x" count as full paths; "C:x", "\x", relative paths and the empty path do
  // not.
  if (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) return true;
  return path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  const wchar_t last = folder.back();
  // "C:\dir" and "a.dll" give "C:\dir\a.dll"; a trailing separator is not doubled.
  return (last == L'\\' || last == L'/') ? folder + name : folder + L'\\' + name;
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool QueryLocale(HKEY root, const std::wstring& valueName, LCID& locale) {
  ATL::CRegKey key;
  if (key.Open(root, kLocaleKey, KEY_READ) != ERROR_SUCCESS) return false;
  DWORD value = 0;
  // "Default" is read only when the module's own value is missing or cannot be read as a DWORD.
  if (key.QueryDWORDValue(valueName.c_str(), value) == ERROR_SUCCESS ||
      key.QueryDWORDValue(L"Default", value) == ERROR_SUCCESS) {
    locale = value;
    return true;
  }
  return false;
}

}  // namespace

LCID GetResourceLanguageId(HMODULE module) {
  // Only the mutex's existence matters: the handle is closed at once, and the registry is not
  // read.
  if (HANDLE mutex = ::OpenMutexW(MUTEX_ALL_ACCESS, FALSE, kInstallationMutex)) {
    ::CloseHandle(mutex);
    return ::ConvertDefaultLocale(LOCALE_USER_DEFAULT);
  }
  const std::wstring valueName = BaseName(module);
  LCID locale = 0;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
    if (QueryLocale(root, valueName, locale)) return locale;
  return ::ConvertDefaultLocale(LOCALE_USER_DEFAULT);
}

std::wstring BuildLanguageDllName(HMODULE module, LCID locale) {
  // Only the low 16 bits of the locale are used: module "viewer.exe" with 0x0407 gives
  // "viewer.lang-1031.dll".
  return ATL::FormatString(L"%s.lang-%u%s", BaseName(module).c_str(),
                           static_cast<unsigned int>(locale & 0xFFFF), L".dll");
}

BOOL QuerySatellitePath(HKEY root, const wchar_t* subkey, std::wstring& path) {
  ATL::CRegKey key;
  const LONG error = key.Open(root, subkey, KEY_READ);
  if (error != ERROR_SUCCESS) {
    ::SetLastError(static_cast<DWORD>(error) & 0xFFFF);
    return FALSE;
  }
  return ATL::QueryRegistryString(key, L"Satellite Path", path);
}

std::wstring GetSatellitePath() {
  std::wstring path;
  // The machine-wide value is tried when the per-user key or value is missing or is not a valid
  // string.
  if (QuerySatellitePath(HKEY_CURRENT_USER, kLocaleKey, path) ||
      QuerySatellitePath(HKEY_LOCAL_MACHINE, kLocaleKey, path))
    return path;
  return std::wstring();
}

BOOL HaveSameProductVersion(const wchar_t* pathA, const wchar_t* pathB) {
  try {
    // Any exception while reading either version gives FALSE, which rejects the file.
    return ATL::GetProductVersionNumber(pathA) == ATL::GetProductVersionNumber(pathB);
  } catch (...) {
    return FALSE;
  }
}

HINSTANCE LoadResourceLanguageDll(HMODULE* member, HMODULE module, HINSTANCE defaultInstance,
                                  ResourceDllAccept accept) {
  const std::wstring modulePath = ATL::GetModuleFilePath(module);
  if (!IsFullPath(modulePath)) return defaultInstance;
  const std::wstring name = BuildLanguageDllName(module, GetResourceLanguageId(module));

  std::wstring candidate = Join(Folder(modulePath), name);
  if (!IsFile(candidate)) {
    const std::wstring satellite = GetSatellitePath();
    // An empty or relative satellite path ends the search with the default instance.
    if (!IsFullPath(satellite)) return defaultInstance;
    candidate = Join(satellite, name);
    if (!IsFile(candidate)) return defaultInstance;
  }
  // The versions are compared on the files, before anything is mapped.
  if (!accept || !accept(modulePath.c_str(), candidate.c_str())) return defaultInstance;
  const HMODULE dll = ::LoadLibraryExW(candidate.c_str(), nullptr,
                                       LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
  if (!dll) return defaultInstance;

  // The previous DLL is released only after the new one has loaded; every earlier return leaves
  // *member as it was.
  FreeResourceDll(member, ::GetModuleHandleW(nullptr));
  *member = dll;
  return dll;
}

void FreeResourceDll(HMODULE* member, HMODULE executable) {
  if (!member) return;
  // The executable's own handle is never freed, only forgotten.
  if (*member && *member != executable) ::FreeLibrary(*member);
  *member = nullptr;
}
