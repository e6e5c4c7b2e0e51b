/*
 * Repairs and completes the stored state at start-up: work cut short by the run before is settled,
 * MiniMax keys and the calendar link move to where credentials are kept, and the sources that come
 * from the environment are written. The steps call none of each other's public functions except
 * for the settings save, so they share state only through the database and its config store, and
 * the caller sets their order. Small steps pass straight through to one store operation. Where
 * several reads and writes belong together, a job is handed to the database and works on its
 * connection.
 */
#include "app/core/startup_sweeps.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/core/builtin_sources.h"
#include "app/core/core_texts.h"
#include "domain/model/settings_speech.h"
#include "platform/log/log.h"
#include "platform/process/script_process.h"
#include "platform/utf8_scan.h"
#include "storage/config/config_store.h"
#include "storage/config/credential_variable.h"
#include "storage/config/environment.h"
#include "storage/config/settings_overrides.h"
#include "storage/stores/automation/queue.h"
#include "storage/stores/credentials/save_provider_credential.h"
#include "storage/stores/credentials/apply_provider_credentials.h"
#include "storage/stores/credentials/provider_credential_states.h"
#include "storage/stores/credentials/provider_credential_kind.h"
#include "storage/stores/credentials/stored_settings_fingerprint.h"
#include "storage/stores/jobs/startup_recovery.h"
#include "storage/stores/mail_review/finish.h"
#include "storage/stores/mail_review/reuse.h"
#include "storage/stores/mail_review/runs.h"
#include "storage/stores/messages/snapshot.h"
#include "storage/stores/meta/service_markers.h"
#include "storage/stores/meta/values.h"
#include "storage/stores/notifications/batches.h"
#include "storage/stores/settings/effective.h"
#include "storage/stores/settings/revision.h"
#include "storage/stores/settings/save.h"
#include "storage/stores/sources/reads.h"
#include "storage/stores/sources/reconcile.h"
#include "storage/stores/sources/save_source.h"
#include "runtime/blocking.h"
#include "storage/sqlite/transaction.h"

namespace vurn::app::core {

namespace {

using domain::model::Settings;

// Used for two separate questions in the calendar move: where the value in force came from, and
// what the environment document itself holds.
constexpr std::string_view kCalendarVariable = "VURN_CALENDAR_ICS_URL";

}  // namespace

boost::asio::awaitable<Result<void>> reconcile_stored_sources(const storage::Database& db,
                                                              const std::shared_ptr<storage::ConfigStore>& store) {
  co_return co_await storage::db_sources::reconcile_sources(db, store);
}

boost::asio::awaitable<Result<void>> recover_interrupted_work(const storage::Database& db) {
  co_return co_await storage::db_jobs::recover_interrupted_jobs(db);
}

boost::asio::awaitable<Result<void>> recover_automation_runs(const storage::Database& db) {
  // What the runs of the service before left running ends with them; the
  // wait for a process stuck in the kernel is bounded.
  std::move_only_function<void()> sweep = &platform::end_abandoned_script_runs;
  // Ending processes can block, so it runs through the blocking helper instead of in the
  // coroutine. It is awaited before the database sweep, so the operations are marked only once
  // this attempt to end their scripts is over.
  co_await runtime::run_blocking_void(std::move(sweep));
  co_return co_await storage::db_automation::recover_automation_runs(db);
}

boost::asio::awaitable<Result<void>> recover_mail_reviews(const storage::Database& db) {
  co_return co_await storage::db_mail_review::recover_mail_reviews(db);
}

// Works through the owed runs one at a time, and a failed read or finish ends the whole pass.
// Results finished earlier in the loop are not undone, and the runs after the failure are not
// looked at in this pass. A run that is not ready or has lost its source is skipped, so it does
// not hold up the others.
boost::asio::awaitable<Result<void>> finish_pending_review_results(const storage::Database& db) {
  namespace review = storage::db_mail_review;
  auto owed = co_await review::pending_review_results(db);
  if (!owed) co_return std::unexpected(owed.error());
  for (const std::string& run_id : *owed) {
    auto ready = co_await review::review_reuse_state(db, run_id);
    if (!ready) co_return std::unexpected(ready.error());
    if (!*ready) continue;  // not summarisable yet: the result stays owed
    auto run = co_await review::get_mail_review(db, run_id);
    if (!run) co_return std::unexpected(run.error());
    auto source = co_await storage::db_sources::get_source(db, run->source_id);
    if (!source) continue;  // the source is gone: the marker stays
    // The source is looked up first because finishing needs its sensitivity, and because the run,
    // which names the source, is moved away here.
    if (auto done = co_await review::finish_mail_review(db, std::move(*run), source->sensitivity); !done) {
      co_return std::unexpected(done.error());
    }
  }
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> rebuild_notification_batches(const storage::Database& db) {
  co_return co_await storage::db_notifications::rebuild_notification_batches(db, std::nullopt);
}

boost::asio::awaitable<Result<void>> mark_backlog_if_waiting(const storage::Database& db) {
  // Whether the counters would have one active job, without counting them
  // all: the first count is left to their first reader.
  auto waiting = co_await storage::db_messages::any_active_job(db);
  // A failed look-up is passed on and does not count as "nothing waiting". With no active job the
  // function succeeds without touching the marker, so it never clears one.
  if (!waiting) co_return std::unexpected(waiting.error());
  if (!*waiting) co_return Result<void>{};
  co_return co_await storage::db::mark_backlog_pending(db);
}

namespace {

// The MiniMax site slot these speech settings select, whichever provider
// speaks.
std::string minimax_key_slot(domain::model::SpeechSettings speech) {
  // The parameter is a copy, so forcing the provider here does not change the caller's settings.
  // Without it, the slot of another selected provider would come back.
  speech.provider = "minimax";
  return std::string(domain::model::speech_credential_slot(speech));
}

}  // namespace

// Tries each slot's key against two forms of the speech settings, the given one and the one with
// the environment overrides. Since a bound variable that already exists is left alone, the first
// slot that yields a key for an endpoint decides its value.
Result<void> migrate_minimax_origin_keys_body(storage::sqlite::Connection& connection, storage::ConfigStore& store,
                                             const domain::model::SpeechSettings& speech) {
  const std::shared_ptr<storage::Environment>& env = store.environment();
  if (!env) return fail(storage::db_credentials::kManagedProviderStorageUnavailableText);
  auto loaded = store.snapshot();
  if (!loaded) return std::unexpected(loaded.error());
  // Overrides are applied to a whole Settings object, so the stored settings serve as the base and
  // their speech part is replaced by the given one first. This is a local copy and is not saved.
  Settings working = loaded->document.settings;
  working.speech = speech;
  storage::apply_env_overrides(working, env.get());
  // The order is a precedence: the selected sites come before the general slots. If "minimax_cn"
  // is selected and both it and "minimax" hold a key, the "minimax_cn" key is applied first. A
  // slot may appear twice, for example when no override changes the site; the repeat then finds
  // the work done.
  const std::string slots[] = {minimax_key_slot(working.speech),
                               minimax_key_slot(speech),
                               "minimax",
                               "minimax_custom",
                               "minimax_cn",
                               "minimax_global"};
  for (const std::string& slot : slots) {
    auto variable = storage::db_credentials::provider_credential_kind(slot);
    if (!variable) return std::unexpected(variable.error());
    const std::optional<std::string> key = env->document_value(*variable);
    // An absent or blank key is no error, the slot just has nothing to pass on.
    if (!key || platform::is_blank(*key)) continue;
    const domain::model::SpeechSettings* forms[] = {&working.speech, &speech};
    for (const domain::model::SpeechSettings* form : forms) {
      if (auto applied = storage::db_credentials::apply_provider_credentials(connection, *env, *form, slot, *key);
          !applied) {
        return applied;
      }
    }
  }
  return {};
}

boost::asio::awaitable<Result<void>> migrate_minimax_origin_keys(const storage::Database& db,
                                                                 domain::model::SpeechSettings speech) {
  std::shared_ptr<storage::ConfigStore> store = db.config_store();
  if (!store) co_return fail(storage::db_credentials::kManagedProviderStorageUnavailableText);
  // The job owns the store pointer and its own speech settings, so both stay valid for as long as
  // the database call holds it.
  auto job = [store, speech = std::move(speech)](storage::sqlite::Connection& connection) {
    return migrate_minimax_origin_keys_body(connection, *store, speech);
  };
  co_return co_await db.call(std::move(job));
}

boost::asio::awaitable<Result<void>> save_started_settings(const storage::Database& db, const Settings& settings) {
  storage::db_settings::SettingsSave save;
  save.settings = settings;
  auto saved = co_await storage::db_settings::save_settings(db, std::move(save));
  if (!saved) co_return std::unexpected(saved.error());
  co_return Result<void>{};
}

// The link leaves `settings` only after its new place is certain, so every early return before
// that keeps it for a later try. With `save_now` false the stored settings are not written here;
// only the caller's object loses the link.
boost::asio::awaitable<void> migrate_legacy_calendar_ics(const storage::Database& db, Settings& settings,
                                                         bool save_now) {
  std::shared_ptr<storage::ConfigStore> store = db.config_store();
  if (platform::is_blank(settings.calendar_ics_url) || !store || !store->environment()) co_return;
  const storage::Environment& env = *store->environment();
  // Tells a value given by the process environment from one with another origin; the plan weighs
  // this together with the document's own value.
  const bool from_launch = env.origin(kCalendarVariable) == storage::kProcessEnvOrigin;
  storage::CalendarUrlMigration plan =
      storage::plan_calendar_url_migration(settings.calendar_ics_url, from_launch, env.document_value(kCalendarVariable));
  if (plan.kind == storage::CalendarUrlMigration::Kind::keep) co_return;
  // The settings to be stored are prepared on a copy, so a failed save leaves the caller's link
  // intact.
  Settings cleared = settings;
  cleared.calendar_ics_url.clear();
  if (plan.kind == storage::CalendarUrlMigration::Kind::drop_setting) {
    // The document already holds the link; the settings copy is redundant.
    if (save_now) {
      if (auto saved = co_await save_started_settings(db, cleared); !saved) co_return;
    }
    settings.calendar_ics_url.clear();
    co_return;
  }
  storage::db_credentials::CredentialSave save;
  save.name = "calendar_ics";
  save.value = std::move(plan.url);
  // Handing the cleared settings over with the credential makes them part of the same save
  // request, instead of a second save that could fail after the first.
  if (save_now) save.settings = std::move(cleared);
  auto moved = co_await storage::db_credentials::save_provider_credential(db, std::move(save));
  if (!moved) {
    platform::log(platform::LogLevel::warn, kCoreLogTarget,
                  "LEGACY_CALENDAR_ICS_MIGRATION_DEFERRED reason=" + moved.error().message());
    co_return;
  }
  settings.calendar_ics_url.clear();
  platform::log(platform::LogLevel::info, kCoreLogTarget, "LEGACY_CALENDAR_ICS_MIGRATED");
}

// Compares the fingerprint of the settings in force with the one kept in the database. Equal
// values end the step with nothing written, so a restart without changes keeps the revision.
boost::asio::awaitable<Result<void>> sync_settings_fingerprint(const storage::Database& db) {
  auto stored = co_await storage::db::load_settings(db);
  if (!stored) co_return std::unexpected(stored.error());
  std::string fingerprint = storage::db_settings::effective_settings_fingerprint(*stored, db.config_store().get());
  auto body = [fingerprint = std::move(fingerprint)](storage::sqlite::Connection& connection) -> Result<void> {
    auto tx = storage::sqlite::Transaction::begin(connection);
    if (!tx) return std::unexpected(tx.error());
    auto current = storage::db::read_meta(connection, "settings_fingerprint");
    if (!current) return std::unexpected(current.error());
    if (*current == fingerprint) return {};
    auto revision = storage::db_settings::read_settings_revision(connection);
    if (!revision) return std::unexpected(revision.error());
    // The new revision and the new fingerprint belong in one transaction. If the fingerprint were
    // kept alone, the next start would find it equal and the change would never raise the
    // revision.
    if (auto advanced = storage::db_settings::advance_settings_revision(connection, *revision); !advanced) {
      return std::unexpected(advanced.error());
    }
    if (auto kept = storage::db_credentials::store_settings_fingerprint(connection, fingerprint); !kept) {
      return std::unexpected(kept.error());
    }
    return tx->commit();
  };
  co_return co_await db.call(std::move(body));
}

// On a read error only the error text is set, and the sample count and enrolled flag keep their
// earlier values. No profile counts as zero samples: three templates give 3 and enrolled, none
// gives 0 and not enrolled.
void record_owner_templates(DeliveryState& delivery, platform::face::OwnerIdentity& identity) {
  auto owner = identity.owner_templates();
  if (!owner) {
    delivery.presence.identity_storage_error = owner.error().message();
    return;
  }
  const std::size_t count = *owner ? (*owner)->size() : 0;
  delivery.presence.identity_samples = count;
  delivery.presence.enrolled = count > 0;
}

namespace {

boost::asio::awaitable<Result<void>> save_without_token(const storage::Database& db, domain::model::Source source) {
  auto saved = co_await storage::db_sources::save_source(db, std::move(source), std::nullopt);
  if (!saved) co_return std::unexpected(saved.error());
  co_return Result<void>{};
}

// The stored source, or none when it cannot be read (a missing one included).
boost::asio::awaitable<std::optional<domain::model::Source>> stored_source(const storage::Database& db,
                                                                          std::string_view id) {
  auto read = co_await storage::db_sources::get_source(db, std::string(id));
  if (!read) co_return std::nullopt;
  co_return std::move(*read);
}

}  // namespace

boost::asio::awaitable<Result<void>> ensure_builtin_sources(const storage::Database& db,
                                                            const storage::Environment* environment) {
  // One reading of the clock serves all the sources written below.
  const std::int64_t now = db.clock()->now_ms();
  // Written only when no stored one can be read, so an existing "local-ui" source is not
  // overwritten at each start.
  if (!co_await stored_source(db, domain::model::kLocalUiSourceId)) {
    if (auto saved = co_await save_without_token(db, domain::model::local_ui_source(now)); !saved) {
      co_return saved;
    }
  }
  auto token = local_api_token(environment);
  // Two layers: an error ends the step, while an absent token merely skips this source. An
  // "env-client" source stored earlier is not removed here.
  if (!token) co_return std::unexpected(token.error());
  if (*token) {
    // The stored source, if there is one, goes into building the new one, so the builder can take
    // over from it.
    auto kept = co_await stored_source(db, domain::model::kEnvClientSourceId);
    auto source = reference_token_source(std::move(kept), domain::model::kEnvClientSourceId, "外部应用（.env）",
                                         kLocalApiTokenVariable, **token, now);
    if (auto saved = co_await save_without_token(db, std::move(source)); !saved) co_return saved;
  }
  if (auto mail = mail_env_source(environment, now)) {
    // Rebuilt at every start, but its first creation time stays, so that an
    // unchanged source keeps its revision.
    if (auto stored = co_await stored_source(db, domain::model::kMailEnvSourceId)) {
      mail->created_at = stored->created_at;
    }
    if (auto saved = co_await save_without_token(db, std::move(*mail)); !saved) co_return saved;
  }
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> ensure_codex_hook_source(const storage::Database& db,
                                                              const storage::Environment* environment) {
  // An absent or blank token means the hook is not in use: the step succeeds and leaves a stored
  // source as it is. An invalid token also ends in success, so it cannot stop the start-up.
  auto token = storage::env_value_nonblank(environment, kCodexHookTokenVariable);
  if (!token) co_return Result<void>{};
  if (!codex_hook_token_valid(*token)) {
    platform::log(platform::LogLevel::warn, kCodexHookLogTarget, kCodexHookTokenInvalidText);
    co_return Result<void>{};
  }
  auto kept = co_await stored_source(db, domain::model::kCodexHookSourceId);
  auto source = reference_token_source(std::move(kept), domain::model::kCodexHookSourceId, "Codex 会话",
                                       kCodexHookTokenVariable, *token, db.clock()->now_ms());
  co_return co_await save_without_token(db, std::move(source));
}

}  // namespace vurn::app::core
