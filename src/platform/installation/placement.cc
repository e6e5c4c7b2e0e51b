/*
 * Guards the paths an installation keeps, creates and moves. check_legacy_provenance gathers the
 * paths to keep and hands them to check_retained_data, which compares each with the package folder
 * in two text forms, as written and with links resolved. resolve_in_parent builds a new path on a
 * checked, canonical parent, and publish_target moves a finished stage by one rename.
 */
#include "platform/installation/placement.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/files/canonical_path.h"
#include "platform/private_files/private_entry.h"
#include "platform/private_files/private_path.h"

namespace vurn::platform::installation {
namespace {

// The comparison form: "/" separators, no trailing one, upper case.
std::string compare_form(std::string_view path) {
  // "/Data/Vurn//" becomes "/DATA/VURN", while "/" stays as it is. Two folders that differ only in
  // case compare as equal, which refuses more, not less.
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  // toupper is defined only for unsigned char values and EOF, so a byte above 127 must not arrive
  // as a negative char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

// The path with the links of its existing part resolved, where that differs.
std::string resolved_form(std::string_view path) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::path(path), error);
  // A path that cannot be resolved, such as one with a loop of links, is still compared in its
  // plain form.
  if (error) return compare_form(path);
  return compare_form(resolved.native());
}

bool overlaps(const std::string& retained, const std::string& path) {
  const auto inside = [](const std::string& outer, const std::string& inner) {
    if (outer == "/") return true;
    // "/A" contains "/A/B" but not "/AB", because a separator must follow the prefix. An empty
    // outer path contains every path that begins with "/".
    return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/';
  };
  return retained == path || inside(path, retained) || inside(retained, path);
}

}  // namespace

Result<void> check_retained_data(const std::vector<std::string>& retained, std::string_view path) {
  const std::string plain = compare_form(path);
  const std::string resolved = resolved_form(path);
  for (const std::string& kept : retained) {
    // With "/d" a link to "/pkg/data", keeping "/d" and removing "/pkg" overlap only in the
    // resolved forms.
    if (overlaps(compare_form(kept), plain) || overlaps(resolved_form(kept), resolved)) {
      return fail(kRetainedOverlapText);
    }
  }
  return {};
}

Result<void> check_legacy_provenance(std::string_view data_dir, const domain::model::Receipt& receipt,
                                     const domain::installation::Binding& owner) {
  std::vector<std::string> retained{std::string(data_dir), receipt.backup};
  if (receipt.legacy_data_dir) retained.push_back(*receipt.legacy_data_dir);
  if (receipt.legacy_credentials_dir) retained.push_back(*receipt.legacy_credentials_dir);
  if (auto ok = check_retained_data(retained, owner.package); !ok) return ok;
  // A development owner is excused from the credentials rule only; the overlap rule above has
  // already been applied to it.
  if (owner.development) return {};
  if (receipt.legacy_data_dir && !receipt.legacy_credentials_dir) return fail(kLegacyProvenanceMissingText);
  return {};
}

Result<std::string> resolve_in_parent(std::string_view path, const PathInParentTexts& texts) {
  if (auto ok = validate_private_path(path); !ok) return std::unexpected(ok.error());
  auto parsed = parse_private_path(path);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->has_parent()) return fail(texts.parent_missing);
  const std::string parent = parsed->parent().text();
  if (auto ok = check_owned_entry(parent, true, "Recovery path parent unavailable", "Recovery path unavailable"); !ok) {
    return std::unexpected(ok.error());
  }
  auto canonical = canonical_path(parent, texts.parent_unavailable);
  if (!canonical) return std::unexpected(canonical.error());
  // The final name is joined as parsed and never resolved, since nothing needs to exist there yet.
  if (parsed->leaf().empty()) return fail(texts.name_missing);
  std::string joined = std::move(*canonical);
  if (!joined.ends_with('/')) joined += '/';
  return joined + parsed->leaf();
}

Result<void> publish_target(std::string_view stage, std::string_view target) {
  if (auto ok = validate_private_path(stage); !ok) return ok;
  if (auto ok = validate_private_path(target); !ok) return ok;
  struct stat st {};
  const std::string to(target);
  // lstat does not follow links, so a dangling link counts as an existing target. RENAME_NOREPLACE
  // covers a target that appears after this test.
  if (::lstat(to.c_str(), &st) == 0) return fail(kTargetExistsText);
  if (::renameat2(AT_FDCWD, std::string(stage).c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return fail(kPublicationFailedText);
  }
  return {};
}

}  // namespace vurn::platform::installation
