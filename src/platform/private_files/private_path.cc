#include "platform/private_files/private_path.h"

#include <algorithm>

#include "platform/private_files/private_refusal.h"
#include "platform/utf8_scan.h"

namespace vurn::platform {
namespace {

constexpr std::size_t kMaxPathBytes = 32760;

}  // namespace

PrivatePath PrivatePath::parent() const {
  return PrivatePath{std::vector<std::string>(names.begin(), names.end() - 1)};
}

const std::string& PrivatePath::leaf() const { return names.back(); }

std::string PrivatePath::text() const {
  if (names.empty()) return "/";
  std::string out;
  for (const std::string& name : names) {
    out += '/';
    out += name;
  }
  return out;
}

bool is_plain_name(std::string_view name) {
  if (name.empty() || name.back() == ' ' || name.back() == '.') return false;
  if (has_control_character(name)) return false;
  // The backslash is refused too: a name must mean the same on every platform
  // the data directory may come from.
  // Device names (con, aux, nul, com1, ...) are plain names on Linux.
  return name.find_first_of("\"*:<>?|\\") == std::string_view::npos;
}

Result<PrivatePath> parse_private_path(std::string_view path) {
  if (!path.starts_with('/')) return fail(private_refusal(PrivateRefusal::not_absolute));
  PrivatePath parsed;
  std::size_t pos = 0;
  while (pos < path.size()) {
    const std::size_t end = std::min(path.find('/', pos), path.size());
    const std::string_view name = path.substr(pos, end - pos);
    pos = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") return fail(private_refusal(PrivateRefusal::not_normalized));
    parsed.names.emplace_back(name);
  }
  for (const std::string& name : parsed.names) {
    if (!is_plain_name(name)) return fail(private_refusal(PrivateRefusal::unsupported_name));
  }
  // A zero byte always fails the name rules above.
  if (path.size() > kMaxPathBytes) return fail("Invalid private file path");
  return parsed;
}

Result<void> validate_private_path(std::string_view path) {
  auto parsed = parse_private_path(path);
  if (!parsed) return std::unexpected(parsed.error());
  return {};
}

}  // namespace vurn::platform
