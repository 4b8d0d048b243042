#pragma once
// The heap that holds the small blocks of C++ new in a module that links
// small_block_heap (the program and the simulated DVR SDK). See the .cpp file.
#include <windows.h>

#include <cstddef>

namespace support {

// Blocks of new up to this size come from SmallBlockHeap(); larger ones from malloc.
constexpr std::size_t kSmallBlockLimit = 1024;

HANDLE SmallBlockHeap();

}  // namespace support
