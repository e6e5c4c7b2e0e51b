/*
 * Gives action handlers their access to the core, and finds and runs the handler for a named
 * action. The ActionCall accessors go through its core pointer unchecked, so a call must carry a
 * non-null core before a handler uses them. Actions sit in an array indexed by action_index and
 * dotted methods in a separate map; dispatch consults only the array.
 */
#include "app/router/dispatcher.h"

#include <utility>

#include "app/core/app_core.h"
#include "app/core/providers/provider_config.h"
#include "app/mail/mail_services.h"
#include "storage/database/database.h"
#include "storage/stores/jobs/load_job.h"

namespace vurn::app::router {

using domain::model::JobKind;

core::SettingsService& ActionCall::settings() const { return core->settings; }
core::DeliveryService& ActionCall::delivery() const { return core->delivery; }
core::RefreshService& ActionCall::refresh() const { return core->refresh; }
core::HistoryLocks& ActionCall::history_locks() const { return core->history_locks; }
core::IngestDoor& ActionCall::ingest() const { return core->ingest; }
playback::AudioWorker& ActionCall::audio() const { return core->audio; }
storage::Database& ActionCall::db() const { return core->db; }
const runtime::Clock& ActionCall::clock() const { return core->clock(); }
const std::shared_ptr<tasks::TaskRegistry>& ActionCall::tasks() const { return core->tasks; }
runtime::AsyncMutex& ActionCall::operation_lock() const { return core->operation_lock; }
runtime::AsyncMutex& ActionCall::source_lock() const { return core->source_lock; }
bool ActionCall::is_stopping() const { return core->is_stopping(); }
const std::shared_ptr<platform::face::OwnerIdentity>& ActionCall::identity() const { return core->identity; }
const std::shared_ptr<storage::Environment>& ActionCall::environment() const { return core->environment(); }
mail::MailServices ActionCall::mail_services() const { return mail::mail_services(*core); }
// Works only on a core already owned by a shared_ptr; otherwise shared_from_this throws.
std::shared_ptr<core::AppCore> ActionCall::shared_core() const { return core->shared_from_this(); }
void ActionCall::notify_changed() const { core->notify_changed(); }
void ActionCall::wake_mail_watchers(bool restart) const {
  core::wake_mail_watchers(core->refresh, core->delivery, restart);
}
boost::asio::awaitable<void> ActionCall::sources_changed() const { co_await core::sources_changed(*core); }
boost::asio::awaitable<std::string> ActionCall::summary_fingerprint() const {
  co_return co_await core::summary_service(*core);
}

bool ActionTable::has(std::string_view name) const {
  const auto index = action_index(name);
  // A name can be a known action and still have an empty slot, when no handler was added for it.
  return index && static_cast<bool>(handlers_[*index]);
}

void ActionTable::add_method(std::string name, MethodHandler handler) {
  // Adding the same name again replaces the earlier handler.
  methods_.insert_or_assign(std::move(name), std::move(handler));
}

const MethodHandler* ActionTable::method(std::string_view name) const {
  auto it = methods_.find(name);
  // The pointer leads into the map itself, so it is good only while the table lives.
  return it == methods_.end() ? nullptr : &it->second;
}

boost::asio::awaitable<ActionResult> ActionTable::dispatch(const ActionCall& call, std::string_view name,
                                                           domain::json::Value params) const {
  // Decoding then sees an object with no members, so a request without params is treated like one
  // that sent {}.
  if (params.is_null()) params = domain::json::Value(domain::json::Object{});
  const auto index = action_index(name);
  if (!index || !handlers_[*index]) co_return fail(kUnknownActionText);
  co_return co_await handlers_[*index](call, std::move(params));
}

boost::asio::awaitable<Result<void>> before_job_action(const ActionCall& call, const JobActionParams& params) {
  // An absent flag counts as false, and in both cases the database is not touched.
  if (!params.reminder_only.value_or(false)) co_return Result<void>{};
  // Without a database the kind cannot be checked, so the action is refused, not let through.
  if (!call.database) co_return fail(kExpectedReminderText);
  // The closure carries its own copy of the id and so does not depend on the caller's params.
  auto body = [id = params.id](storage::sqlite::Connection& connection) {
    return storage::db_jobs::load_job(connection, id);
  };
  auto job = co_await call.database->call(std::move(body));
  // A failed load keeps its own error; the fixed text below is for a job that loaded but is of
  // another kind.
  if (!job) co_return std::unexpected(job.error());
  if (job->kind != JobKind::reminder) co_return fail(kExpectedReminderText);
  co_return Result<void>{};
}

}  // namespace vurn::app::router
