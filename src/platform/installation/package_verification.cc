/*
 * Checks a package folder in two passes. The first validates the manifest, compares the folder
 * listing with it, then checks size, digest, catalog signer and role record of each listed file,
 * keeping the file open with its identity. The second repeats the root and listing checks and
 * compares each kept identity with both the open file and a fresh open of its name. Findings
 * gather in a VerifiedPackage that is returned only when both passes succeed; the first failure
 * ends the work with its error.
 */
#include "platform/installation/package_verification.h"

#include <vector>

#include "domain/operation/fingerprint.h"
#include "platform/files/unique_fd.h"
#include "platform/installation/catalog_signature.h"
#include "platform/installation/package_files.h"
#include "platform/installation/package_manifest.h"
#include "platform/installation/runtime_role.h"

namespace vurn::platform::installation {
namespace {

// One file kept open between the two passes. The second pass needs both the descriptor, to see
// whether this file changed, and the name, to see whether it still leads here.
struct Held {
  std::string name;
  FileIdentity identity;
  UniqueFd file;
};

// The role a listed name's role file speaks for, if it is one.
struct RoleFile {
  // Both members are views: `role` of a string literal, `executable` of a string inside the
  // manifest given to role_file_of, so that manifest must outlive the RoleFile.
  std::string_view role;
  std::string_view executable;
};
std::optional<RoleFile> role_file_of(std::string_view name, const domain::installation::Manifest& m) {
  // The pairs hold references to the manifest's own strings, so the view returned below does not
  // point into a temporary copy.
  for (const auto& [role, executable] : {std::pair<std::string_view, const std::string&>{"cli", m.cli},
                                         {"service", m.service},
                                         {"client", m.client}}) {
    if (name == runtime_role_path(executable)) return RoleFile{role, executable};
  }
  return std::nullopt;
}

// Roots "/opt/p" and "/opt/p/" both give "/opt/p/vurn" for the name "vurn", and the root "/" gives
// "/vurn".
std::string package_path(std::string_view root, std::string_view name) {
  std::string path(root);
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

// Compares for equality, so an unlisted file fails as much as a missing one. `changed` lets the
// caller tell a folder that never matched from one that changed between the two listings.
Result<void> same_inventory(std::string_view root, const PackageInventory& expected, std::string_view changed) {
  auto found = enumerate_package_inventory(root);
  if (!found) return std::unexpected(found.error());
  if (*found != expected) return fail(std::string(changed));
  return {};
}

}  // namespace

Result<void> check_packaged_role_file(int fd, const domain::installation::Manifest& m, std::string_view role,
                                      bool desktop) {
  auto bytes = read_held_file(fd, kRoleFileBound);
  if (!bytes) return std::unexpected(bytes.error());
  auto record = read_runtime_record(*bytes);
  if (!record) return std::unexpected(record.error());
  // A role other than "cli" and "service" selects the client program here, while `expected` keeps
  // the role text as given.
  const std::string& executable = role == "cli" ? m.cli : role == "service" ? m.service : m.client;
  // The record must carry the digest the manifest lists for its program, which ties it to that
  // program's bytes. The test against end() has to stand before the use of entry->second.
  const auto entry = m.files.find(executable);
  const RoleExpectation expected{role, m.version, m.build_id, m.installation_contract};
  // The desktop role is the client role; role_identity_matches adds its two
  // members for it.
  if (record->schema != 1 || entry == m.files.end() || record->sha256 != entry->second.sha256 ||
      desktop != (role == "client") || !role_identity_matches(record->identity, expected)) {
    return fail("Runtime role/build does not match the sealed package");
  }
  return {};
}

Result<VerifiedPackage> verify_package_manifest(std::string_view root, bool allow_development) {
  if (auto ok = check_package_root(root); !ok) return std::unexpected(ok.error());
  auto manifest_file = hold_package_file(root, kManifestName);
  if (!manifest_file) return std::unexpected(manifest_file.error());
  // These bytes are parsed here and hashed at the end for manifest_sha256, so that digest
  // describes exactly the text that was parsed.
  auto bytes = read_held_file(manifest_file->get(), kManifestBound);
  if (!bytes) return std::unexpected(bytes.error());
  auto manifest = read_package_manifest(*bytes);
  if (!manifest) return std::unexpected(manifest.error());
  if (auto ok = validate_package_manifest(*manifest, allow_development); !ok) return std::unexpected(ok.error());

  // A development manifest without a signer is the one case that needs no catalog; kCatalogName is
  // then not added to `expected`. The same set serves both listings.
  const bool catalogued = manifest->signer_sha256 || !manifest->development;
  PackageInventory expected;
  for (const auto& [name, entry] : manifest->files) expected.insert(name);
  expected.insert(std::string(kManifestName));
  if (catalogued) expected.insert(std::string(kCatalogName));
  if (auto ok = same_inventory(root, expected, "Package files differ from the sealed inventory"); !ok) {
    return std::unexpected(ok.error());
  }
  const std::string catalog_path = package_path(root, kCatalogName);
  VerifiedPackage verified;
  std::optional<UniqueFd> catalog_file;
  if (catalogued) {
    auto held_catalog = hold_package_file(root, kCatalogName);
    if (!held_catalog) return std::unexpected(held_catalog.error());
    auto catalog_digest = hash_held_file(held_catalog->get());
    if (!catalog_digest) return std::unexpected(catalog_digest.error());
    verified.catalog_sha256 = std::move(*catalog_digest);
    auto signer = verify_catalog_signature(catalog_path, package_path(root, kManifestName), manifest_file->get());
    if (!signer) return std::unexpected(signer.error());
    // A manifest that is not a development one but names no signer is refused here; the test for a
    // missing value comes before the comparison reads it.
    if (!manifest->signer_sha256 || *signer != *manifest->signer_sha256) {
      return fail("Package catalog signer differs from its declared identity");
    }
    verified.signer_sha256 = std::move(*signer);
    catalog_file = std::move(*held_catalog);
  }

  std::vector<Held> held;
  auto manifest_identity = inspect_held_file(manifest_file->get());
  if (!manifest_identity) return std::unexpected(manifest_identity.error());
  // The move leaves manifest_file without its descriptor, so its identity is taken above and
  // nothing below may use it.
  held.push_back({std::string(kManifestName), *manifest_identity, std::move(*manifest_file)});
  if (catalog_file) {
    auto catalog_identity = inspect_held_file(catalog_file->get());
    if (!catalog_identity) return std::unexpected(catalog_identity.error());
    held.push_back({std::string(kCatalogName), *catalog_identity, std::move(*catalog_file)});
  }

  for (const auto& [name, entry] : manifest->files) {
    auto file = hold_package_file(root, name);
    if (!file) return std::unexpected(file.error());
    auto identity = inspect_held_file(file->get());
    if (!identity) return std::unexpected(identity.error());
    // The size comes first, so a file of the wrong length is refused without being hashed.
    if (identity->size != entry.bytes) return fail("Package file digest/size mismatch");
    auto digest = hash_held_file(file->get());
    if (!digest) return std::unexpected(digest.error());
    if (*digest != entry.sha256) return fail("Package file digest/size mismatch");
    // Set only in the catalog branch above, so a package without a catalog skips the signer check
    // for its files.
    if (verified.signer_sha256) {
      auto signer = verify_catalog_signature(catalog_path, package_path(root, name), file->get());
      if (!signer) return std::unexpected(signer.error());
      if (*signer != *verified.signer_sha256) return fail("Catalog members have different signing identities");
    }
    if (auto role = role_file_of(name, *manifest)) {
      if (auto ok = check_packaged_role_file(file->get(), *manifest, role->role, role->role == "client"); !ok) {
        return std::unexpected(ok.error());
      }
    }
    auto after = inspect_held_file(file->get());
    if (!after) return std::unexpected(after.error());
    held.push_back({name, *after, std::move(*file)});
  }

  if (auto ok = check_package_root(root); !ok) return std::unexpected(ok.error());
  if (auto ok = same_inventory(root, expected, "Package inventory changed during inspection"); !ok) {
    return std::unexpected(ok.error());
  }
  for (Held& record : held) {
    auto now = inspect_held_file(record.file.get());
    if (!now) return std::unexpected(now.error());
    if (*now != record.identity) return fail("Package changed during inspection");
    // A file put in place under a listed name can leave the held descriptor as it was; opening the
    // name again is what shows the difference.
    auto fresh = hold_package_file(root, record.name);
    if (!fresh) return std::unexpected(fresh.error());
    auto fresh_identity = inspect_held_file(fresh->get());
    if (!fresh_identity) return std::unexpected(fresh_identity.error());
    if (*fresh_identity != record.identity) return fail("Package changed during inspection");
    record.file.reset();
  }

  verified.manifest_sha256 = domain::operation::sha256_hex(*bytes);
  // Has to be worked out before the manifest is moved into the result.
  verified.production = manifest->installation_contract == 1 && !manifest->development && verified.signer_sha256;
  verified.manifest = std::move(*manifest);
  return verified;
}

}  // namespace vurn::platform::installation
