#pragma once
// FilePrefix: the first bytes of a file that another component keeps
// changing in place, read again and again through one descriptor opened on
// the first read (links are not followed). Not thread-safe.

#include <cstddef>
#include <filesystem>

#include "platform/files/unique_fd.h"

namespace vurn::platform {

class FilePrefix {
 public:
  explicit FilePrefix(std::filesystem::path path) : path_(std::move(path)) {}

  // Fills `buffer` with the file's first `size` bytes; false when the file
  // cannot be opened or is shorter.
  bool read(unsigned char* buffer, std::size_t size);

 private:
  std::filesystem::path path_;
  UniqueFd fd_;
};

}  // namespace vurn::platform
