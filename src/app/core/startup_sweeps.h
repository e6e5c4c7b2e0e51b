#pragma once
// The steps of AppCore::open that stand on their own: the recovery sweeps,
// the settings completion and the built-in sources.
// Each answers the text of the operation that failed, unchanged.

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/core/delivery/delivery_state.h"
#include "domain/error.h"
#include "domain/model/settings.h"
#include "platform/face/owner_identity.h"
#include "storage/config/config_store.h"
#include "storage/config/environment.h"
#include "storage/database/database.h"

namespace vurn::app::core {

// The database's sources follow config.toml.
boost::asio::awaitable<Result<void>> reconcile_stored_sources(const storage::Database& db,
                                                              const std::shared_ptr<storage::ConfigStore>& store);

// Jobs with a pending reading step, left playing, paused or synthesizing, or
// with an unfinished summary.
boost::asio::awaitable<Result<void>> recover_interrupted_work(const storage::Database& db);
// Automation operations still running become outcome_unknown.
boost::asio::awaitable<Result<void>> recover_automation_runs(const storage::Database& db);
// Mail analyses left working fail, then reviews that were running become
// interrupted.
boost::asio::awaitable<Result<void>> recover_mail_reviews(const storage::Database& db);
// Review results whose delivery was pending are delivered.
boost::asio::awaitable<Result<void>> finish_pending_review_results(const storage::Database& db);
boost::asio::awaitable<Result<void>> rebuild_notification_batches(const storage::Database& db);
// Sets the backlog marker when a job still waits to be spoken.
boost::asio::awaitable<Result<void>> mark_backlog_if_waiting(const storage::Database& db);

// MiniMax keys stored under a site slot are also stored under the variable
// bound to their endpoint, for the given speech settings and for the stored
// ones with the environment overrides; the slot values come from the
// protected environment document only. An endpoint-bound variable that
// exists is left alone. The first failing step ends it.
Result<void> migrate_minimax_origin_keys_body(storage::sqlite::Connection& connection, storage::ConfigStore& store,
                                             const domain::model::SpeechSettings& speech);
boost::asio::awaitable<Result<void>> migrate_minimax_origin_keys(const storage::Database& db,
                                                                 domain::model::SpeechSettings speech);
boost::asio::awaitable<Result<void>> save_started_settings(const storage::Database& db,
                                                           const domain::model::Settings& settings);
// Moves a legacy calendar feed link of `settings` into the credential
// "calendar_ics" (with `save_now`, the settings without the link are stored
// with it) and then clears it in `settings`; drops the link when the
// document already holds one. Never fails: a failure is logged and the link
// stays.
boost::asio::awaitable<void> migrate_legacy_calendar_ics(const storage::Database& db,
                                                         domain::model::Settings& settings, bool save_now);
// Raises the settings revision when the effective settings changed since
// the last start.
boost::asio::awaitable<Result<void>> sync_settings_fingerprint(const storage::Database& db);

// The owner's face samples, as the identity store reports them.
// Never fails the start-up: an unreadable profile is kept as its error text.
void record_owner_templates(DeliveryState& delivery, platform::face::OwnerIdentity& identity);

// "local-ui", "env-client" and "mail-env", from the environment
// configuration `environment` (may be null).
boost::asio::awaitable<Result<void>> ensure_builtin_sources(const storage::Database& db,
                                                            const storage::Environment* environment);
// "codex-hook"; an invalid token is only logged.
boost::asio::awaitable<Result<void>> ensure_codex_hook_source(const storage::Database& db,
                                                              const storage::Environment* environment);

}  // namespace vurn::app::core
