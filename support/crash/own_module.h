// The module that holds the report code: the executable the support library is
// linked into. Reports name it and the log file is named after it.
#pragma once

#include <windows.h>

inline HMODULE OwnModule() noexcept {
  HMODULE module = nullptr;
  ::GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&OwnModule), &module);
  return module;
}
