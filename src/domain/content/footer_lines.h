#pragma once
// Recognising the boilerplate block at the foot of a mail (copyright, policy
// links, unsubscribe links, store badges, postal addresses) while keeping any
// line that states something the reader must act on.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vurn::domain::content {

enum class BoilerplateCategory : std::uint8_t {
  copyright = 0,
  privacy_policy = 1,
  terms = 2,
  unsubscribe = 3,
  app_store_badge = 4,
};

// A line that mentions payment, deadlines, refunds, prohibitions and the like.
bool is_substantive_line(std::string_view line);

// The boilerplate categories a line names, ascending; none for a substantive line.
std::vector<BoilerplateCategory> boilerplate_categories(std::string_view line);

// Blank, boilerplate, a bare web link or a postal address.
bool is_background_line(std::string_view line);

// The trimmed background lines of the footer block that ends `text`, when that
// block names at least two boilerplate categories; otherwise none.
std::set<std::string> footer_lines(std::string_view text);

}  // namespace vurn::domain::content
