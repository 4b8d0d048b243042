/*
 * Test registry helpers. Snapshot flattens a key tree into a map from key path, or path plus "|"
 * plus value name, to text, so two snapshots compare with ==. ReadValue returns a value's raw
 * bytes and KeyExists probes a key. CScratchClassesRoot empties a key under HKEY_CURRENT_USER and
 * redirects HKEY_CLASSES_ROOT to it for its lifetime.
 */
#include "scratch_registry.h"

#include <cstdio>

namespace testing_registry {
namespace {

void Walk(HKEY key, const std::wstring& path, CSnapshot& out) {
  // Each key maps to "(key)" so empty keys still appear; the root's path is the empty string.
  out[path] = L"(key)";
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    DWORD nameLength = 16384;
    BYTE data[4096];
    DWORD size = sizeof data;
    DWORD type = 0;
    // Enumeration ends at the first call that does not succeed, normally ERROR_NO_MORE_ITEMS.
    if (::RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS)
      break;
    // The value text is the type in decimal, a colon, then each byte as two lowercase hex digits;
    // a REG_DWORD of 7 gives "4:07000000".
    std::wstring text = std::to_wstring(type) + L":";
    for (DWORD b = 0; b < size; ++b) {
      wchar_t hex[4];
      std::swprintf(hex, 4, L"%02x", data[b]);
      text += hex;
    }
    out[path + L"|" + name] = text;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = 256;
    if (::RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    HKEY child = nullptr;
    if (::RegOpenKeyExW(key, name, 0, KEY_READ, &child) == ERROR_SUCCESS) {
      // Child paths join with a backslash, so subkey "a" of the root becomes "\a" and its subkey
      // "b" becomes "\a\b".
      Walk(child, path + L"\\" + name, out);
      ::RegCloseKey(child);
    }
  }
}

}  // namespace

CSnapshot Snapshot(HKEY root) {
  CSnapshot out;
  Walk(root, L"", out);
  return out;
}

bool ReadValue(HKEY root, const wchar_t* key, const wchar_t* name, DWORD& type,
               std::vector<BYTE>& bytes) {
  DWORD size = 0;
  // The first call, with no buffer, only learns the size; RRF_NOEXPAND keeps REG_EXPAND_SZ text
  // unexpanded.
  if (::RegGetValueW(root, key, name, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size) !=
      ERROR_SUCCESS)
    return false;
  bytes.resize(size);
  // A zero-length value is read with a null buffer, since data() of an empty vector need not be
  // usable.
  return ::RegGetValueW(root, key, name, RRF_RT_ANY | RRF_NOEXPAND, &type,
                        size ? bytes.data() : nullptr, &size) == ERROR_SUCCESS;
}

bool KeyExists(HKEY root, const wchar_t* key) {
  HKEY k = nullptr;
  if (::RegOpenKeyExW(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  ::RegCloseKey(k);
  return true;
}

// Deleting first means leftovers under the same name cannot leak into the test.
CScratchClassesRoot::CScratchClassesRoot(const wchar_t* name)
    : m_path(std::wstring(L"Software\\Mirovane Tests\\") + name) {
  ::RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
  ::RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &m_key, nullptr);
  ::RegOverridePredefKey(HKEY_CLASSES_ROOT, m_key);
}

// The override is ended before the tree it points at is deleted.
CScratchClassesRoot::~CScratchClassesRoot() {
  ::RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
  ::RegCloseKey(m_key);
  ::RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
}

}  // namespace testing_registry
