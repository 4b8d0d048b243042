// Small helpers of the shell tests.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

// The folder of the running test executable, with a trailing backslash.
inline std::wstring TestExecutableFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

// Polls done until it holds or the (generous) limit has passed.
template <class Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A scratch key under HKEY_CURRENT_USER, removed with everything below it.
class CScratchKey {
 public:
  explicit CScratchKey(const wchar_t* name)
      : m_name(std::wstring(L"Software\\MirovaneTests\\") + name) {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, m_name.c_str());
    ::RegCreateKeyExW(HKEY_CURRENT_USER, m_name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &m_key, nullptr);
  }
  ~CScratchKey() {
    if (m_key) ::RegCloseKey(m_key);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, m_name.c_str());
  }
  CScratchKey(const CScratchKey&) = delete;
  CScratchKey& operator=(const CScratchKey&) = delete;
  HKEY Get() const { return m_key; }

 private:
  std::wstring m_name;
  HKEY m_key = nullptr;
};
