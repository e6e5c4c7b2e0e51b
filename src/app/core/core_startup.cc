// AppCore::open: the service core's start-up, strictly in order; the first
// failing step ends it with that step's text and drops what was made.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "app/core/app_core.h"
#include "app/core/builtin_sources.h"
#include "app/core/secrets/credential_status.h"
#include "app/core/startup_sweeps.h"
#include "app/core/stored_configuration.h"
#include "app/live_mail/code_alert.h"
#include "integrations/http/provider_request.h"
#include "platform/face/identity_operation.h"
#include "platform/face/owner_identity.h"
#include "domain/operation/fingerprint.h"
#include "platform/log/log.h"
#include "platform/clock/wall_clock.h"
#include "runtime/blocking.h"
#include "storage/config/config_store.h"
#include "storage/config/settings_overrides.h"
#include "storage/database/discarded_result.h"
#include "storage/database/installation_receipt.h"
#include "storage/database/storage_ready_check.h"
#include "storage/stores/batches/recovery.h"
#include "storage/stores/credentials/provider_credential_states.h"
#include "storage/stores/mail_setup/recovery.h"
#include "storage/stores/meta/values.h"
#include "storage/stores/sources/reads.h"
#include "storage/stores/usage/metrics.h"

namespace vurn::app::core {

namespace {

using domain::model::Settings;
using domain::model::Source;

// The receipt decides whether the checks that need an installation run.
Result<bool> has_installation_receipt(const std::filesystem::path& data_dir) {
  auto receipt = storage::read_installation_receipt(data_dir);
  if (!receipt) return std::unexpected(receipt.error());
  return receipt->has_value();
}

Result<void> check_start_paths(const CoreOptions& options) {
  std::optional<std::string> env_path;
  if (options.env_path) env_path = options.env_path->string();
  return storage::check_absolute_paths(
      {options.data_dir.string(), options.resources_dir.string(), options.logs_dir.string()}, env_path);
}

// The database, opened on a blocking worker; an installed data directory is
// checked for storage readiness first and starts its replay fence after.
boost::asio::awaitable<Result<storage::Database>> open_service_database(const std::filesystem::path& data_dir,
                                                                        std::shared_ptr<const runtime::Clock> clock) {
  auto receipt = has_installation_receipt(data_dir);
  if (!receipt) co_return std::unexpected(receipt.error());
  if (*receipt) {
    // Named first: g++ 12 destroys a capturing lambda temporary in a co_await twice.
    auto check = [data_dir] { return storage::check_storage_ready(data_dir); };
    auto ready = co_await runtime::run_blocking(std::move(check));
    if (!ready) co_return fail("Storage readiness check did not finish");
    if (!*ready) co_return std::unexpected(ready->error());
  }
  auto open_database = [data_dir, clock = std::move(clock)] { return storage::Database::open(data_dir, clock); };
  auto opened = co_await runtime::run_blocking(std::move(open_database));
  if (!opened) co_return fail("Database start-up did not finish");
  if (!*opened) co_return std::unexpected(opened->error());
  storage::Database db = std::move(**opened);
  receipt = has_installation_receipt(data_dir);
  if (!receipt) co_return std::unexpected(receipt.error());
  if (*receipt) {
    if (auto started = co_await db.start_replay_fence(data_dir); !started) co_return std::unexpected(started.error());
  }
  co_return db;
}

// The configuration store over what the database holds, given to the database.
boost::asio::awaitable<Result<void>> install_config_store(storage::Database& db, const std::filesystem::path& data_dir,
                                                          const std::shared_ptr<storage::Environment>& env) {
  auto stored = co_await read_stored_configuration(db);
  if (!stored) co_return std::unexpected(stored.error());
  auto store = storage::ConfigStore::load(data_dir.string(), std::move(*stored), env);
  if (!store) co_return std::unexpected(store.error());
  if (auto reconciled = co_await reconcile_stored_sources(db, *store); !reconciled) {
    co_return std::unexpected(reconciled.error());
  }
  db.set_config_store(*store);
  co_return Result<void>{};
}

// Work an earlier run left unfinished, then the notification batches and the backlog marker.
boost::asio::awaitable<Result<void>> run_recovery_sweeps(const storage::Database& db) {
  if (auto done = co_await recover_interrupted_work(db); !done) co_return done;
  if (auto done = co_await recover_automation_runs(db); !done) co_return done;
  if (auto done = co_await recover_mail_reviews(db); !done) co_return done;
  if (auto done = co_await storage::db_external_batches::recover_processing_batches(db); !done) co_return done;
  if (auto done = co_await finish_pending_review_results(db); !done) co_return done;
  // Set-ups left open, then one credential clean-up step (only logged when it fails).
  if (auto done = co_await storage::db_mail_setup::recover_mail_setup(db); !done) co_return done;
  if (auto done = co_await rebuild_notification_batches(db); !done) co_return done;
  co_return co_await mark_backlog_if_waiting(db);
}

// The stored settings with the environment's overrides, key origins and
// credential states brought up to date.
boost::asio::awaitable<Result<Settings>> effective_settings(const storage::Database& db,
                                                            const storage::Environment& env) {
  auto loaded = co_await storage::db::load_settings(db);
  if (!loaded) co_return std::unexpected(loaded.error());
  Settings settings = std::move(*loaded);
  if (auto valid = storage::validate_env_overrides(&env); !valid) co_return std::unexpected(valid.error());

  if (!db.config_store()) co_return fail(storage::db_credentials::kManagedProviderStorageUnavailableText);
  if (auto done = co_await migrate_minimax_origin_keys(db, settings.speech); !done) {
    co_return std::unexpected(done.error());
  }
  if (storage::record_key_origins(settings, env)) {
    if (auto saved = co_await save_started_settings(db, settings); !saved) co_return std::unexpected(saved.error());
  }

  co_await migrate_legacy_calendar_ics(db, settings, true);
  storage::summary_base_url_override(settings, &env);
  storage::apply_env_overrides(settings, &env);
  if (auto problem = settings.validate()) co_return fail(*problem);

  if (auto done = co_await sync_settings_fingerprint(db); !done) co_return std::unexpected(done.error());
  if (auto states = co_await observe_credential_states(db, settings.speech); !states) {
    co_return std::unexpected(states.error());
  }
  co_return settings;
}

// The history lock as stored and the owner's face templates.
boost::asio::awaitable<Result<DeliveryState>> initial_delivery_state(const storage::Database& db,
                                                                     CoreOptions& options) {
  auto hash = co_await storage::db::meta_value(db, std::string(storage::db::kHistoryPasswordHashKey));
  if (!hash) co_return std::unexpected(hash.error());
  DeliveryState delivery;
  delivery.history_lock = HistoryLock::from_stored_hash(*hash);
  if (!options.identity) options.identity = platform::face::OwnerIdentity::for_data_dir(options.data_dir.string());
  if (!options.face_embedder) options.face_embedder = std::make_shared<platform::face::NativeFaceEmbedder>();
  record_owner_templates(delivery, *options.identity);
  co_return delivery;
}

// Counts one provider request in the usage table; every failure is dropped.
boost::asio::awaitable<void> record_usage(storage::Database db, domain::model::UsageReport report) {
  const std::int64_t now_ms = db.clock()->now_ms();  // before db is moved into the call
  auto recorded = co_await storage::db_usage::record_usage(std::move(db), std::move(report), now_ms);
  storage::discard_result("record_usage", recorded);
}

void install_usage_recorder(AppCore& core) {
  // The core, not its executor, is held: a report that comes after the core
  // has gone (and with it, perhaps, its runtime) is dropped.
  auto record = [weak = core.weak_from_this()](integrations::UsageEvent event) {
    auto core = weak.lock();
    if (!core) return;
    boost::asio::co_spawn(boost::asio::make_strand(core->runtime), record_usage(core->db, std::move(event)),
                          boost::asio::detached);
  };
  integrations::install_usage_observer(std::make_shared<const std::function<void(integrations::UsageEvent)>>(
      std::move(record)));
}

}  // namespace

boost::asio::awaitable<Result<std::shared_ptr<AppCore>>> AppCore::open(CoreOptions options) {
  if (auto checked = check_start_paths(options); !checked) co_return std::unexpected(checked.error());
  const std::filesystem::path data_dir = options.data_dir;
  auto opened = co_await open_service_database(data_dir, options.clock);
  if (!opened) co_return std::unexpected(opened.error());
  storage::Database db = std::move(*opened);

  std::shared_ptr<storage::Environment> env = options.environment;
  if (!env) co_return fail("环境配置尚未初始化");
  if (auto installed = co_await install_config_store(db, data_dir, env); !installed) {
    co_return std::unexpected(installed.error());
  }
  if (auto swept = co_await run_recovery_sweeps(db); !swept) co_return std::unexpected(swept.error());
  auto settings = co_await effective_settings(db, *env);
  if (!settings) co_return std::unexpected(settings.error());
  live_mail::apply_popup_texts(settings->output_language);
  auto delivery = co_await initial_delivery_state(db, options);
  if (!delivery) co_return std::unexpected(delivery.error());

  auto audio = options.audio_output ? playback::start_audio_worker(options.audio_output, db.clock())
                                    : playback::start_audio_worker(db.clock());
  if (!audio) co_return std::unexpected(audio.error());
  audio->set_muted(settings->muted);
  auto executor = co_await boost::asio::this_coro::executor;
  auto core = std::make_shared<AppCore>(Parts{executor, std::move(db), std::move(*audio), std::move(options), env,
                                              std::move(*settings), std::move(*delivery)});

  // The built-in sources, the usage recorder, then the environment's hook source.
  const storage::Environment* environment = core->environment().get();
  if (auto made = co_await ensure_builtin_sources(core->db, environment); !made) co_return std::unexpected(made.error());
  install_usage_recorder(*core);
  if (auto made = co_await ensure_codex_hook_source(core->db, environment); !made) {
    co_return std::unexpected(made.error());
  }
  co_await mirror_sources(*core);
  co_return core;
}

}  // namespace vurn::app::core
