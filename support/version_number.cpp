/*
 * Reads the fixed block of a file's version resource and packs the file or product version into
 * one 64-bit number. Zero means no readable version, and FormatVersion turns zero into empty text.
 * GetModuleFilePath reads a module's path with a growing buffer.
 */
#include "support/version_number.h"

#include <stdio.h>

#include <vector>

#include "atl/hresult.h"

namespace ATL {
namespace {

// Returns false on a null path, a missing resource, a short or missing root block, or a wrong
// signature.
bool ReadFixedInfo(const wchar_t* path, VS_FIXEDFILEINFO* fixed) {
  if (!path) return false;
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return false;
  std::vector<BYTE> data(size);
  if (!::GetFileVersionInfoW(path, 0, size, data.data())) return false;
  void* value = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(data.data(), L"\\", &value, &length) || !value ||
      length < sizeof(VS_FIXEDFILEINFO))
    return false;
  *fixed = *static_cast<const VS_FIXEDFILEINFO*>(value);
  return fixed->dwSignature == VS_FFI_SIGNATURE;
}

ULONGLONG Combine(DWORD mostSignificant, DWORD leastSignificant) {
  return (static_cast<ULONGLONG>(mostSignificant) << 32) | leastSignificant;
}

}  // namespace

ULONGLONG GetFileVersionNumber(const wchar_t* path) {
  VS_FIXEDFILEINFO fixed{};
  return ReadFixedInfo(path, &fixed) ? Combine(fixed.dwFileVersionMS, fixed.dwFileVersionLS) : 0;
}

ULONGLONG GetProductVersionNumber(const wchar_t* path) {
  VS_FIXEDFILEINFO fixed{};
  return ReadFixedInfo(path, &fixed) ? Combine(fixed.dwProductVersionMS, fixed.dwProductVersionLS)
                                     : 0;
}

std::wstring FormatVersion(ULONGLONG version, const wchar_t* format) {
  if (!format) AtlThrow(E_INVALIDARG);
  if (version == 0) return std::wstring();
  const DWORD high = static_cast<DWORD>(version >> 32);
  const DWORD low = static_cast<DWORD>(version);
  constexpr size_t kSize = 64;
  wchar_t text[kSize] = {};
  // The run time's own function (platform dialect); it leaves the text
  // unterminated when it is cut, so the last character is set here.
  ::_snwprintf(text, kSize - 1, format, static_cast<int>(high >> 16),
               static_cast<int>(high & 0xFFFF), static_cast<int>(low >> 16),
               static_cast<int>(low & 0xFFFF));
  text[kSize - 1] = L'\0';
  return text;
}

// A result that fills the whole buffer counts as cut, so the buffer doubles (260, 520, …). From
// 32768 characters on, the result is empty, as on failure.
std::wstring GetModuleFilePath(HMODULE module) {
  // MAX_PATH first; longer paths get a larger buffer instead of a cut name.
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::wstring();
    if (length < path.size()) return std::wstring(path.data(), length);
    if (path.size() >= 32768) return std::wstring();
    path.resize(path.size() * 2);
  }
}

}  // namespace ATL
