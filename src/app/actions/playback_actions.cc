#include "app/actions/playback_actions.h"

#include <chrono>
#include <utility>

#include "app/core/delivery/delivery_service.h"
#include "app/core/ingest_door.h"
#include "app/core/refresh_service.h"
#include "app/core/settings_service.h"
#include "app/history/history_guard.h"
#include "app/playback/job_actions.h"
#include "app/playback/player_actions.h"
#include "domain/json/record.h"
#include "domain/model/job.h"
#include "platform/protection/random_uuid.h"
#include "storage/database/database.h"
#include "storage/stores/meta/service_markers.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::actions {
namespace {

using domain::model::SourceKind;

using router::Action;
using router::ActionCall;
using router::ActionResult;
using Answer = boost::asio::awaitable<ActionResult>;

ActionResult nothing(const Result<void>& done) {
  if (!done) return std::unexpected(done.error());
  return domain::json::Value();
}

Answer action_job_action(const ActionCall& call, router::JobActionParams params) {
  if (auto open = co_await history::history_unlocked(call.delivery(), call.clock(), call.context); !open) {
    co_return std::unexpected(open.error());
  }
  co_return nothing(co_await playback::run_job_action(*call.core, call.ingest(), std::move(params.id),
                                                      std::move(params.action), params.confirm_private.value_or(false),
                                                      call.operation_id));
}

Answer action_player_action(const ActionCall& call, router::ActionParams params) {
  co_return nothing(co_await playback::run_player_action(*call.core, std::move(params.action)));
}

Answer action_submit_speech(const ActionCall& call, router::TextParams params) {
  auto stored = co_await call.ingest().speak_text(std::move(params.text), call.operation_id);
  if (!stored) co_return std::unexpected(stored.error());
  co_return domain::json::to_value(stored->job);
}

Answer action_submit_sample(const ActionCall& call, router::TextParams params) {
  auto stored = co_await call.ingest().speak_text(std::move(params.text), call.operation_id);
  if (!stored) co_return std::unexpected(stored.error());
  // The queued job stays when the sample cannot be recorded.
  auto marked = co_await storage::db::mark_sample_job(call.db(), stored->job.id);
  if (!marked) co_return std::unexpected(marked.error());
  call.notify_changed();
  co_return domain::json::to_value(stored->job);
}

Answer action_check_and_speak(const ActionCall& call, router::NoParams) {
  CheckServices services{call.db(), call.settings(), call.delivery(), call.refresh()};
  co_return nothing(co_await check_and_speak(services, playback::ActionContext::native(call.db().clock())));
}

}  // namespace

boost::asio::awaitable<Result<void>> check_and_speak(CheckServices services, const playback::ActionContext& context) {
  if (context.session_locked()) co_return fail(playback::kUnlockComputerText);
  auto sources = co_await storage::db_sources::list_sources(services.db);
  if (!sources) co_return std::unexpected(sources.error());
  auto settings = co_await services.settings.copy();
  if (!settings) co_return std::unexpected(settings.error());
  const bool notifications_enabled = settings->notifications_enabled;

  auto state = co_await services.delivery.lock();
  if (!state) co_return std::unexpected(state.error());
  if ((*state)->refresh.running) co_return Result<void>{};  // a running refresh is not restarted
  auto id = platform::random_uuid_v4();
  if (!id) co_return fail(storage::db::kRandomUnavailableText);
  auto marked = co_await storage::db::mark_backlog_pending(services.db);
  if (!marked) co_return std::unexpected(marked.error());
  services.refresh.request();
  (*state)->check_requested = !(*state)->muted;

  auto& refresh = (*state)->refresh;
  refresh.id = std::move(*id);
  refresh.completed_at.reset();
  refresh.flagged.clear();
  refresh.results.clear();
  refresh.pending.clear();
  for (const auto& source : *sources) {
    if (!source.enabled) continue;
    if (source.kind == SourceKind::sms || source.kind == SourceKind::mail ||
        (source.kind == SourceKind::notification && notifications_enabled)) {
      refresh.pending.insert(source.id);
    } else if (source.kind == SourceKind::webhook) {
      refresh.results[source.id] = kWebhookCheckedText;
    } else if (source.kind == SourceKind::notification) {
      refresh.results[source.id] = kNotificationsOffText;
    }
  }
  refresh.running = !refresh.pending.empty();
  if (!refresh.running) refresh.completed_at = context.now_ms();
  refresh.started_at = services.db.clock()->steady_now();
  state->unlock();

  services.refresh.wake.notify_all();
  services.delivery.notify_changed();
  co_return Result<void>{};
}

void add_playback_actions(router::ActionTable& table) {
  table.add<Action::job_action>(action_job_action);
  table.add<Action::player_action>(action_player_action);
  table.add<Action::submit_speech>(action_submit_speech);
  table.add<Action::submit_sample>(action_submit_sample);
  table.add<Action::check_and_speak>(action_check_and_speak);
}

}  // namespace vurn::app::actions
