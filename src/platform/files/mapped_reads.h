#pragma once
// File mappings that read a missing page alone, not the disk's read-ahead
// window around it (several MB on some disks), and the read-ahead of a whole
// file that mappings of that kind then want for a walk through all of it.

#include <filesystem>

namespace vurn::platform {

// A bare function pointer, as a library that takes its system calls
// replaced keeps them.
using SystemCall = void (*)();

// The system's mmap, its signature and results unchanged, with each mapping
// it makes advised to read its pages on demand (a grown or moved mapping
// keeps that advice).
SystemCall mmap_reading_pages_alone();

// Asks the system to read the file into its cache, on a thread of its own,
// at the disk's idle priority; pages already there are not read again. A
// file that cannot be opened is left as it is. The descriptor it reads with
// stays open until the process ends: closing any descriptor of a file drops
// every POSIX lock the process holds on it (a database's).
void read_ahead_in_background(const std::filesystem::path& path);

}  // namespace vurn::platform
