#pragma once
// Reading standard input one line at a time, each line bounded: a longer
// line is skipped to its end without being held, and a line that is not
// valid UTF-8 is told apart from text. Not thread-safe.

#include <cstddef>
#include <cstdio>
#include <string>

#include "domain/error.h"

namespace vurn::mcp {

struct Line {
  enum class Kind { kText, kOversized, kNotUtf8, kEnd } kind = Kind::kEnd;
  std::string text;  // without its "\n" or "\r\n"
};

class LineReader {
 public:
  // `input` must stay open while the reader is in use.
  LineReader(std::FILE* input, std::size_t limit) : input_(input), limit_(limit) {}

  // The next line; a last line without "\n" counts. Fails with the I/O
  // error's text only.
  Result<Line> next();

 private:
  std::FILE* input_;
  std::size_t limit_;
};

}  // namespace vurn::mcp
