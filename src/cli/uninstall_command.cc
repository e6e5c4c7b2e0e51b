/*
 * Removes an installed owner while keeping its data, in steps recorded so that an interrupted
 * removal can go on later. stage_uninstall proves the package and writes the first journal,
 * reconcile_uninstall reads an existing one, and both take the installation guard and then the
 * install lock before they meet in uninstall. That function picks main_pass, or completed_pass
 * when the journal already says "complete". The Run object is moved along the way and carries the
 * journal, locks and guard, so they last as long as the pass. Two phases advance side by side, the
 * journal's and that of the published ownership record, and their order is what makes resuming
 * possible.
 */
#include "cli/uninstall_command.h"

#include <optional>
#include <utility>

#include "cli/lifecycle.h"
#include "cli/ownership_publication.h"
#include "domain/installation/record_text.h"
#include "domain/installation/value_forms.h"
#include "domain/json/record.h"
#include "platform/files/canonical_path.h"
#include "domain/installation/install_journal.h"
#include "platform/installation/binding_checks.h"
#include "platform/installation/bound_task_registration.h"
#include "platform/installation/deployment_record.h"
#include "platform/installation/inspected_package.h"
#include "platform/installation/installed_default_writer.h"
#include "platform/installation/launcher_link.h"
#include "platform/installation/ownership.h"
#include "platform/installation/placement.h"
#include "platform/installation/record_files.h"
#include "platform/private_files/private_entry.h"
#include "platform/private_files/private_file.h"
#include "storage/database/installation_receipt.h"
#include "storage/database/recovery/legacy_source.h"
#include "storage/database/recovery/offline_backup.h"
#include "storage/database/recovery_path.h"
#include "storage/database/storage_ready_check.h"

namespace vurn::cli {
namespace {

namespace model = domain::installation;
namespace installation = platform::installation;
namespace json = domain::json;
using installation::UninstallJournal;

// 2 x 1024 x 1024, passed as the bound when the backup manifest is read.
constexpr std::size_t kBackupManifestBound = 2097152;
constexpr const char* kDatasetUnavailable = "Selected dataset unavailable";

// The holds of one run, released in reverse order of taking when it ends.
struct Holds {
  // The release order comes from the declaration order, since members are destroyed from the last
  // to the first. install_lock is taken first and so must stay the first member.
  std::optional<platform::ExecutorLock> install_lock;
  std::optional<platform::ExecutorLock> instance_lock;
  std::optional<storage::recovery::LegacySourceHold> legacy_hold;
};

// The state of one removal, with a single owner at a time: the entry point fills it and moves it
// into the pass, and its destruction lets go of whatever was taken.
struct Run {
  std::string data_dir;
  UninstallJournal journal;
  bool retry = false;
  Holds holds;
  // The user-wide installation guard; none for a development owner.
  std::optional<installation::InstallationGuard> guard;
};

// Writes the journal as it stands in memory. A changed field counts for a later run only after
// this has succeeded.
Result<void> save(Run& run) { return installation::write_uninstall_journal(run.data_dir, run.journal); }

// The phase changes in memory before it is written. Callers end the run when the write fails, so
// the unsaved phase is not acted on.
Result<void> set_phase(Run& run, const char* phase) {
  run.journal.phase = phase;
  return save(run);
}

// The owner is the one recorded in the journal's package proof, not the record now published. The
// reference is valid only while run stays where it is.
const model::Binding& owner_of(const Run& run) { return run.journal.cleanup.owner; }

// Changes the phase on a copy. The journal's own owner has to remain "ready", because
// require_recovered refuses a journal whose owner is in another phase.
model::Binding owner_in_phase(const Run& run, const char* phase) {
  model::Binding record = owner_of(run);
  record.phase = phase;
  return record;
}

Result<void> take_install_lock(Run& run) {
  auto lock = platform::open_executor_lock(run.data_dir, platform::kInstallLockName);
  if (!lock) return std::unexpected(lock.error());
  run.holds.install_lock.emplace(std::move(*lock));
  return {};
}

// Failing to get this lock is reported with the caller's text instead of the lock error. The
// passes dereference instance_lock when they remove the task, so they go on only after this
// succeeded.
Result<void> take_instance_lock(Run& run, const char* refusal) {
  auto lock = platform::open_executor_lock(run.data_dir, platform::kInstanceLockName);
  if (!lock) return fail(refusal);
  run.holds.instance_lock.emplace(std::move(*lock));
  return {};
}

// The storage checks around the legacy source hold, which stays taken; the
// second receipt must still be the owner's database.
Result<domain::model::Receipt> check_retained_storage(Run& run, const char* changed) {
  auto receipt = storage::check_storage_ready(run.data_dir);
  if (!receipt) return std::unexpected(receipt.error());
  auto hold = storage::recovery::check_legacy_source(run.data_dir, *receipt);
  if (!hold) return std::unexpected(hold.error());
  run.holds.legacy_hold = std::move(*hold);
  // Read once more now that the legacy source is held, so the identity compared below was read
  // under the hold and not before it.
  auto again = storage::check_storage_ready(run.data_dir);
  if (!again) return std::unexpected(again.error());
  if (again->database_id != owner_of(run).database_id) return fail(changed);
  if (auto ok = installation::check_legacy_provenance(run.data_dir, *again, owner_of(run)); !ok) {
    return std::unexpected(ok.error());
  }
  return again;
}

// The recorded backup is a private folder whose manifest proves a copy of
// the database.
Result<void> verify_backup(const std::string& backup) {
  if (auto ok = storage::recovery::prepare_recovery_path(backup, false); !ok) return ok;
  auto text = platform::read_private_file_in(backup + "/" + storage::recovery::kBackupManifestName,
                                             kBackupManifestBound);
  if (!text) return std::unexpected(text.error());
  // The outer result is a failed read, the inner one an absent file; both refuse the backup.
  if (!*text) return fail("Uninstall backup manifest missing");
  auto manifest = json::parse(**text);
  if (!manifest || !manifest->is_object()) return fail("Uninstall backup manifest is incomplete");
  const json::Value* schema = manifest->find("schema");
  const json::Value* files = manifest->find("files");
  const json::Value* database = files == nullptr ? nullptr : files->find("vurn.sqlite");
  const bool proven = schema != nullptr && schema->kind() == json::Value::Kind::kUnsigned &&
                      schema->as_unsigned() == 1 && files->is_object() && database != nullptr &&
                      database->is_string() && database->as_string().size() == 64;
  if (!proven) return fail("Uninstall backup database proof is incomplete");
  // The database file itself is checked last, once the manifest has been accepted.
  return storage::check_recovery_path(backup + "/vurn.sqlite", false);
}

// Compares paths with same_path, not as plain text. Whether both have a gui_app is settled first:
// if only one has it the comparison ends as false, so b's value is read only when it exists.
bool same_launch(const model::LaunchSpec& a, const model::LaunchSpec& b) {
  return model::same_path(a.data_dir, b.data_dir) && model::same_path(a.resources, b.resources) &&
         model::same_path(a.service_binary, b.service_binary) && a.gui_app.has_value() == b.gui_app.has_value() &&
         (!a.gui_app || model::same_path(*a.gui_app, *b.gui_app)) && a.installed == b.installed;
}

// Deletes "control/launch.json" only while it is the owner's own.
Result<void> remove_launch_metadata(const Run& run) {
  const std::string path = installation::file_in(run.data_dir, installation::kLaunchSpecFile);
  auto text = platform::read_private_file_in(path, installation::kLaunchSpecBound);
  if (!text) return std::unexpected(text.error());
  // A file that is already gone counts as removed, which lets a resumed run pass this step again.
  if (!*text) return {};
  auto spec = model::parse_record<model::LaunchSpec>(**text, "Invalid retained launch metadata");
  if (!spec) return std::unexpected(spec.error());
  // The expected content is derived from the journal's owner. A file that differs from it, or
  // cannot be parsed, stops the uninstall and stays in place.
  if (!same_launch(*spec, installation::binding_launch_spec(owner_of(run)))) {
    return fail("Launch metadata changed; no unrelated launch file was removed");
  }
  // Hands over the text that was just compared along with the path, so the removal is given the
  // exact content that was judged.
  return platform::remove_private_file(path, **text);
}

// Removing a package identity is a step a Linux owner never needs: none is
// registered, and a journal that carries one cannot be carried forward.
Result<void> identity_step(const Run& run) {
  // stage_uninstall leaves this field empty, so it can be set only in a journal read back from the
  // data directory.
  if (run.journal.identity) return fail(installation::kProductionUnavailableText);
  return {};
}

// A production owner's outside changes, under the guard: the installed
// default while it is still this owner's, and the launcher entries the
// install journal planned. Each finds an entry already gone as removed.
Result<void> remove_profile_entries(const Run& run, const char* unguarded) {
  // A development owner has no user-wide guard and no outside entries to remove here, so it
  // succeeds at once. For a production owner the guard is required, and its absence is reported in
  // the caller's words.
  if (owner_of(run).development) return {};
  if (!run.guard) return fail(unguarded);
  if (auto ok = installation::remove_installed_default(run.guard->folder, owner_of(run)); !ok) return ok;
  auto plan = installation::launcher::check_launcher_journal(run.data_dir, owner_of(run));
  if (!plan) return std::unexpected(plan.error());
  // Without the plan nothing tells which launcher entries belong to this owner, so its absence is
  // a failure and not an empty step.
  if (!*plan) return fail("Installed launcher removal proof missing");
  return installation::launcher::remove(**plan, owner_of(run));
}

// The full removal, run from the top on a resumed uninstall too. The published record goes from
// "ready" through "removing" to "uninstalled", while the journal goes from "staged" through
// "stopped" to "complete". Nothing is removed until the instance lock is held and the backup
// verified.
boost::asio::awaitable<Result<json::Value>> main_pass(Run run, const model::Binding record,
                                                      const UninstallEnvironment& env) {
  const model::Binding& owner = owner_of(run);
  if (auto ok = env.disable_task(owner); !ok) co_return std::unexpected(ok.error());
  // "removing" is published below only after the service was stopped and the instance lock taken.
  // A record past "ready" therefore means an earlier pass got that far, and the stop is not asked
  // for again.
  if (record.phase == "ready") {
    if (auto ok = co_await env.stop_service(run.data_dir); !ok) co_return std::unexpected(ok.error());
  }
  // Holding this lock is the confirmation of the stop, whether this pass asked for it or an
  // earlier one did.
  if (auto ok = take_instance_lock(run, "Executor stop is unconfirmed; uninstall remains pending"); !ok) {
    co_return std::unexpected(ok.error());
  }
  if (auto ok = check_retained_storage(run, "Retained database differs from uninstall owner"); !ok) {
    co_return std::unexpected(ok.error());
  }
  // The backup is made once: its path is saved straight away, and a resumed run finds it in the
  // journal and reuses that folder.
  if (!run.journal.backup) {
    auto backup = storage::recovery::offline_backup(run.data_dir);
    if (!backup) co_return std::unexpected(backup.error());
    run.journal.backup = backup->string();
    if (auto ok = save(run); !ok) co_return std::unexpected(ok.error());
  }
  // Also runs for a backup recorded by an earlier pass, since the folder may have changed in
  // between.
  if (auto ok = verify_backup(*run.journal.backup); !ok) co_return std::unexpected(ok.error());
  // From here the published record shows a removal under way, and stage_uninstall sends a repeated
  // uninstall to reconcile_uninstall.
  if (auto ok = installation::publish_deployment(run.data_dir, owner_in_phase(run, "removing")); !ok) {
    co_return std::unexpected(ok.error());
  }
  // Moves forward from "staged" only. A resumed "stopped" journal, or one set to
  // "identity-removing" by a retry, keeps its phase.
  if (run.journal.phase == "staged") {
    if (auto ok = set_phase(run, "stopped"); !ok) co_return std::unexpected(ok.error());
  }
  if (auto ok = env.remove_task(owner, *run.holds.instance_lock); !ok) co_return std::unexpected(ok.error());
  if (auto ok = identity_step(run); !ok) co_return std::unexpected(ok.error());
  if (auto ok = remove_profile_entries(run, "User-wide uninstall guard required"); !ok) {
    co_return std::unexpected(ok.error());
  }
  if (auto ok = remove_launch_metadata(run); !ok) co_return std::unexpected(ok.error());
  // Must precede the journal's "complete". If the run ends between the two, the journal still
  // leads to main_pass, which publishes "removing" again and finishes. The other way round, a
  // complete journal would meet a "removing" record, and completed_pass would refuse it.
  if (auto ok = installation::publish_deployment(run.data_dir, owner_in_phase(run, "uninstalled")); !ok) {
    co_return std::unexpected(ok.error());
  }
  if (auto ok = set_phase(run, "complete"); !ok) co_return std::unexpected(ok.error());
  co_return uninstall_result(run.journal);
}

// Repeats the removals for an uninstall already recorded as complete, in case something came back.
// It makes no backup, publishes no record and leaves the journal as it is.
Result<json::Value> completed_pass(Run& run, const model::Binding& record, const UninstallEnvironment& env) {
  // A record in another phase no longer matches the finished journal, so nothing is removed on the
  // strength of that old journal.
  if (record.phase != "uninstalled") return fail("Ownership was reactivated; completed removal was not replayed");
  if (auto ok = take_instance_lock(run, "Executor still owns retained data; uninstall is not confirmed"); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_retained_storage(run, "Retained dataset identity changed"); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = env.disable_task(owner_of(run)); !ok) return std::unexpected(ok.error());
  if (auto ok = env.remove_task(owner_of(run), *run.holds.instance_lock); !ok) return std::unexpected(ok.error());
  if (auto ok = identity_step(run); !ok) return std::unexpected(ok.error());
  if (auto ok = remove_profile_entries(run, "User-wide removal guard required"); !ok) {
    return std::unexpected(ok.error());
  }
  return uninstall_result(run.journal);
}

boost::asio::awaitable<Result<json::Value>> uninstall(Run run, const UninstallEnvironment& env) {
  // Read here with the install lock held. stage_uninstall looked at the record before it had the
  // lock, so that earlier answer is not relied on.
  auto record = installation::read_owned_binding(run.data_dir);
  if (!record) co_return std::unexpected(record.error());
  if (!*record) co_return fail("Installed ownership metadata missing; nothing was unbound");
  if (auto ok = require_recovered(run.journal, **record); !ok) co_return std::unexpected(ok.error());
  if (run.retry) {
    if (owner_of(run).development) co_return fail("Identity retry does not apply to developer uninstall");
    // Reopens a finished journal so that the retry goes through main_pass instead of
    // completed_pass: "complete" becomes "identity-removing" and returns to "complete" at the end.
    // In an earlier phase main_pass runs anyway and nothing needs changing.
    if (run.journal.phase == "complete") {
      if (auto ok = set_phase(run, "identity-removing"); !ok) co_return std::unexpected(ok.error());
    }
  }
  if (run.journal.phase == "complete") co_return completed_pass(run, **record, env);
  co_return co_await main_pass(std::move(run), **record, env);
}

}  // namespace

// Decides whether the journal may act on the published record: the journal must be valid, the
// record in a phase that uninstall itself handles, and both must describe the same owner.
Result<void> require_recovered(const UninstallJournal& journal, const model::Binding& record) {
  if (auto ok = installation::validate_uninstall_journal(journal); !ok) return ok;
  if (record.phase != "ready" && record.phase != "removing" && record.phase != "uninstalled") {
    return fail("Finish installation recovery before uninstall");
  }
  // The record may have moved on to "removing" or "uninstalled" while the journal's owner stays
  // "ready". Comparing a copy set back to "ready" keeps that progress from counting as a different
  // owner.
  model::Binding settled = record;
  settled.phase = "ready";
  if (!model::same_owner(settled, journal.cleanup.owner) || journal.cleanup.owner.phase != "ready") {
    return fail("Uninstall journal describes another owner; current installation retained");
  }
  return {};
}

// Reports from the journal, except for package_cleanup_pending, which looks at the disk now: it is
// true while the package entry still exists. A journal without a backup gives null for it.
json::Value uninstall_result(const UninstallJournal& journal) {
  const model::Binding& owner = journal.cleanup.owner;
  return json::Value(json::Object{
      {"backup", journal.backup ? json::Value(*journal.backup) : json::Value()},
      {"data_dir", json::Value(owner.data_dir)},
      {"data_preserved", json::Value(true)},
      {"native_acceptance", json::Value("unverified")},
      {"package", json::Value(owner.package)},
      {"package_cleanup_pending", json::Value(platform::private_entry_exists(owner.package))},
      {"uninstalled", json::Value(journal.phase == "complete")},
  });
}

// The result keeps a reference to client, which must therefore outlive it and every stop_service
// call made through it.
UninstallEnvironment uninstall_environment(const ClientEnvironment& client) {
  UninstallEnvironment env;
  const BoundTaskOperations tasks = bound_task_operations();
  env.disable_task = tasks.disable_task;
  env.remove_task = [](const model::Binding& owner, const platform::ExecutorLock& held) -> Result<void> {
    auto spec = installation::bound_task_spec(owner);
    if (!spec) return std::unexpected(spec.error());
    return installation::remove_bound_task(*spec, *installation::systemctl_user_manager(), held);
  };
  // A coroutine lambda reads its captures from the closure, so the environment holding it has to
  // live until the awaited stop has ended. The stop's own report is dropped and only success or
  // the error is kept.
  env.stop_service = [&client](std::string data_dir) -> boost::asio::awaitable<Result<void>> {
    auto stopped = co_await lifecycle::stop_service(std::move(data_dir), client);
    if (!stopped) co_return std::unexpected(stopped.error());
    co_return Result<void>{};
  };
  return env;
}

boost::asio::awaitable<Result<json::Value>> stage_uninstall(std::string data_dir, const UninstallEnvironment& env) {
  auto canonical = platform::canonical_path(data_dir, kDatasetUnavailable);
  if (!canonical) co_return std::unexpected(canonical.error());
  auto intent = installation::read_publication_intent(*canonical);
  if (!intent) co_return std::unexpected(intent.error());
  // A publication that has begun but not reached "ready" must be finished first; a directory
  // without an intent may go on.
  if (*intent && (*intent)->phase != "ready") co_return fail("Finish installation publication before uninstall");
  auto record = installation::read_owned_binding(*canonical);
  if (!record) co_return std::unexpected(record.error());
  if (!*record) co_return fail("No installed owner to uninstall");
  const model::Binding& owner = **record;
  // An uninstall already under way is resumed, not staged afresh, which keeps its journal and
  // backup. This happens before the guard and the install lock are taken, because
  // reconcile_uninstall takes both itself.
  if (owner.phase == "removing" || owner.phase == "uninstalled") {
    co_return co_await reconcile_uninstall(*canonical, false, env);
  }
  if (owner.phase != "ready") co_return fail("Finish installation recovery before uninstall");
  auto guard = installation::installation_contract(owner.development);
  if (!guard) co_return std::unexpected(guard.error());

  Run run{*canonical, {}, false, {}, std::move(*guard)};
  if (auto ok = take_install_lock(run); !ok) co_return std::unexpected(ok.error());
  // The package has to be inspected while it is still there: the proof built from it goes into the
  // journal, and later passes take the owner from that proof.
  auto inspection = installation::inspect(owner.package, owner.development);
  if (!inspection) co_return std::unexpected(inspection.error());
  // Compares the inspection with the owner first.
  auto proof = installation::load_package_proof(owner, *inspection);
  if (!proof) co_return std::unexpected(proof.error());
  auto receipt = storage::read_installation_receipt(run.data_dir);
  if (!receipt) co_return std::unexpected(receipt.error());
  if (!*receipt) co_return fail("Prepared data receipt required");
  if (auto ok = installation::check_legacy_provenance(run.data_dir, **receipt, owner); !ok) {
    co_return std::unexpected(ok.error());
  }
  // The refusals above all come before this first write, so they leave no staged journal behind.
  run.journal = UninstallJournal{1, "staged", std::move(*proof), std::nullopt, std::nullopt};
  // Saved before anything is disabled or stopped. If the run ends later, reconcile_uninstall can
  // continue from this file.
  if (auto ok = save(run); !ok) co_return std::unexpected(ok.error());
  co_return co_await uninstall(std::move(run), env);
}

boost::asio::awaitable<Result<json::Value>> reconcile_uninstall(std::string data_dir, bool retry_identity,
                                                                const UninstallEnvironment& env) {
  auto canonical = platform::canonical_path(data_dir, kDatasetUnavailable);
  if (!canonical) co_return std::unexpected(canonical.error());
  auto journal = installation::read_uninstall_journal(*canonical);
  if (!journal) co_return std::unexpected(journal.error());
  // Whether a guard is needed depends on the owner, which is taken from the journal here; the
  // published record is read later, in uninstall, and checked against it.
  auto guard = installation::installation_contract(journal->cleanup.owner.development);
  if (!guard) co_return std::unexpected(guard.error());
  Run run{*canonical, std::move(*journal), retry_identity, {}, std::move(*guard)};
  if (auto ok = take_install_lock(run); !ok) co_return std::unexpected(ok.error());
  co_return co_await uninstall(std::move(run), env);
}

}  // namespace vurn::cli
