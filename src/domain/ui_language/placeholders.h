#pragma once
// Positional placeholders "{0}"…"{7}" in user-interface texts, and the plural
// forms "{N|singular|plural}" of English texts. Pure; safe on any thread.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace vurn::domain::ui_language {

// The argument number of the placeholder whose "{" is at `open`, with the
// offset of its "}"; nothing when the brace text there is no placeholder
// (digits with one optional leading "+", fitting an unsigned 64-bit value).
struct Placeholder {
  std::uint64_t number = 0;
  std::size_t close = 0;
};
std::optional<Placeholder> placeholder_at(std::string_view text, std::size_t open);

// Replaces each placeholder whose number is below arguments.size() by that
// argument in one left-to-right pass; everything else is copied unchanged.
std::string fill_placeholders(std::string_view text, std::span<const std::string_view> arguments);

// The numbers of the placeholders a text holds; a plural form counts as a use
// of its number.
std::set<std::uint64_t> placeholder_numbers(std::string_view text);

}  // namespace vurn::domain::ui_language
