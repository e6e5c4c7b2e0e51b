/*
 * Recognises the text forms used in installation records and compares paths by their text alone,
 * without asking the file system. The path comparisons split both sides with components() and
 * compare the resulting lists.
 */
#include "domain/installation/value_forms.h"

#include <algorithm>
#include <vector>

#include "domain/content/control_character.h"
#include "domain/uuid_text.h"

namespace vurn::domain::installation {
namespace {

constexpr std::size_t kMaxSid = 184;
constexpr std::size_t kMaxLabel = 128;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Drops empty and "." names and keeps a leading "/" as a component of its own, so "/a//b/./" gives
// "/", "a", "b", while "a/b" stays different from "/a/b". The names are views into `path`, which
// must outlive the list.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.emplace_back("/");
  std::size_t pos = 0;
  while (pos <= path.size()) {
    // Without a further separator, find gives npos and min turns it into the size; pos then
    // becomes size + 1, which ends the loop.
    const std::size_t end = std::min(path.find('/', pos), path.size());
    const std::string_view name = path.substr(pos, end - pos);
    if (!name.empty() && name != ".") out.push_back(name);
    pos = end + 1;
  }
  return out;
}

// `whole` starts with every component of `prefix`.
bool starts_with_components(const std::vector<std::string_view>& whole,
                            const std::vector<std::string_view>& prefix) {
  return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

}  // namespace

bool is_record_uuid(std::string_view text) {
  // The shared recogniser also takes braces and a URN prefix; records do not.
  return (text.size() == 32 || text.size() == 36) && is_uuid_text(text);
}

bool is_sid(std::string_view text) {
  if (text.size() < 4 || text.size() > kMaxSid || !text.starts_with("S-1-")) return false;
  // The prefix test above guarantees the four characters skipped here.
  return std::all_of(text.begin() + 4, text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

bool is_sha256(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), is_lower_hex);
}

bool is_label(std::string_view text) {
  return !text.empty() && text.size() <= kMaxLabel && !content::contains_control_character(text);
}

bool is_absolute_path(std::string_view path) { return path.starts_with('/'); }

bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

bool paths_nested(std::string_view a, std::string_view b) {
  const auto ca = components(a);
  const auto cb = components(b);
  // Equal paths count as nested. "/data" and "/database" do not, since whole names are compared.
  return starts_with_components(ca, cb) || starts_with_components(cb, ca);
}

bool path_within(std::string_view path, std::string_view folder) {
  const auto cp = components(path);
  const auto cf = components(folder);
  // The strict size test is what excludes the folder itself.
  return cp.size() > cf.size() && starts_with_components(cp, cf);
}

}  // namespace vurn::domain::installation
