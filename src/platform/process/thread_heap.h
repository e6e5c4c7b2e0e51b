#pragma once
// Makes room ahead of use in the calling thread's malloc arena. glibc grows
// a thread's arena by the pages each allocation lacks, one mprotect call at
// a time, so that a thread filling many megabytes of small objects spends a
// good part of that time in the kernel. The room stays: memory freed at the
// arena's top is handed back (MADV_DONTNEED) but stays usable, and growing
// into it again costs only the page faults.

#include <cstddef>

namespace vurn::platform {

// Up to `bytes` of room, taken as blocks under the mmap threshold and freed
// again; nothing stays resident. Does nothing under a sanitizer, whose
// allocator keeps its own heaps.
void reserve_thread_heap(std::size_t bytes);

}  // namespace vurn::platform
