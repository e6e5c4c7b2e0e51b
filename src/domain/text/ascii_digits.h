#pragma once
// Reading a run of ASCII digits inside a text being parsed. Pure.

#include <cstddef>
#include <optional>
#include <string_view>

namespace vurn::domain::text {

// The value of the digits of `text` from `at` on, at least `min` and at most
// `max` of them (max at most 9); `at` moves past them. None when fewer than
// `min` digits stand there.
std::optional<int> read_ascii_digits(std::string_view text, std::size_t& at, std::size_t min, std::size_t max);

}  // namespace vurn::domain::text
