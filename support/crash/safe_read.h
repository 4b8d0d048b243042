// Reads of memory that may not be readable (exception records, thrown objects),
// made through the process's own ReadProcessMemory so that a bad pointer gives
// false instead of a fault inside a report writer.
#pragma once

#include <windows.h>

inline bool SafeRead(const void* address, void* target, SIZE_T size) noexcept {
  SIZE_T read = 0;
  return address && ::ReadProcessMemory(::GetCurrentProcess(), address, target, size, &read) &&
         read == size;
}

template <class T>
bool SafeRead(const void* address, T& target) noexcept {
  return SafeRead(address, &target, sizeof target);
}
