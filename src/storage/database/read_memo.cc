#include "storage/database/read_memo.h"

#include <algorithm>

namespace vurn::storage {

ReadMemo::ReadMemo(std::filesystem::path database) : index_(database.string() + "-shm") {}

std::optional<ReadMemo::FileStamp> ReadMemo::stamp() const {
  // The index begins with two copies of its 48-byte header; a commit writes
  // the second, then the first.
  unsigned char header[96];
  {
    std::lock_guard lock(mutex_);
    if (!index_.read(header, sizeof header)) return std::nullopt;
  }
  if (!std::equal(header, header + 48, header + 48)) return std::nullopt;
  FileStamp out;
  std::copy(header, header + 48, out.begin());
  return out;
}

}  // namespace vurn::storage
