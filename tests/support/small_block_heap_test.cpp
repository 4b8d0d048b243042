// C++ new with its small blocks apart from the C runtime heap.
#include <malloc.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "support/small_block_heap.h"

namespace support {
namespace {

// HeapValidate checks one block only when given the block's start, so this assumes the small
// heap's block begins 16 bytes before the pointer new returns.
bool InSmallHeap(void* p) {
  return HeapValidate(SmallBlockHeap(), 0, static_cast<char*>(p) - 16) != FALSE;
}

TEST(SmallBlockHeap, EveryFormOfNewAndDeleteMatches) {
  // The sizes cover zero, both sides of 16, both sides of kSmallBlockLimit, and one large size.
  const size_t sizes[] = {0, 1, 15, 16, 17, kSmallBlockLimit, kSmallBlockLimit + 1, 300000};
  for (size_t size : sizes) {
    const bool small = size <= kSmallBlockLimit;
    void* blocks[] = {::operator new(size), ::operator new[](size),
                      ::operator new(size, std::nothrow), ::operator new[](size, std::nothrow)};
    for (void* p : blocks) {
      ASSERT_NE(nullptr, p) << size;
      EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % MEMORY_ALLOCATION_ALIGNMENT) << size;
      EXPECT_EQ(small, InSmallHeap(p)) << size;
      // Writing the last byte checks that the whole requested size is usable.
      if (size) static_cast<char*>(p)[size - 1] = 1;
    }
    ::operator delete(blocks[0], size);
    ::operator delete[](blocks[1]);
    ::operator delete(blocks[2], std::nothrow);
    ::operator delete[](blocks[3], std::nothrow);
  }
  ::operator delete(nullptr);
  // volatile stops the size from being folded at compile time. A size this close to SIZE_MAX
  // cannot fit with a header added, so the throwing form must throw and the nothrow form must
  // return null.
  volatile size_t huge = static_cast<size_t>(-1) - 8;  // more than the header leaves room for
  void* p = nullptr;
  EXPECT_THROW(p = ::operator new(huge), std::bad_alloc);
  EXPECT_EQ(nullptr, ::operator new(huge, std::nothrow));
  // p stays null because the throwing call never completes its assignment.
  EXPECT_EQ(nullptr, p);
}

// Sums the committed bytes of every region of the heap, with the heap locked so the walk sees one
// consistent state.
size_t CommittedBytes(HANDLE heap) {
  size_t committed = 0;
  PROCESS_HEAP_ENTRY entry{};
  HeapLock(heap);
  while (HeapWalk(heap, &entry))
    if (entry.wFlags & PROCESS_HEAP_REGION) committed += entry.Region.dwCommittedSize;
  HeapUnlock(heap);
  return committed;
}

// A stopped camera frees its mid-sized blocks; sessions and strings made before it
// starts again live on. When it starts, its blocks fit where they were.
TEST(SmallBlockHeap, LongLivedSmallBlocksLeaveTheRoomOfFreedLargerOnes) {
  // Only the C runtime heap is measured. If the 40000 small blocks landed there, they would take
  // the space freed by the camera blocks, and the second start would have to commit more.
  const HANDLE crtHeap = reinterpret_cast<HANDLE>(_get_heap_handle());
  const size_t kCameraBlocks = 200, kCameraBlockSize = 60 * 1024;
  auto startCamera = [&] {
    std::vector<void*> blocks;
    blocks.reserve(kCameraBlocks);
    for (size_t i = 0; i < kCameraBlocks; ++i) blocks.push_back(std::malloc(kCameraBlockSize));
    return blocks;
  };
  std::vector<std::unique_ptr<std::string>> sessions;
  sessions.reserve(40000);
  std::vector<void*> camera = startCamera();
  // Measured while the 200 blocks of 60 KiB are live, so the bound below leaves 512 KiB of slack
  // over that peak.
  const size_t before = CommittedBytes(crtHeap);
  for (void* p : camera) std::free(p);

  for (int i = 0; i < 40000; ++i)
    sessions.push_back(std::make_unique<std::string>(40, static_cast<char>('a' + i % 26)));

  camera = startCamera();
  const size_t after = CommittedBytes(crtHeap);
  for (void* p : camera) std::free(p);
  EXPECT_LT(after, before + 512 * 1024)
      << "the C runtime heap grew from " << before << " to " << after << " bytes";
}

}  // namespace
}  // namespace support
