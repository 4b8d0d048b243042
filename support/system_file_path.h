// Files of the system folder by full path: a bare name would be looked for in
// the current folder first.
#pragma once

#include <string>

namespace ATL {

// <system folder>\<name> (the folder from GetSystemDirectoryW); empty when the
// folder cannot be read.
std::wstring GetSystemFilePath(const wchar_t* name);

}  // namespace ATL
