/*
 * Installs a package by inspecting the source, copying its files into a stage claimed beside the
 * target, inspecting the stage again and publishing it when the digests of both inspections agree.
 * Control runs from new_install_dir through copy_verified_package to copy_one, and the first
 * failure of a step is what the caller gets. The functions around that path resolve the target's
 * name, clear stages found by the same parent, prefix and target as the claim uses, and compare
 * legacy inputs with the migration receipt. Nothing is remembered in memory between calls.
 */
#include "platform/installation/package_copy.h"

#include <vector>

#include "domain/installation/value_forms.h"
#include "platform/files/canonical_path.h"
#include "platform/files/stage_claim.h"
#include "platform/installation/package_manifest.h"
#include "platform/installation/placement.h"
#include "platform/installation/record_files.h"
#include "platform/private_files/private_entry.h"
#include "platform/private_files/private_file.h"
#include "platform/private_files/private_path.h"
#include "platform/private_files/private_tree.h"

namespace vurn::platform::installation {
namespace {

std::string joined(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

// The folder part and the name of a relative package path.
std::pair<std::string, std::string> split_relative(const std::string& relative) {
  // "bin/x/app" splits into "bin/x" and "app", while a bare "app" has an empty folder, which
  // copy_one reads as the package root. A name that ends in "/" leaves the second half empty and
  // is refused there.
  const std::size_t slash = relative.rfind('/');
  if (slash == std::string::npos) return {"", relative};
  return {relative.substr(0, slash), relative.substr(slash + 1)};
}

Result<void> copy_one(std::string_view source, std::string_view stage, const std::string& relative) {
  const auto [folder, name] = split_relative(relative);
  if (name.empty()) return fail("Package parent missing");
  const std::string from_dir = folder.empty() ? std::string(source) : joined(source, folder);
  const std::string to_dir = folder.empty() ? std::string(stage) : joined(stage, folder);
  // This runs once per file, so files that share a folder ask for it again. It has to precede the
  // opens below, which expect the folder to be there.
  if (auto ok = create_private_directory(to_dir); !ok) return ok;
  auto from = PrivateDirectory::open(from_dir);
  auto to = PrivateDirectory::open(to_dir);
  if (!from || !to || !copy_private_entry(*from, name, *to, true)) return fail("Cannot copy verified Windows package");
  // Syncing happens file by file, before the stage is inspected and published, so the target does
  // not appear while the contents of its files are still unsynced.
  if (!sync_private_file(joined(to_dir, name))) return fail("Cannot sync copied file");
  return {};
}

Result<void> check_directory(std::string_view path) {
  return check_owned_entry(path, true, "Recovery path parent unavailable", "Recovery path unavailable");
}

}  // namespace

Result<std::string> target_dir(std::string_view target) {
  return resolve_in_parent(target, {"Windows target parent missing", "Windows target parent unavailable",
                                    "Windows target name required"});
}

Result<void> new_install_dir(std::string_view source, std::string_view target, bool development) {
  // Inspection comes first, so a source that fails it leaves nothing on disk.
  auto package = inspect(source, development);
  if (!package) return std::unexpected(package.error());
  if (auto ok = validate_private_path(target); !ok) return ok;
  auto parsed = parse_private_path(target);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->has_parent()) return fail("Windows package destination parent missing");
  const std::string parent = parsed->parent().text();
  if (auto ok = check_directory(parent); !ok) return ok;
  // Both refusals come before a stage is claimed. A target overlapping the source would have the
  // copy writing into the tree it reads.
  if (private_entry_exists(target) || domain::installation::paths_nested(source, target)) {
    return fail("Windows package publication requires a new nonoverlapping directory");
  }
  // The claim stays in scope until the function returns, which covers both the copy and the
  // cleanup after it.
  auto claim = claim_new_stage(parent, kPackageStagePrefix, target);
  if (!claim) return std::unexpected(claim.error());
  const std::string& stage = claim->path();
  auto copied = copy_verified_package(*package, stage, source, development, target);
  // After a successful publication the stage has been moved away and there is nothing to remove.
  // After a failure it is still here. A failed removal is reported just when the copy succeeded,
  // so that it does not hide the copy's own error.
  if (private_entry_exists(stage)) {
    if (auto removed = remove_private_tree(stage); !removed && copied) return removed;
  }
  return copied;
}

Result<void> remove_stale_package_stages(std::string_view target) {
  auto parsed = parse_private_path(target);
  if (!parsed) return std::unexpected(parsed.error());
  // Without a parent there can be no stage beside the target, so this counts as done, whereas
  // new_install_dir fails on the same path.
  if (!parsed->has_parent()) return {};
  return remove_stale_stages(parsed->parent().text(), kPackageStagePrefix, target);
}

Result<void> copy_verified_package(const InspectedPackage& package, std::string_view stage, std::string_view source,
                                   bool development, std::string_view target) {
  // The list comes from the manifest, not from a directory listing, so a stray file in the source
  // is not carried over. The manifest and the catalog are added by hand because the manifest's
  // inventory may not name them.
  std::vector<std::string> names;
  for (const auto& [name, entry] : package.manifest.files) names.push_back(name);
  names.emplace_back(kManifestName);
  if (package.signer_sha256) names.emplace_back(kCatalogName);
  for (const std::string& name : names) {
    if (auto ok = copy_one(source, stage, name); !ok) return ok;
  }
  // The source may have changed between its inspection and the copying. The stage is therefore
  // inspected from scratch under the same mode, and its digests must equal the first ones; a
  // signer that is absent on one side alone is a difference too.
  auto copy = inspect(stage, development);
  if (!copy) return std::unexpected(copy.error());
  if (copy->manifest_sha256 != package.manifest_sha256 || copy->catalog_sha256 != package.catalog_sha256 ||
      copy->signer_sha256 != package.signer_sha256) {
    return fail("Windows package changed during copy");
  }
  // No legacy product data locations exist here, so both trust modes
  // publish the same way.
  return publish_target(stage, target);
}

Result<void> migration_inputs(std::string_view data_dir, const LegacyInputs& inputs) {
  auto receipt = read_receipt(data_dir);
  if (!receipt) return std::unexpected(receipt.error());
  // A receipt that cannot be read and one that does not exist are separate results, and both stop
  // the install here.
  if (!*receipt) return fail("Prepared migration receipt missing");
  // The pairs hold references, so the inputs and the receipt must outlive the loop.
  const std::pair<const std::string&, const std::optional<std::string>&> pairs[] = {
      {inputs.data_dir, (*receipt)->legacy_data_dir},
      {inputs.executable, (*receipt)->legacy_executable},
      {inputs.credentials_dir, (*receipt)->legacy_credentials_dir},
  };
  for (const auto& [given, recorded] : pairs) {
    if (auto ok = validate_private_path(given); !ok) return ok;
    std::string used = given;
    // A legacy path that has since disappeared cannot be resolved, so it is compared as given and
    // still matches if it is spelled as recorded.
    if (private_entry_exists(given)) {
      auto canonical = canonical_path(given, "Legacy input unavailable");
      if (!canonical) return std::unexpected(canonical.error());
      used = std::move(*canonical);
    }
    // Compared byte for byte: this platform has no verbatim prefix, and "/"
    // is its only separator (a backslash is a character of a name).
    if (!recorded || *recorded != used) {
      return fail("Legacy inputs differ from already prepared migration; nothing was recopied");
    }
  }
  return {};
}

}  // namespace vurn::platform::installation
