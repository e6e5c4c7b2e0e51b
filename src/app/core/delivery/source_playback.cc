#include "app/core/delivery/source_playback.h"

#include <utility>

#include "domain/model/job.h"
#include "storage/stores/briefings/return_briefing.h"
#include "storage/stores/jobs/actions.h"
#include "storage/stores/jobs/display_read.h"
#include "storage/stores/notifications/policy.h"

namespace vurn::app::core {

namespace {

using domain::model::Job;
using domain::model::JobKind;

// Whether the current item must stop; an error of a check is the answer.
boost::asio::awaitable<Result<bool>> current_must_stop(const storage::Database& db, const Job& job,
                                                       const std::string& source_id) {
  auto allowed = co_await storage::db_notifications::notification_policy_for(db, job);
  if (!allowed) co_return std::unexpected(allowed.error());
  if (!*allowed || job.source_id == source_id) co_return true;
  if (job.kind != JobKind::briefing) co_return false;
  auto valid = co_await storage::db_briefings::validate_briefing(db, job.id);
  if (!valid) co_return std::unexpected(valid.error());
  co_return !*valid;
}

}  // namespace

boost::asio::awaitable<Result<void>> recheck_playback_for_source(storage::Database db, playback::AudioWorker& audio,
                                                                 DeliveryState& state, std::string source_id) {
  if (state.play_request) {
    auto requested = co_await storage::db_jobs::get_job(db, *state.play_request);
    if (!requested || requested->source_id == source_id) {
      state.play_request.reset();
    } else {
      auto allowed = co_await storage::db_notifications::notification_policy_for(db, *requested);
      if (!allowed) co_return std::unexpected(allowed.error());
      if (!*allowed) state.play_request.reset();
    }
  }
  if (!state.player.job_id) co_return Result<void>{};
  // A current job that cannot be read is left playing.
  auto current = co_await storage::db_jobs::get_job(db, *state.player.job_id);
  if (!current) co_return Result<void>{};
  auto stop = co_await current_must_stop(db, *current, source_id);
  if (!stop) co_return std::unexpected(stop.error());
  if (!*stop) co_return Result<void>{};

  audio.interrupt();
  state.state_revision += 1;
  state.player = domain::model::PlayerState::idle();
  state.play_request.reset();
  state.paused = false;
  co_return co_await storage::db_jobs::recheck_source_rules(db, current->id);
}

boost::asio::awaitable<Result<void>> recheck_playback_for_source_locked(storage::Database db,
                                                                        playback::AudioWorker& audio,
                                                                        DeliveryService& delivery,
                                                                        std::string source_id) {
  auto state = co_await delivery.lock();
  if (!state) co_return std::unexpected(state.error());
  co_return co_await recheck_playback_for_source(std::move(db), audio, **state, std::move(source_id));
}

}  // namespace vurn::app::core
