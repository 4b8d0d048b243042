// C++ new keeps small blocks apart from the C runtime heap.
//
// A camera's decoder, scaler and encoders hold many blocks of a few kilobytes to
// half a megabyte, all freed when the camera stops (the DVR server is lost, the
// last viewer leaves) and made again when it starts. Sessions, connections,
// strings and map nodes made meanwhile are small and live long. In one heap they
// settle in the holes the camera left, and the next start needs new memory: the
// process grew a few megabytes at every loss of the DVR server. Windows keeps
// small blocks apart by itself (its low-fragmentation heap); Wine's heap does not.
//
// Each block carries a 16-byte header that names its heap, which keeps the
// alignment new promises. Within one module only: what a module's new made, its
// own delete frees.
#include "support/small_block_heap.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace support {
namespace {
constexpr std::size_t kHeader = 16;
constexpr unsigned kSmallTag = 0x534d4c42;  // "SMLB"
constexpr unsigned kLargeTag = 0x4c524745;  // "LRGE"

void* Allocate(std::size_t size) noexcept {
  if (size > static_cast<std::size_t>(-1) - kHeader) return nullptr;
  const bool small = size <= kSmallBlockLimit;
  void* block = small ? HeapAlloc(SmallBlockHeap(), 0, size + kHeader) : std::malloc(size + kHeader);
  if (!block) return nullptr;
  const unsigned tag = small ? kSmallTag : kLargeTag;
  std::memcpy(block, &tag, sizeof tag);
  return static_cast<char*>(block) + kHeader;
}

void Free(void* p) noexcept {
  if (!p) return;
  void* block = static_cast<char*>(p) - kHeader;
  unsigned tag;
  std::memcpy(&tag, block, sizeof tag);
  if (tag == kSmallTag)
    HeapFree(SmallBlockHeap(), 0, block);
  else
    std::free(block);
}

void* AllocateOrThrow(std::size_t size) {
  for (;;) {
    if (void* p = Allocate(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}
}  // namespace

HANDLE SmallBlockHeap() {
  // Made on first use, which can come before main: new runs in static constructors.
  static const HANDLE heap = [] {
    HANDLE h = HeapCreate(0, 0, 0);
    return h ? h : GetProcessHeap();
  }();
  return heap;
}

}  // namespace support

void* operator new(std::size_t size) { return support::AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return support::AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return support::Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return support::Allocate(size);
}
void operator delete(void* p) noexcept { support::Free(p); }
void operator delete[](void* p) noexcept { support::Free(p); }
void operator delete(void* p, std::size_t) noexcept { support::Free(p); }
void operator delete[](void* p, std::size_t) noexcept { support::Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { support::Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { support::Free(p); }
