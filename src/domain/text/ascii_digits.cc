#include "domain/text/ascii_digits.h"

namespace vurn::domain::text {

std::optional<int> read_ascii_digits(std::string_view text, std::size_t& at, std::size_t min, std::size_t max) {
  const std::size_t begin = at;
  int value = 0;
  while (at < text.size() && at - begin < max && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + (text[at] - '0');
    ++at;
  }
  if (at - begin < min) return std::nullopt;
  return value;
}

}  // namespace vurn::domain::text
