#pragma once

#include <cstddef>

namespace vurn::domain::content {

// A half-open range [start, end) of byte offsets into a UTF-8 text.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

}  // namespace vurn::domain::content
