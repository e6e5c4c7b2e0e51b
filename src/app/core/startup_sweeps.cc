#include "app/core/startup_sweeps.h"

#include <string>

#include "domain/model/settings_speech.h"
#include "platform/log.h"
#include "storage/config/environment.h"
#include "storage/stores/credentials/apply_provider_credentials.h"
#include "storage/stores/credentials/provider_credential_kind.h"

namespace vurn::app::core {

namespace {

using domain::model::Settings;

constexpr std::string_view kSettingsLogTarget = "vurn_desktop_lib::app::core::settings";

}  // namespace

boost::asio::awaitable<Result<void>> reconcile_stored_sources(const storage::Database&,
                                                              const std::shared_ptr<storage::ConfigStore>&) {
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> recover_interrupted_work(const storage::Database&) { co_return Result<void>{}; }

// The automation run store is not built yet: no run can be left running.
boost::asio::awaitable<Result<void>> recover_automation_runs(const storage::Database&) { co_return Result<void>{}; }

// The review run store is not built yet: no review can be left running.
boost::asio::awaitable<Result<void>> recover_mail_reviews(const storage::Database&) { co_return Result<void>{}; }

// The review result store is not built yet: nothing can be owed.
boost::asio::awaitable<Result<void>> finish_pending_review_results(const storage::Database&) {
  co_return Result<void>{};
}

// The mail set-up store is not built yet: no attempt can be left open.
boost::asio::awaitable<Result<void>> recover_mail_setup(const storage::Database&) { co_return Result<void>{}; }

// The notification batch store is not built yet: there is nothing to rebuild.
boost::asio::awaitable<Result<void>> rebuild_notification_batches(const storage::Database&) {
  co_return Result<void>{};
}

// The job snapshot is not built yet: the delivery pass finds the backlog.
boost::asio::awaitable<Result<void>> mark_backlog_if_waiting(const storage::Database&) { co_return Result<void>{}; }

boost::asio::awaitable<Result<void>> reconcile_provider_credentials(const storage::Database& db,
                                                                    const Settings& settings) {
  const std::string slot(domain::model::speech_credential_slot(settings.speech));
  if (!slot.starts_with("minimax")) co_return Result<void>{};
  auto body = [slot, speech = settings.speech](storage::sqlite::Connection& connection,
                                               storage::ConfigStore* store) -> Result<void> {
    if (store == nullptr || !store->environment()) return fail("Managed provider storage unavailable");
    auto variable = storage::db_credentials::provider_credential_kind(slot);
    if (!variable) return std::unexpected(variable.error());
    auto key = store->environment()->get(*variable);
    if (!key || key->empty()) return {};
    return storage::db_credentials::apply_provider_credentials(connection, *store->environment(), speech, slot,
                                                               *key);
  };
  auto store = db.config_store();
  auto job = [body = std::move(body), store](storage::sqlite::Connection& connection) {
    return body(connection, store.get());
  };
  co_return co_await db.call(std::move(job));
}

boost::asio::awaitable<Result<void>> save_started_settings(const storage::Database&, const Settings&) {
  co_return Result<void>{};
}

void migrate_legacy_calendar_ics(const storage::Database&, Settings& settings) {
  if (settings.calendar_ics_url.find_first_not_of(" \t\r\n") == std::string::npos) return;
  // Moving the link needs the provider credential writer, which this build
  // does not have; the setting stays until it does.
  platform::log(platform::LogLevel::warn, kSettingsLogTarget,
                "LEGACY_CALENDAR_ICS_MIGRATION_DEFERRED reason=credential_writer_unavailable");
}

boost::asio::awaitable<Result<void>> sync_settings_fingerprint(const storage::Database&, const Settings&) {
  co_return Result<void>{};
}

// The native popups are not built yet: they have no texts to set.
void apply_popup_texts(std::string_view) {}

// The identity store is not built yet: no owner samples exist.
void record_owner_templates(DeliveryState& delivery) {
  delivery.presence.identity_samples = 0;
  delivery.presence.enrolled = false;
}

boost::asio::awaitable<Result<void>> ensure_builtin_sources(AppCore&) { co_return Result<void>{}; }

boost::asio::awaitable<Result<void>> ensure_codex_hook_source(AppCore&) { co_return Result<void>{}; }

// The daily usage table is not built yet: reports are dropped.
void install_usage_recorder(AppCore&) {}

}  // namespace vurn::app::core
