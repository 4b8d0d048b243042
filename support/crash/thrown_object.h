// The thrown object behind the exception record of a C++ throw, read safely.
#pragma once

#include <windows.h>

// The code that the Microsoft run time's throw raises.
constexpr DWORD kMsvcThrowCode = 0xE06D7363;
// GCC's throw ('GCC' with the customer bit) and its unwind of the same exception.
constexpr DWORD kGccThrowCode = 0x20474343;
constexpr DWORD kGccUnwindCode = 0x21474343;

inline bool IsGccThrowCode(DWORD code) { return code == kGccThrowCode || code == kGccUnwindCode; }

// The first 32-bit word of the thrown object: for 0xE06D7363 with at least two
// parameters through the second one; for GCC's codes through the first, the
// unwinder's header of a C++ exception, which the thrown object follows.
// False when there is no such object or it cannot be read.
bool ReadThrownObjectWord(DWORD code, const ULONG_PTR* parameters, DWORD count,
                          DWORD& word) noexcept;
