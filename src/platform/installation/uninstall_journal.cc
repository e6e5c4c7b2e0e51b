/*
 * Builds, checks and stores the journal that records what an uninstall may delete and how far it
 * has come. load_package_proof turns an inspected package into a Cleanup: the captured owner plus
 * name, size and digest of its files. check_cleanup_proof is the common gate: building a proof,
 * comparing it with an inventory and validating a journal all pass through it. Journals are
 * validated both before writing and after reading. parse_uninstall_proof only decodes, so its
 * callers must validate the result themselves.
 */
#include "platform/installation/uninstall_journal.h"

#include <array>

#include "domain/installation/value_forms.h"
#include "domain/json/text_writer.h"
#include "platform/installation/binding_checks.h"
#include "platform/installation/package_manifest.h"
#include "platform/installation/record_files.h"
#include "platform/private_files/private_file.h"

namespace vurn::platform::installation {
namespace {

namespace model = domain::installation;

constexpr const char* kInvalidJournalText = "Invalid uninstall journal";
constexpr const char* kInvalidProofText = "Invalid uninstall proof";
constexpr const char* kSealedOwnerText = "Code cleanup requires the captured complete installed owner";
constexpr const char* kSealedDiffersText = "Code cleanup differs from sealed ownership";
constexpr const char* kIdentityDiffersText = "Uninstall identity differs from captured owner";

constexpr std::array<std::string_view, 6> kPhases = {"staged",           "stopped",          "identity-removing",
                                                     "identity-failed", "identity-removed", "complete"};

bool is_phase(std::string_view phase) {
  for (std::string_view p : kPhases) {
    if (p == phase) return true;
  }
  return false;
}

// No "." or ".." component: such a path is not plainly inside a folder.
bool plain_components(std::string_view path) {
  std::size_t start = 0;
  // Runs once more at start == size, so the empty part after a final "/" is seen as well.
  // "/d/backups/../x" is split into "", "d", "backups" and "..", where it fails.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string backups_folder(std::string_view data_dir) {
  std::string folder(data_dir);
  if (!folder.ends_with('/')) folder += '/';
  return folder + "backups";
}

const domain::json::Value* member(const domain::json::Value& object, std::string_view key) {
  return object.find(key);
}

// The pointer leads into object and is valid only while object lives unchanged; null covers both a
// missing member and one of another type.
const std::string* text_member(const domain::json::Value& object, std::string_view key) {
  const domain::json::Value* value = member(object, key);
  if (value == nullptr || !value->is_string()) return nullptr;
  return &value->as_string();
}

Result<UninstallJournal> decode(std::string_view bytes, std::string_view invalid_text) {
  auto journal = model::parse_record<UninstallJournal>(bytes, invalid_text);
  if (!journal) return std::unexpected(journal.error());
  // An explicit JSON null means the same as a missing member, so later code needs to test only for
  // presence.
  if (journal->identity && journal->identity->is_null()) journal->identity.reset();
  if (journal->identity && !journal->identity->is_object()) return fail(std::string(invalid_text));
  return journal;
}

// The identity proof names the owner's user, package directory and signer.
bool identity_names_owner(const domain::json::Value& identity, const model::Binding& owner) {
  const std::string* user = text_member(identity, "user_sid");
  const std::string* signer = text_member(identity, "signer_sha256");
  const domain::json::Value* registration = member(identity, "owner");
  const std::string* location = registration == nullptr ? nullptr : text_member(*registration, "external_location");
  // An owner without a signer digest matches no identity proof.
  return user != nullptr && *user == owner.user_sid && location != nullptr &&
         model::same_path(*location, owner.package) && signer != nullptr && owner.signer_sha256 &&
         *owner.signer_sha256 == *signer;
}

}  // namespace

Result<std::string> encode_uninstall_journal(const UninstallJournal& journal) {
  std::string compact;
  try {
    compact = domain::json::to_text(journal);
  } catch (...) {
    return fail("Cannot encode uninstall journal");
  }
  return domain::json::pretty_text(compact);
}

Result<UninstallJournal> parse_uninstall_proof(std::string_view bytes) { return decode(bytes, kInvalidProofText); }

Result<void> check_cleanup_proof(const Cleanup& cleanup) {
  const model::Binding& owner = cleanup.owner;
  if (const std::string_view error = model::binding_value_error(owner); !error.empty()) {
    return fail(std::string(error));
  }
  const std::array<std::string_view, 4> required = {kServiceExecutable, kCliExecutable, kClientExecutable,
                                                    kManifestName};
  // The owner's phase must be "ready" and the proof must name the three programs and the manifest;
  // one missing name makes it incomplete.
  bool complete = owner.phase == "ready" && cleanup.files.size() <= kCleanupEntryBound;
  for (std::string_view name : required) complete = complete && cleanup.files.contains(std::string(name));
  if (!complete) return fail(kSealedOwnerText);
  std::uint64_t total = 0;
  for (const auto& [name, entry] : cleanup.files) {
    if (auto ok = validate_package_relative_path(name); !ok) return ok;
    if (entry.bytes > kCleanupFileBound || !model::is_sha256(entry.sha256)) {
      return fail("Invalid cleanup digest/size proof");
    }
    // Tested before adding, because an unsigned sum wraps: a total of UINT64_MAX - 5 plus 10 bytes
    // would become 4 and pass the total bound.
    if (total > UINT64_MAX - entry.bytes) return fail("Cleanup size overflow");
    total += entry.bytes;
  }
  // at() cannot throw here: the manifest is one of the required names checked above.
  const CleanupEntry& manifest = cleanup.files.at(std::string(kManifestName));
  bool sealed = total <= kCleanupTotalBound && manifest.sha256 == owner.manifest_sha256;
  // A development owner needs no catalog; any other must have one with the digest its binding
  // holds.
  if (!owner.development) {
    const auto catalog = cleanup.files.find(std::string(kCatalogName));
    sealed = sealed && catalog != cleanup.files.end() && catalog->second.sha256 == owner.catalog_sha256;
  }
  if (!sealed) return fail(kSealedDiffersText);
  return {};
}

Result<void> check_unknown_files(const Cleanup& cleanup, const PackageInventory& inventory) {
  if (auto ok = check_cleanup_proof(cleanup); !ok) return ok;
  // One direction only: an extra file in the inventory is refused, a listed file that is already
  // gone is accepted.
  for (const std::string& name : inventory) {
    if (!cleanup.files.contains(name)) return fail(kUnknownFilesText);
  }
  return {};
}

Result<Cleanup> load_package_proof(const model::Binding& owner, const InspectedPackage& inspection) {
  const VerifiedPackage verified{inspection.manifest, inspection.manifest_sha256, inspection.catalog_sha256,
                                 inspection.signer_sha256, inspection.release_payload_verified};
  // The package must still match its binding before its manifest is taken as the list of owned
  // files.
  if (auto ok = check_installed_package_unchanged(owner, verified); !ok) return std::unexpected(ok.error());
  Cleanup proof{owner, inspection.manifest.files};
  const std::array<std::pair<std::string_view, const std::string*>, 2> sealed = {
      std::pair{kManifestName, &inspection.manifest_sha256}, std::pair{kCatalogName, &inspection.catalog_sha256}};
  for (const auto& [name, digest] : sealed) {
    // An empty digest adds no entry; check_cleanup_proof below decides whether this owner may lack
    // one.
    if (digest->empty()) continue;
    auto held = hold_package_file(owner.package, name);
    if (!held) return fail("Package proof file unavailable");
    auto identity = inspect_held_file(held->get());
    if (!identity) return fail("Package proof file unavailable");
    // The digest comes from the inspection, the size from the file held open now; an entry of the
    // same name from the manifest is overwritten.
    proof.files[std::string(name)] = {*digest, identity->size};
  }
  if (auto ok = check_cleanup_proof(proof); !ok) return std::unexpected(ok.error());
  return proof;
}

Result<void> validate_uninstall_journal(const UninstallJournal& journal) {
  if (auto ok = check_cleanup_proof(journal.cleanup); !ok) return ok;
  if (journal.schema != 1 || !is_phase(journal.phase)) return fail("Invalid uninstall journal phase");
  const model::Binding& owner = journal.cleanup.owner;
  if (journal.backup) {
    const std::string& backup = *journal.backup;
    const std::string folder = backups_folder(owner.data_dir);
    // The component check matters because a prefix comparison alone would accept
    // "/d/backups/../x", which leads out of the folder. The folder itself is allowed too.
    if (!model::is_absolute_path(backup) || !plain_components(backup) ||
        !(model::same_path(backup, folder) || model::path_within(backup, folder))) {
      return fail("Uninstall backup differs from selected data");
    }
  } else if (journal.phase != "staged") {
    // Only "staged" may lack a backup; from "stopped" on, each phase needs one.
    return fail("Stopped uninstall requires a current backup");
  }
  // A Linux package registers no package identity, so a production owner's
  // journal holds none either.
  if (!journal.identity) return {};
  if (owner.development || !identity_names_owner(*journal.identity, owner)) return fail(kIdentityDiffersText);
  return {};
}

Result<UninstallJournal> read_uninstall_journal(std::string_view data_dir) {
  auto text = read_private_file_in(file_in(data_dir, kUninstallJournalFile), kUninstallJournalBound);
  if (!text) return std::unexpected(text.error());
  if (!*text) return fail("Uninstall journal missing");
  auto journal = decode(**text, kInvalidJournalText);
  if (!journal) return journal;
  if (auto ok = validate_uninstall_journal(*journal); !ok) return std::unexpected(ok.error());
  // A journal copied from another data directory can be valid in itself, but must not steer this
  // one.
  if (!model::same_path(journal->cleanup.owner.data_dir, data_dir)) {
    return fail("Uninstall journal belongs to another dataset");
  }
  return journal;
}

Result<void> write_uninstall_journal(std::string_view data_dir, const UninstallJournal& journal) {
  // The same checks as on reading, so a journal that would fail them later is not stored. data_dir
  // has to be the owner's own, or read_uninstall_journal will refuse the file.
  if (auto ok = validate_uninstall_journal(journal); !ok) return ok;
  auto text = encode_uninstall_journal(journal);
  if (!text) return std::unexpected(text.error());
  // Measured on the final indented text, because reading applies the same bound to the file.
  if (text->size() > kUninstallJournalBound) return fail("Uninstall journal exceeds its bound");
  return replace_record_file(data_dir, kUninstallJournalFile, *text);
}

}  // namespace vurn::platform::installation
