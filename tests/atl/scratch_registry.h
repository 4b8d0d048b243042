// A scratch registry tree that stands in for HKEY_CLASSES_ROOT while a test runs,
// and snapshots of a tree to compare before and after.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace testing_registry {

// Every key path and value (name, type, bytes) below a key, as text.
using CSnapshot = std::map<std::wstring, std::wstring>;
CSnapshot Snapshot(HKEY root);

// The value's type and bytes; false when it cannot be read.
bool ReadValue(HKEY root, const wchar_t* key, const wchar_t* name, DWORD& type,
               std::vector<BYTE>& bytes);
bool KeyExists(HKEY root, const wchar_t* key);

// Creates HKCU\Software\Mirovane Tests\<name> and overrides HKEY_CLASSES_ROOT
// with it; the destructor ends the override and deletes the tree.
class CScratchClassesRoot {
 public:
  explicit CScratchClassesRoot(const wchar_t* name);
  ~CScratchClassesRoot();
  CScratchClassesRoot(const CScratchClassesRoot&) = delete;
  CScratchClassesRoot& operator=(const CScratchClassesRoot&) = delete;
  HKEY Key() const { return m_key; }

 private:
  std::wstring m_path;
  HKEY m_key = nullptr;
};

}  // namespace testing_registry
