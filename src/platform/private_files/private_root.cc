/*
 * Keeps a process-wide list that maps the given form of each registered root to its real path, and
 * rewrites other paths by it. Registration resolves a root once and stores two entries, one for
 * the root and one for its parent. resolve_private_path swaps the longest matching given prefix
 * for the real one, and within_private_root expects a path already in that real form. One mutex
 * guards the list.
 */
#include "platform/private_files/private_root.h"

#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vurn::platform {
namespace {

// A root, or the directory just above one (opened to look at the root
// itself), with the real path it was resolved to.
struct Root {
  PrivatePath given;
  PrivatePath real;
  // False for the entry of the directory above a root: it helps to rewrite paths but does not make
  // them count as private storage.
  bool is_root = true;
};

struct Registry {
  std::mutex mutex;
  std::vector<Root> roots;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// Compares whole names, so /a/bc does not lie under /a/b, while a path does count as a prefix of
// itself.
bool starts_with(const PrivatePath& path, const PrivatePath& prefix) {
  return prefix.names.size() <= path.names.size() &&
         std::equal(prefix.names.begin(), prefix.names.end(), path.names.begin());
}

std::optional<std::string> real_path(const std::string& path) {
  // Given a null buffer, realpath allocates the result, which must be released with free.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// The deepest existing directory above the last name is resolved; the names
// below it, which do not exist yet, are kept.
Result<PrivatePath> resolve_root(const PrivatePath& given) {
  if (!given.has_parent()) return fail("A drive root cannot be used as private storage");
  const std::size_t parents = given.names.size() - 1;
  // Starts at the parent and drops one name per round, down to "/". For /a/b/c where only /a
  // exists, kept is 2 and fails, then 1 and resolves; b and c are appended to the result.
  for (std::size_t kept = parents + 1; kept-- > 0;) {
    const PrivatePath prefix{std::vector<std::string>(given.names.begin(), given.names.begin() + kept)};
    const std::optional<std::string> real = real_path(prefix.text());
    if (!real) continue;
    std::string text = *real;
    for (std::size_t i = kept; i < given.names.size(); ++i) text += "/" + given.names[i];
    // Parsing again also drops the doubled slash that arises when the resolved prefix is "/".
    return parse_private_path(text);
  }
  return fail("Private parent directory unavailable: " + given.text());
}

}  // namespace

Result<std::string> register_private_root(std::string_view path) {
  auto given = parse_private_path(path);
  if (!given) return std::unexpected(given.error());
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const Root& root : r.roots) {
    if (root.is_root && root.given.names == given->names) return root.real.text();
  }
  auto real = resolve_root(*given);
  if (!real) return std::unexpected(real.error());
  r.roots.push_back(Root{*given, *real, true});
  // The real path has a parent too, because at least the last given name was appended to it.
  r.roots.push_back(Root{given->parent(), real->parent(), false});
  return real->text();
}

PrivatePath resolve_private_path(PrivatePath path) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const Root* best = nullptr;
  for (const Root& root : r.roots) {
    if (starts_with(path, root.given) && (!best || root.given.names.size() > best->given.names.size())) {
      best = &root;
    }
  }
  if (!best) return path;
  std::vector<std::string> names = best->real.names;
  // With /home/u/data resolved to /disk/u/data, the path /home/u/data/x keeps only x and becomes
  // /disk/u/data/x.
  names.insert(names.end(), path.names.begin() + static_cast<std::ptrdiff_t>(best->given.names.size()),
               path.names.end());
  return PrivatePath{std::move(names)};
}

bool within_private_root(const PrivatePath& path) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return std::ranges::any_of(r.roots,
                             [&](const Root& root) { return root.is_root && starts_with(path, root.real); });
}

}  // namespace vurn::platform
