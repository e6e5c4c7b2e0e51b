/*
 * Deletes the files of a package that no longer owns the data directory and leaves the data
 * itself. cleanup_package takes the locks, obtains a proof listing the package's files with hashes
 * and sizes, checks it against the retained binding, and only then hands it to remove_package. The
 * proof is saved under the data directory before the first deletion, so an interrupted cleanup can
 * be taken up again when the package can no longer be inspected whole. The guard, both locks and
 * the legacy check's result stay in scope until the call returns.
 */
#include "cli/package_cleanup.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "domain/installation/record_text.h"
#include "domain/installation/value_forms.h"
#include "domain/json/text_writer.h"
#include "domain/operation/fingerprint.h"
#include "platform/files/canonical_path.h"
#include "platform/files/executor_lock.h"
#include "platform/installation/bound_task.h"
#include "platform/installation/bound_task_registration.h"
#include "platform/installation/code_files.h"
#include "platform/installation/inspected_package.h"
#include "platform/installation/install_journal.h"
#include "platform/installation/legacy_executable.h"
#include "platform/installation/ownership.h"
#include "platform/installation/package_files.h"
#include "platform/installation/package_manifest.h"
#include "platform/installation/placement.h"
#include "platform/installation/record_files.h"
#include "platform/installation/uninstall_journal.h"
#include "platform/private_files/private_entry.h"
#include "platform/private_files/private_file.h"
#include "platform/private_files/private_path.h"
#include "platform/process/executable_path.h"
#include "storage/database/recovery/legacy_source.h"
#include "storage/database/storage_ready_check.h"

namespace vurn::cli {
namespace {

namespace fs = std::filesystem;
namespace json = domain::json;
namespace model = domain::installation;
namespace installation = platform::installation;

constexpr std::string_view kRecoveryParent = "Recovery path parent unavailable";
constexpr std::string_view kRecoveryPath = "Recovery path unavailable";

// Adds a slash only when dir lacks one: "/opt/a/" and "/opt/a" both give "/opt/a/lib" for the name
// "lib".
std::string joined(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

Result<void> check_directory(const std::string& path) {
  return platform::check_owned_entry(path, true, kRecoveryParent, kRecoveryPath);
}

// The recorded proof, or the one captured now from the finished uninstall
// or the install that retired the package, written before anything goes.
Result<installation::Cleanup> load_proof(const std::string& data_dir, const std::string& package,
                                         const std::string& proof_path) {
  auto recorded = platform::read_private_file_in(proof_path, kCleanupProofBound);
  if (!recorded) return std::unexpected(recorded.error());
  // A recorded proof wins over the journals and the package itself, which may already be half
  // deleted. It is only parsed here; the caller checks its content and its owner.
  if (*recorded) {
    auto proof = model::parse_record<installation::Cleanup>(**recorded, "Invalid recorded code cleanup proof");
    if (!proof) return std::unexpected(proof.error());
    return proof;
  }
  auto journal_text =
      platform::read_private_file_in(installation::file_in(data_dir, installation::kUninstallJournalFile),
                                     installation::kUninstallJournalBound);
  if (!journal_text) return std::unexpected(journal_text.error());
  std::optional<installation::UninstallJournal> journal;
  if (*journal_text) {
    auto decoded = installation::parse_uninstall_proof(**journal_text);
    if (!decoded) return std::unexpected(decoded.error());
    // The uninstall journal may belong to another package. It is then ignored, and the proof has
    // to come from the installation that retired this one.
    if (normalize_package_path(decoded->cleanup.owner.package) == normalize_package_path(package)) {
      journal = std::move(*decoded);
    }
  }
  installation::Cleanup proof;
  if (journal) {
    if (auto ok = installation::validate_uninstall_journal(*journal); !ok) return std::unexpected(ok.error());
    // Before that phase the uninstall may still be under way, so its file list is not yet used for
    // deletion.
    if (journal->phase != "complete") return fail("Finish uninstall before removing its code");
    proof = journal->cleanup;
  } else {
    auto retired = installation::check_installation_pending(data_dir, package);
    if (!retired) return std::unexpected(retired.error());
    // The inspection needs the package complete on disk, which holds only before the first
    // deletion; later runs depend on the saved proof.
    auto inspection = installation::inspect(retired->package, retired->development);
    if (!inspection) return std::unexpected(inspection.error());
    auto loaded = installation::load_package_proof(*retired, *inspection);
    if (!loaded) return std::unexpected(loaded.error());
    proof = std::move(*loaded);
  }
  std::string text;
  try {
    text = json::pretty_text(json::to_text(proof));
  } catch (...) {
    return fail("Cannot encode code cleanup proof");
  }
  // The same bound limits the read at the top, so a proof that was written is never too large to
  // be read back.
  if (text.size() > kCleanupProofBound) return fail("Code cleanup proof exceeds its bound");
  if (auto ok = platform::write_private_file(proof_path, text, std::nullopt); !ok) return std::unexpected(ok.error());
  return proof;
}

// The proof's owner is a retired owner of this very dataset.
bool names_retired_owner(const model::Binding& owner, const model::Binding& retained, const std::string& data_dir,
                         const std::string& package) {
  // Dataset, user and trust mode must agree with the retained binding, and the proof must name the
  // requested package. The last condition keeps current code from being deleted: either the
  // retained owner is uninstalled, or it uses a different package.
  return model::same_path(owner.data_dir, data_dir) && owner.user_sid == retained.user_sid &&
         normalize_package_path(owner.package) == normalize_package_path(package) &&
         owner.development == retained.development &&
         (retained.phase == "uninstalled" || !model::same_path(retained.package, owner.package));
}

// Compares the whole relative name, so a file of the same name in a subfolder counts as an
// ordinary file.
bool is_executable(std::string_view name) {
  return name == installation::kServiceExecutable || name == installation::kCliExecutable ||
         name == installation::kClientExecutable;
}

// Every folder above a listed file, below the root: deepest first, then in
// ascending path order.
std::vector<std::string> code_directories(const installation::CleanupFiles& files) {
  std::set<std::string> folders;
  for (const auto& [name, entry] : files) {
    // Each slash ends one parent folder: "lib/plugins/a.so" adds "lib" and "lib/plugins". The set
    // drops the repeats from files that share a folder.
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      folders.insert(name.substr(0, slash));
    }
  }
  std::vector<std::string> ordered(folders.begin(), folders.end());
  // More slashes means deeper, and a folder must go before its parent or the parent is not empty.
  // The set is already in ascending order and the stable sort keeps that within a depth: "a",
  // "a/x", "b/y" becomes "a/x", "b/y", "a".
  std::stable_sort(ordered.begin(), ordered.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  return ordered;
}

// The expected hash and size go along with the path, so the removal is tied to the recorded
// content and not just to the name.
Result<void> remove_listed(const std::string& root, const std::string& name, const model::Entry& entry) {
  return installation::remove_code_file(joined(root, name), {entry.sha256, entry.bytes});
}

Result<void> remove_empty_directory(const std::string& path, std::string_view busy) {
  if (auto ok = check_directory(path); !ok) return ok;
  std::error_code error;
  // Removes an empty directory only; one with contents sets the error code and stays. An absent
  // path returns false without an error and is reported as a failure too, so callers test for
  // existence first where absence is expected.
  if (!fs::remove(path, error) || error) return fail(std::string(busy));
  return {};
}

// Steps after the proof holds: the owner's task, then the files, the
// executables last, then the folders.
Result<json::Value> remove_package(const installation::Cleanup& proof, const std::string& proof_path,
                                   const platform::ExecutorLock& instance_lock) {
  const model::Binding& owner = proof.owner;
  auto spec = installation::bound_task_spec(owner);
  if (!spec) return std::unexpected(spec.error());
  auto manager = installation::systemctl_user_manager();
  // The task goes before the files, so no unit is left that points at deleted code. This also
  // happens when the package folder is already gone.
  if (auto ok = installation::disable_bound_task(*spec, *manager); !ok) return std::unexpected(ok.error());
  if (auto ok = installation::remove_bound_task(*spec, *manager, instance_lock); !ok) {
    return std::unexpected(ok.error());
  }
  // Reached when an earlier run finished the deletion or the folder vanished some other way. The
  // task has still been dealt with above, and the call reports success.
  if (!platform::private_entry_exists(owner.package)) {
    return json::Value(json::Object{{"already_absent", json::Value(true)},
                                    {"data_preserved", json::Value(true)},
                                    {"package_removed", json::Value(true)}});
  }
  if (auto ok = check_directory(owner.package); !ok) return std::unexpected(ok.error());
  auto inventory = installation::enumerate_package_inventory(owner.package);
  if (!inventory) return std::unexpected(inventory.error());
  // Runs before the first deletion, so an inventory that this check refuses leaves the whole
  // package in place.
  if (auto ok = installation::check_unknown_files(proof, *inventory); !ok) return std::unexpected(ok.error());
  // The executables present are fenced first, each verified against the
  // proof and held against being started, and deleted through their fences
  // after the other files; the instance lock already proves that no
  // executor of the dataset runs.
  std::vector<installation::LegacyExecutableFence> fences;
  for (const std::string_view name :
       {installation::kServiceExecutable, installation::kCliExecutable, installation::kClientExecutable}) {
    const auto entry = proof.files.find(std::string(name));
    // An executable that the proof does not list, or that an earlier run already deleted, needs no
    // fence.
    if (entry == proof.files.end() || !inventory->contains(entry->first)) continue;
    auto fence = installation::fence_legacy_executable(joined(owner.package, entry->first), entry->second.sha256,
                                                       installation::FenceMode::deletion);
    if (!fence) return std::unexpected(fence.error());
    fences.push_back(std::move(*fence));
  }
  for (const auto& [name, entry] : proof.files) {
    // Passed over here because these files are deleted through the fences taken above. One that
    // was already gone has no fence and is simply not visited again.
    if (is_executable(name)) continue;
    if (auto ok = remove_listed(owner.package, name, entry); !ok) return std::unexpected(ok.error());
  }
  for (installation::LegacyExecutableFence& fence : fences) {
    // Moving the fence hands it over to the deletion, so the vector's entry must not be used
    // afterwards.
    if (auto ok = installation::delete_legacy_executable(std::move(fence)); !ok) return std::unexpected(ok.error());
  }
  for (const std::string& folder : code_directories(proof.files)) {
    const std::string path = joined(owner.package, folder);
    // A repeated run may find some folders already removed.
    if (!platform::private_entry_exists(path)) continue;
    if (auto ok = remove_empty_directory(path, "Code directory is not empty; retained unknown contents"); !ok) {
      return std::unexpected(ok.error());
    }
  }
  // The root goes last, once its listed subfolders are gone. Unlisted contents make this fail, and
  // the cleanup can be repeated with the saved proof.
  if (auto ok = remove_empty_directory(owner.package, "Code root is not empty or is busy; cleanup remains pending");
      !ok) {
    return std::unexpected(ok.error());
  }
  return json::Value(json::Object{{"cleanup_proof", json::Value(proof_path)},
                                  {"data_preserved", json::Value(true)},
                                  {"package_removed", json::Value(true)}});
}

}  // namespace

// Rebuilds the path from its non-empty parts: "/opt//vurn/" gives "/opt/vurn" and "//" gives "/".
// It works on text alone, so links, "." and ".." are not resolved, and a relative "opt/vurn" also
// comes out as "/opt/vurn". Empty input stays empty.
std::string normalize_package_path(std::string_view path) {
  std::string normal;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      normal += '/';
      normal += path.substr(start, end - start);
    }
    start = end + 1;
  }
  return normal.empty() ? std::string(path.starts_with('/') ? "/" : "") : normal;
}

// The hash turns a path of any length into a fixed-length file name without slashes. Normalizing
// first lets "/opt/vurn" and "/opt/vurn/" find the same proof.
std::string cleanup_proof_path(std::string_view data_dir, std::string_view package) {
  return installation::file_in(
      data_dir, "control/code-cleanup-" + domain::operation::sha256_hex(normalize_package_path(package)) + ".json");
}

// The order matters: an unfinished publication or missing ownership is refused first, then the
// locks are taken, then the proof is loaded or written, and deletion starts only after the last
// identity check. The proof file may therefore remain after a later refusal, and the next run
// reuses it.
Result<json::Value> cleanup_package(std::string_view data_dir_text, std::string_view package_text) {
  if (auto ok = platform::validate_private_path(package_text); !ok) return std::unexpected(ok.error());
  auto data_dir = platform::canonical_path(data_dir_text, "Selected dataset unavailable");
  if (!data_dir) return std::unexpected(data_dir.error());
  auto intent = installation::read_publication_intent(*data_dir);
  if (!intent) return std::unexpected(intent.error());
  // No recorded intent passes. One in any other phase stops the cleanup, because the transition
  // may still refer to the old package.
  if (*intent && (*intent)->phase != "ready") return fail("Finish publication before removing referenced code");
  auto retained = installation::read_binding(*data_dir);
  if (!retained) return std::unexpected(retained.error());
  if (!*retained) return fail("Selected retained ownership missing");
  const model::Binding binding = **retained;
  // Held to the end; a development owner needs none.
  auto guard = installation::installation_contract(binding.development);
  if (!guard) return std::unexpected(guard.error());
  // The install lock is taken before the instance lock, and both remain held through the deletion.
  // The second is also passed on, as removing the bound task requires it.
  auto install_lock = platform::open_executor_lock(*data_dir, platform::kInstallLockName);
  if (!install_lock) return std::unexpected(install_lock.error());
  auto instance_lock = platform::open_executor_lock(*data_dir, platform::kInstanceLockName);
  if (!instance_lock) {
    return platform::lock_refused(instance_lock.error(), "Stop the selected executor before code cleanup");
  }
  auto ready = storage::check_storage_ready(*data_dir);
  if (!ready) return std::unexpected(ready.error());
  // Held to the end: no executor may take the legacy folder meanwhile.
  auto legacy = storage::recovery::check_legacy_source(*data_dir, *ready);
  if (!legacy) return std::unexpected(legacy.error());

  std::string package(package_text);
  // Only an existing folder can be resolved. Once it is gone the given text is used as it stands,
  // which lets a repeated call still reach the "already_absent" answer.
  if (platform::private_entry_exists(package)) {
    auto canonical = platform::canonical_path(package, "Code cleanup directory unavailable");
    if (!canonical) return std::unexpected(canonical.error());
    package = std::move(*canonical);
  }
  // Named from the caller's text and not from the resolved path, since resolving is impossible
  // after the folder is deleted. Repeating the call with the same argument thus finds the same
  // proof.
  const std::string proof_path = cleanup_proof_path(*data_dir, package_text);
  auto proof = load_proof(*data_dir, package, proof_path);
  if (!proof) return std::unexpected(proof.error());
  if (auto ok = installation::check_cleanup_proof(*proof); !ok) return std::unexpected(ok.error());
  const model::Binding& owner = proof->owner;
  if (!names_retired_owner(owner, binding, *data_dir, package)) {
    return fail("Cleanup target differs from retired ownership or is still current");
  }
  // While the proof's package still exists, the argument has to lead to that very path. When it is
  // gone there is nothing left to compare, and the earlier owner check is enough.
  if (platform::private_entry_exists(owner.package) && !model::same_path(package, owner.package)) {
    return fail("Supply the exact existing package path for cleanup");
  }
  auto running = platform::current_executable_path();
  if (!running) return fail("Running CLI path unavailable");
  auto running_canonical = platform::canonical_path(*running, "Running CLI path unavailable");
  if (!running_canonical) return std::unexpected(running_canonical.error());
  // A program inside the package would be deleting its own executable, so the command has to run
  // from elsewhere.
  if (model::path_within(*running_canonical, owner.package)) {
    return fail("Run cleanup from a separate verified CLI outside the selected package");
  }
  auto receipt = storage::check_storage_ready(*data_dir);
  if (!receipt) return std::unexpected(receipt.error());
  // The database must still be the one the retained binding names, or the proof and the binding
  // would speak for other data.
  if (receipt->database_id != binding.database_id) return fail("Current retained data identity changed");
  if (auto ok = installation::check_legacy_provenance(*data_dir, *receipt, owner); !ok) {
    return std::unexpected(ok.error());
  }
  return remove_package(*proof, proof_path, *instance_lock);
}

}  // namespace vurn::cli
