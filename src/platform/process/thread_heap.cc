#include "platform/process/thread_heap.h"

#include <cstdlib>
#include <vector>

namespace vurn::platform {

void reserve_thread_heap(std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  (void)bytes;
#else
  // Below the smallest mmap threshold (128 KiB), so that each block comes
  // from the arena itself.
  constexpr std::size_t kBlock = 64 * 1024;
  std::vector<void*> blocks;
  blocks.reserve(bytes / kBlock + 1);
  for (std::size_t taken = 0; taken < bytes; taken += kBlock) {
    void* block = std::malloc(kBlock);
    if (block == nullptr) break;
    // Kept from the optimizer, which may drop a block that is never used.
    asm volatile("" : : "r"(block) : "memory");
    blocks.push_back(block);
  }
  // Newest first, so that each free merges into the arena's top.
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
#endif
}

}  // namespace vurn::platform
