#pragma once
// Reads text values under one key of HKEY_LOCAL_MACHINE.
#include <windows.h>

#include <mutex>
#include <string>

namespace configuration {

class CRegistryReader {
 public:
  // Opens HKEY_LOCAL_MACHINE\subKey for reading; raises cfgmanexception.
  explicit CRegistryReader(const std::wstring& subKey);
  virtual ~CRegistryReader();
  CRegistryReader(const CRegistryReader&) = delete;
  CRegistryReader& operator=(const CRegistryReader&) = delete;

  // REG_SZ, REG_EXPAND_SZ (unexpanded) or the first string of REG_MULTI_SZ, up
  // to the first NUL. Raises cfgmanexception.
  std::wstring GetValue(const std::wstring& name);

 private:
  HKEY m_Root;
  HKEY m_Key;
  std::mutex m_Lock;
};

// The program's own key.
extern const wchar_t kProgramRegistryKey[];

}  // namespace configuration
