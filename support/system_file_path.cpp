/*
 * Full path of a file in the system folder, with the buffer grown once when MAX_PATH is too short.
 */
#include "support/system_file_path.h"

#include <windows.h>

#include <vector>

namespace ATL {

std::wstring GetSystemFilePath(const wchar_t* name) {
  std::vector<wchar_t> folder(MAX_PATH);
  UINT length = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (length >= folder.size()) {  // the size needed, with the terminator
    folder.resize(length);
    length = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  }
  // Zero means failure, and a size that is still too large after the retry also gives empty.
  if (length == 0 || length >= folder.size()) return std::wstring();
  return std::wstring(folder.data(), length) + L"\\" + name;
}

}  // namespace ATL
