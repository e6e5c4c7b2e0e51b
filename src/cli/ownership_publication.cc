/*
 * Moves a data directory from its recorded owner to a new one in two calls. Staging gathers the
 * checked facts into one Binding and one Journal, backs up the data, and writes the journal before
 * the deployment record. Publishing takes the new owner from that journal, checks again that
 * record, backup, database and package match it, and then brings the task, launcher, launch record
 * and default in line before both records become ready. The install journal on disk links the two
 * calls. A failed step returns at once and leaves what earlier steps wrote for a later run.
 */
#include "cli/ownership_publication.h"

#include <optional>
#include <utility>

#include "domain/installation/install_journal.h"
#include "domain/installation/value_forms.h"
#include "domain/json/record.h"
#include "domain/text/utf8.h"
#include "platform/files/canonical_path.h"
#include "platform/files/executor_lock.h"
#include "platform/installation/binding_checks.h"
#include "platform/installation/bound_task.h"
#include "platform/installation/bound_task_registration.h"
#include "platform/installation/deployment_record.h"
#include "platform/installation/inspected_package.h"
#include "platform/installation/installed_default_writer.h"
#include "platform/installation/launcher_link.h"
#include "platform/installation/production_data.h"
#include "platform/installation/install_journal.h"
#include "platform/installation/ownership.h"
#include "platform/installation/package_verification.h"
#include "platform/installation/record_files.h"
#include "platform/private_files/private_file.h"
#include "platform/protection/random_uuid.h"
#include "platform/identity/user_identity.h"
#include "storage/config/config_document.h"
#include "storage/database/recovery/legacy_source.h"
#include "storage/database/recovery/offline_backup.h"
#include "storage/database/storage_ready_check.h"

namespace vurn::cli {
namespace {

namespace model = domain::installation;
namespace installation = platform::installation;
namespace json = domain::json;

constexpr std::size_t kConfigBound = 2u * 1024 * 1024;
constexpr std::size_t kBackupManifestBound = 2u * 1024 * 1024;

// The lock is held for as long as the returned value lives, so callers keep it in a local to the
// end of their work. The text in running goes to lock_refused, which shapes the failure.
Result<platform::ExecutorLock> executor_lock(std::string_view data_dir, const char* running) {
  auto lock = platform::open_executor_lock(data_dir, platform::kInstanceLockName);
  if (!lock) return platform::lock_refused(lock.error(), running);
  return lock;
}

// The logon trigger follows `settings.autostart` of config.toml; false when
// it is missing or not a boolean.
Result<bool> autostart_setting(std::string_view data_dir) {
  auto bytes = platform::read_private_file_in(installation::file_in(data_dir, "config.toml"), kConfigBound);
  if (!bytes) return std::unexpected(bytes.error());
  // A missing file arrives as an empty optional inside a successful read, which keeps it apart
  // from a read that failed.
  if (!*bytes) return fail("Prepared Windows configuration missing");
  if (!domain::text::is_valid_utf8(**bytes)) return fail("Prepared configuration is not UTF-8");
  auto table = storage::parse_config_toml(**bytes);
  if (!table) return fail("Invalid prepared configuration");
  return (*table)["settings"]["autostart"].value<bool>().value_or(false);
}

// Confirms that the journaled backup folder still holds a manifest within the size bound. Its
// contents are not parsed here.
Result<void> check_backup(const std::string& backup) {
  if (auto ok = storage::recovery::prepare_recovery_path(backup, false); !ok) return ok;
  auto manifest = platform::read_private_file_in(installation::file_in(backup, storage::recovery::kBackupManifestName),
                                                 kBackupManifestBound);
  if (!manifest) return std::unexpected(manifest.error());
  if (!*manifest) return fail("Windows cutover backup manifest missing");
  return {};
}

// What a production owner's publication needs: the guard, and the journaled
// installed default and launcher plan of exactly this owner.
Result<void> production_gate(const model::Journal& journal, const installation::InstallationGuard* guard) {
  if (guard == nullptr) return fail("User-wide installation guard required");
  if (!journal.default_entry) return fail("Production installed default journal required");
  // The entry is worked out afresh from the journaled owner and compared with the one fixed at
  // staging, so the two parts of the journal cannot name different targets.
  auto entry = model::installed_default_entry(journal.next);
  if (!entry) return std::unexpected(entry.error());
  if (journal.default_entry->next != *entry) return fail("Installed default target differs from current cutover");
  if (!journal.shortcuts) return fail("Production launcher recovery plan required");
  return model::launcher::launcher_plan(*journal.shortcuts, journal.next);
}

}  // namespace

// The three functions capture nothing and build the task spec and the user manager anew on each
// call, so the returned struct can be copied and kept freely. Callers take it as a parameter,
// which lets another set of operations stand in for systemctl.
BoundTaskOperations bound_task_operations() {
  using installation::bound_task_spec;
  return BoundTaskOperations{
      [](const model::Binding& owner, bool autostart) -> Result<void> {
        // The unit's service trusts what this install trusted.
        auto plain = bound_task_spec(owner);
        if (!plain) return std::unexpected(plain.error());
        auto spec = installation::with_process_trust(std::move(*plain));
        if (!spec) return std::unexpected(spec.error());
        return installation::register_bound_task(*spec, autostart, *installation::systemctl_user_manager());
      },
      [](const model::Binding& owner) -> Result<void> {
        auto spec = bound_task_spec(owner);
        if (!spec) return std::unexpected(spec.error());
        return installation::disable_bound_task(*spec, *installation::systemctl_user_manager());
      },
      [](const model::Binding& owner) -> Result<json::Value> {
        auto spec = bound_task_spec(owner);
        if (!spec) return std::unexpected(spec.error());
        return installation::bound_task_status(*spec, *installation::systemctl_user_manager(), owner.data_dir);
      },
  };
}

// Resolves the dataset path first, then takes the executor lock on that path and makes the
// remaining checks under it. Up to the backup, a refusal leaves the journal, the deployment record
// and the old task as they were. The result is the new owner in phase "changing", which
// publish_ownership later reads back from the journal.
Result<model::Binding> stage_ownership(std::string_view data_dir, std::string_view package_dir, bool development,
                                       bool workers, bool rollback, const installation::InstallationGuard* guard,
                                       const BoundTaskOperations& tasks) {
  auto package_path = platform::canonical_path(package_dir, "Package unavailable");
  if (!package_path) return std::unexpected(package_path.error());
  auto package = installation::inspect(*package_path, development);
  if (!package) return std::unexpected(package.error());
  std::string dataset;
  if (!development) {
    if (!package->signer_sha256) return fail("Production signer missing");
    // The package's signer goes into this check, and the path it returns, not the caller's
    // spelling, is used from here on.
    auto confirmed = installation::check_production_data(data_dir, *package->signer_sha256);
    if (!confirmed) return std::unexpected(confirmed.error());
    dataset = std::move(*confirmed);
  } else {
    auto recorded = installation::read_owned_binding(data_dir);
    if (!recorded) return std::unexpected(recorded.error());
    // A settled record already carries the dataset path, so that spelling is kept. With no record,
    // or one in another phase, the given directory is resolved instead; an unsettled record is
    // then refused further down.
    if (*recorded && ((*recorded)->phase == "ready" || (*recorded)->phase == "uninstalled")) {
      dataset = (*recorded)->data_dir;
    } else {
      auto canonical = platform::canonical_path(data_dir, "Selected data directory unavailable");
      if (!canonical) return std::unexpected(canonical.error());
      dataset = std::move(*canonical);
    }
  }

  auto lock = executor_lock(dataset, "Stop the executor before staging installed ownership");
  if (!lock) return std::unexpected(lock.error());
  auto receipt = storage::check_storage_ready(dataset);
  if (!receipt) return std::unexpected(receipt.error());
  // The result stays in scope until the function returns, and it also supplies the legacy
  // executable's path for the launcher plan below.
  auto fence = storage::recovery::check_legacy_source(dataset, *receipt);
  if (!fence) return std::unexpected(fence.error());
  // The requested mode must equal the mode in the package's manifest, and production also needs a
  // verified release payload. A development package therefore cannot be staged as production, nor
  // a production package as development.
  if (development != package->manifest.development || (!development && !package->release_payload_verified)) {
    return fail("Package cannot claim requested installed trust mode");
  }
  if (development && workers) return fail("Development owner staging requires disabled workers");
  // Read again now that the lock is held: the development branch above read the record before the
  // lock, and the production branch did not read it here at all.
  auto current = installation::read_owned_binding(dataset);
  if (!current) return std::unexpected(current.error());
  if (*current) {
    if ((*current)->phase != "ready" && (*current)->phase != "uninstalled") {
      return fail("Windows ownership recovery required before another stage");
    }
    // Also applies to an "uninstalled" owner, so removing an installation does not open the way to
    // another signer. Two absent signers compare equal.
    if ((*current)->signer_sha256 != package->signer_sha256) {
      return fail("Windows package signer changed; explicit signer transition required");
    }
  }
  // Recorded only by the package identity step, which a Linux package has
  // no use for: nothing here registers one.
  (void)rollback;

  auto id = platform::random_uuid_v4();
  if (!id) return fail("Cannot create installation identity");
  // The new owner is filled from values checked above: dataset path, database id from the storage
  // receipt, hashes and version from the inspected package. Publication compares the database and
  // the package with these fields again, so a field left out here would surface there.
  model::Binding next;
  next.schema = 1;
  next.installation_id = *id;
  next.phase = "changing";
  next.user_sid = platform::current_user_sid();
  next.data_dir = dataset;
  next.package = *package_path;
  next.database_id = receipt->database_id;
  next.build_id = package->manifest.build_id;
  next.version = package->manifest.version;
  next.manifest_sha256 = package->manifest_sha256;
  next.catalog_sha256 = package->catalog_sha256;
  next.signer_sha256 = package->signer_sha256;
  next.development = development;
  next.supervised = true;
  next.workers = workers;

  std::optional<model::DefaultTransition> default_entry;
  std::optional<model::launcher::Plan> shortcuts;
  if (!development) {
    // A Linux package carries no package identity, start-up value,
    // uninstall entry or legacy helper: the launcher entries and the
    // installed default are the production owner's outside changes.
    std::optional<std::string> legacy_executable;
    if (*fence) legacy_executable = (*fence)->executable.path;
    auto plan = installation::launcher::stage(next, *current, legacy_executable);
    if (!plan) return std::unexpected(plan.error());
    shortcuts = std::move(*plan);
    // The guard's folder is dereferenced in the next call, so a null guard has to end the
    // production path here.
    if (guard == nullptr) return fail("User-wide installation guard required");
    auto transition = installation::stage_installed_default(guard->folder, *current, next);
    if (!transition) return std::unexpected(transition.error());
    default_entry = std::move(*transition);
  }

  // Made before the journal because the journal stores the backup's path, and publication refuses
  // to go on when no manifest is found there.
  auto backup = storage::recovery::offline_backup(dataset);
  if (!backup) return std::unexpected(backup.error());
  const model::Journal journal{1, "staged", *current, next, backup->string(), default_entry, shortcuts};
  // The journal must be on disk before the deployment record changes. If the run stops between the
  // two writes, publication still finds the previous owner in the record and a journal in phase
  // "staged", a pair it accepts.
  if (auto ok = installation::save_install_journal(dataset, journal); !ok) return std::unexpected(ok.error());
  if (auto ok = installation::publish_deployment(dataset, next); !ok) return std::unexpected(ok.error());
  if (*current) {
    // The old task is disabled last. Publication disables the journaled previous owner's task
    // again, so stopping before this line does not leave it enabled for good.
    if (auto ok = tasks.disable_task(**current); !ok) return std::unexpected(ok.error());
  }
  return next;
}

// Checks come first and changes after: nothing is written until the record, backup, database,
// package and, for production, the guard and plans have been compared with the journal. The steps
// that follow test what is already there or can be repeated, which is what lets a second call
// finish the first.
Result<model::Binding> publish_ownership(std::string_view data_dir, bool retry,
                                         const installation::InstallationGuard* guard,
                                         const BoundTaskOperations& tasks) {
  auto lock = executor_lock(data_dir, "Executor is still running; installation remains stopped");
  if (!lock) return std::unexpected(lock.error());
  auto journal = installation::read_install_journal(data_dir);
  if (!journal) return std::unexpected(journal.error());
  const model::Binding& next = journal->next;

  auto record = installation::read_owned_binding(data_dir);
  if (!record) return std::unexpected(record.error());
  const bool in_place = *record && model::same_owner(**record, next);
  if (!in_place) {
    // The old record is accepted only while the journal is still "staged"; in a later phase the
    // new owner must already be in place. Both sides are optionals, so a first installation passes
    // with no record and no previous owner.
    const bool previous_in_place = journal->phase == "staged" && *record == journal->previous;
    if (!previous_in_place) return fail("Windows owner fields differ from the immutable journal");
  }
  if (auto ok = check_backup(journal->backup); !ok) return std::unexpected(ok.error());
  auto receipt = storage::check_storage_ready(data_dir);
  if (!receipt) return std::unexpected(receipt.error());
  // Guards against a data directory whose database was replaced after staging: the journal
  // describes the transition of one particular database.
  if (receipt->database_id != next.database_id) return fail("Prepared database differs from installation journal");
  auto package = installation::verify_package_manifest(next.package, next.development);
  if (!package) return std::unexpected(package.error());
  // The package may have changed on disk since staging, so its manifest is verified anew and
  // compared with the journaled owner before the service is pointed at it.
  if (auto ok = installation::check_installed_package_unchanged(next, *package); !ok) {
    return std::unexpected(ok.error());
  }
  if (next.development) {
    if (retry) return fail("Explicit identity retry applies only to a production transition");
  } else {
    // Production only: this build and the package must report the same installation contract
    // before any task or record is touched.
    if (installation::build_installation_contract() != package->manifest.installation_contract) {
      return fail("This Windows build cannot publish production installed ownership yet");
    }
    if (auto ok = production_gate(*journal, guard); !ok) return std::unexpected(ok.error());
  }

  model::Binding changing = next;
  changing.phase = "changing";
  // Skipped when the record already names the new owner. A repeated run therefore does not take a
  // "ready" record back to "changing".
  if (!in_place) {
    if (auto ok = installation::publish_deployment(data_dir, changing); !ok) return std::unexpected(ok.error());
  }
  if (journal->previous) {
    if (auto ok = tasks.disable_task(*journal->previous); !ok) return std::unexpected(ok.error());
  }

  model::Binding ready = next;
  ready.phase = "ready";
  auto autostart = autostart_setting(data_dir);
  if (!autostart) return std::unexpected(autostart.error());
  // Registered and verified, its login start as the setting says. It is
  // not disabled here: a unit's only enabled state is its login start, and
  // the service it starts refuses to run until the record is "ready".
  if (auto ok = tasks.register_task(ready, *autostart); !ok) return std::unexpected(ok.error());
  // The phase only moves forward: a journal already at "tasks-prepared" or "ready" is not
  // rewritten. The save comes after registration, so the phase is not reached before the task
  // exists.
  if (journal->phase != "tasks-prepared" && journal->phase != "ready") {
    model::Journal prepared = *journal;
    prepared.phase = "tasks-prepared";
    if (auto ok = installation::save_install_journal(data_dir, prepared); !ok) return std::unexpected(ok.error());
  }

  if (!next.development) {
    if (auto ok = installation::launcher::publish(*journal->shortcuts, next); !ok) return std::unexpected(ok.error());
  }

  auto launch = installation::encode_launch_spec(installation::binding_launch_spec(ready));
  if (!launch) return fail("Cannot encode bound launch metadata");
  auto current_launch = installation::read_launch_spec(data_dir);
  const std::string launch_text = *launch;
  // Compared in the encoded text form, so an equal record is left alone. A record that is absent
  // or cannot be read counts as different and is replaced.
  if (!current_launch || !*current_launch || model::launch_spec_text(**current_launch) != launch_text) {
    if (auto ok = installation::replace_launch_spec(data_dir, launch_text); !ok) return std::unexpected(ok.error());
  }
  if (!next.development) {
    // The guard and the journaled default are dereferenced without a test because production_gate
    // has refused a null guard or a missing entry, and it did the same for the launcher plan used
    // above.
    if (auto ok = installation::write_installed_default(guard->folder, *journal->default_entry, ready); !ok) {
      return std::unexpected(ok.error());
    }
  }
  // The record turns "ready" only after the task, launcher, launch record and default are in
  // place, as this is the state the started service waits for. An identical record is not written
  // again.
  if (!(*record && **record == ready)) {
    if (auto ok = installation::publish_deployment(data_dir, ready); !ok) return std::unexpected(ok.error());
  }
  if (journal->phase != "ready") {
    model::Journal finished = *journal;
    finished.phase = "ready";
    // The journal's copy of the owner gets the ready phase too, so journal and deployment record
    // end up equal.
    finished.next = ready;
    if (auto ok = installation::save_install_journal(data_dir, finished); !ok) return std::unexpected(ok.error());
  }
  return ready;
}

// Only reads, and takes no lock, so it can run beside a working executor. A failed status query
// fails the whole report instead of leaving out the task member.
Result<json::Value> native_acceptance_report(std::string_view data_dir, const BoundTaskOperations& tasks) {
  auto binding = installation::read_owned_binding(data_dir);
  if (!binding) return std::unexpected(binding.error());
  if (!*binding) return json::Value(json::Object{{"bound", json::Value(false)}, {"installed", json::Value(false)}});
  auto task = tasks.status(**binding);
  if (!task) return std::unexpected(task.error());
  // "unverified" is a fixed value: no acceptance test is run here.
  return json::Value(json::Object{{"binding", json::to_value(**binding)},
                                  {"bound", json::Value(true)},
                                  {"native_acceptance", json::Value("unverified")},
                                  {"task", std::move(*task)}});
}

}  // namespace vurn::cli
