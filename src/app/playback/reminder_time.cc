/*
 * Moves a job's speech to a later time and handles the picker answer that asks for it. An answer
 * is checked against the open picker, parsed and passed to scheduling, which gives a reminder job
 * a new time or sends another job's title and text through the ingest door as a new item. The open
 * picker and the play request both live in the delivery state, whose mutex is released before any
 * call that takes it again.
 */
#include "app/playback/reminder_time.h"

#include <charconv>
#include <string>
#include <utility>

#include "app/core/delivery/delivery_service.h"
#include "app/core/ingest_door.h"
#include "storage/stores/jobs/actions.h"
#include "app/playback/player_actions.h"
#include "domain/model/incoming.h"
#include "domain/model/source.h"
#include "storage/stores/jobs/record_operations.h"
#include "storage/stores/notifications/policy.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::playback {

using domain::model::JobKind;
namespace {

// Whether the open picker is this job's, with this token.
bool picker_is(const core::DeliveryState& state, std::string_view job_id, std::string_view token) {
  return state.time_picker && state.time_picker->first == job_id && state.time_picker->second == token;
}

}  // namespace

// from_chars accepts a leading minus but no plus, so one plus is removed here and a minus after it
// refused. "+15" gives 15 and "-15" gives -15; "+-15", "++15", "+" and "15s" give none.
std::optional<std::int64_t> parse_reminder_time(std::string_view value) {
  if (value.starts_with('+')) {
    value.remove_prefix(1);
    if (value.starts_with('-')) return std::nullopt;
  }
  std::int64_t out = 0;
  const auto* end = value.data() + value.size();
  auto [at, error] = std::from_chars(value.data(), end, out);
  if (error != std::errc{} || at != end) return std::nullopt;
  return out;
}

boost::asio::awaitable<Result<void>> postpone_reminder(PlayerContext core, std::string job_id, std::int64_t at_ms) {
  // reset_player takes the delivery mutex itself, so it has to finish before the lock below. If it
  // fails, the play request and the store stay untouched.
  if (auto reset = co_await reset_player(core, job_id); !reset) co_return reset;
  auto state = co_await core.delivery.lock();
  if (!state) co_return std::unexpected(state.error());
  if ((*state)->play_request == job_id) (*state)->play_request.reset();
  // Held across the store update, so the delivery worker cannot take the job
  // between the play request's removal and its new time.
  auto postponed = co_await storage::db_jobs::postpone_reminder(core.db, job_id, at_ms);
  state->unlock();
  if (!postponed) co_return postponed;
  core.notify_changed();
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> schedule_reminder(PlayerContext core, core::IngestDoor& ingest,
                                                       const ActionContext& context, std::string job_id,
                                                       std::int64_t at_ms) {
  const std::int64_t now = context.now_ms();
  // The subtraction runs only for a time after now. Exactly 366 days ahead is accepted, one
  // millisecond more is refused.
  if (at_ms <= now || at_ms - now > kReminderWindowMs) co_return fail(kReminderOutOfWindowText);
  auto job = co_await storage::db_jobs::load_visible_job(core.db, job_id);
  if (!job) co_return std::unexpected(job.error());
  if (job->deleted) co_return fail(kReminderUnavailableText);
  auto may_speak = co_await storage::db_notifications::notification_policy_for(core.db, *job);
  if (!may_speak) co_return std::unexpected(may_speak.error());
  if (!*may_speak) co_return fail(kReminderUnavailableText);
  if (job->kind == JobKind::reminder) co_return co_await postpone_reminder(core, std::move(job_id), at_ms);

  auto source = co_await storage::db_sources::get_source(core.db, std::string(domain::model::kLocalUiSourceId));
  if (!source) co_return std::unexpected(source.error());
  domain::model::Incoming incoming;
  incoming.title = job->title;
  incoming.text = job->text;
  incoming.ready_at = at_ms;
  // The key joins job and time: job "7" at 5000 gives "caption-reminder:7:5000". The same choice
  // made twice yields the same key, another time a different one.
  auto key = std::string(kReminderKeyPrefix) + job->id + ":" + std::to_string(at_ms);
  auto stored = co_await ingest.ensure_running(std::move(incoming), std::move(*source), std::move(key), "reminder");
  if (!stored) co_return std::unexpected(stored.error());
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> answer_reminder_time(PlayerContext core, core::IngestDoor& ingest,
                                                          const ActionContext& context, std::string job_id,
                                                          std::string answer) {
  // Splits at the first colon: "abc:+5000" gives token "abc" and value "+5000". The value is a
  // view into `answer`, which lives in the coroutine's frame.
  const auto colon = answer.find(':');
  if (colon == std::string::npos) co_return fail(kInvalidReminderTimeText);
  const std::string token = answer.substr(0, colon);
  const std::string_view value = std::string_view(answer).substr(colon + 1);

  auto state = co_await core.delivery.lock();
  if (!state) co_return std::unexpected(state.error());
  if (!picker_is(**state, job_id, token)) co_return fail(kReminderPickerExpiredText);
  if (value == "cancel") {
    (*state)->time_picker.reset();
    state->unlock();
    core.notify_changed();
    co_return Result<void>{};
  }
  const auto at_ms = parse_reminder_time(value);
  // Must be released here: scheduling a reminder job goes through reset_player, which takes the
  // same mutex.
  state->unlock();
  if (!at_ms) co_return fail(kInvalidReminderTimeText);

  if (auto scheduled = co_await schedule_reminder(core, ingest, context, job_id, *at_ms); !scheduled) co_return scheduled;
  auto after = co_await core.delivery.lock();
  if (!after) co_return std::unexpected(after.error());
  // The mutex was free while scheduling ran, so another picker may be open by now; only the one
  // that was answered is closed.
  if (picker_is(**after, job_id, token)) (*after)->time_picker.reset();
  after->unlock();
  core.notify_changed();
  co_return Result<void>{};
}

}  // namespace vurn::app::playback
