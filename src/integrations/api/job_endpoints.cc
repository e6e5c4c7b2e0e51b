/*
 * Answers the job and health routes of the local API as JSON. Both job handlers fetch the job
 * through own_job, which compares its source with the caller's, and describe it with api_job_view.
 * Cancelling looks the job up once before the core acts and once after, so the reply comes from a
 * fresh read. The health route takes its inputs from the core and leaves the judgement to
 * health_reply, which gets the time as an argument.
 */
#include "integrations/api/job_endpoints.h"

#include "domain/build_info.h"
#include "platform/clock/wall_clock.h"
#include "storage/stores/jobs/display_read.h"

#include <optional>
#include <utility>

namespace vurn::integrations::api {

namespace json = domain::json;
using domain::model::Job;
using domain::model::JobStatus;

namespace {

// Tests for presence, not for truth: a stored 0 or empty text stays a value, and only an absent
// one becomes null.
template <class T>
json::Value or_null(const std::optional<T>& value) {
  return value ? json::Value(*value) : json::Value();
}

json::Value history_value(const domain::model::PlaybackHistory& history) {
  json::Array times(history.completed_times.begin(), history.completed_times.end());
  return json::Object{{"active_error", or_null(history.active_error)},
                      {"active_state", or_null(history.active_state)},
                      {"completed_times", json::Value(std::move(times))},
                      {"earlier_unknown", json::Value(history.earlier_unknown)},
                      {"last_success", or_null(history.last_success)},
                      {"successes", json::Value(history.successes)}};
}

// The caller's own job as it now stands; none for every failure and for a
// job of another source.
boost::asio::awaitable<std::optional<Job>> own_job(const ApiState& state, const ApiRequest& request,
                                                   const std::string& id) {
  auto job = co_await storage::db_jobs::get_job(state.core->database(), id);
  // Needs request.source to be set. The test on job comes first because source_id can be read only
  // from a job that was found.
  if (!job || job->source_id != request.source->id) co_return std::nullopt;
  co_return std::move(*job);
}

}  // namespace

json::Object api_job_view(const Job& job) {
  const bool completed = job.status == JobStatus::completed;
  // A completed job delivered at 5000 shows delivered_at 5000 in any mode, but completed_at 5000
  // and playback_completed true only in audio mode; otherwise those two are null and false. Until
  // the status is completed both times are null, even if delivered_at is stored.
  const bool playback_completed =
      completed && job.delivery_mode == domain::model::DeliveryMode::audio && job.delivered_at.has_value();
  return json::Object{
      {"completed_at", playback_completed ? json::Value(*job.delivered_at) : json::Value()},
      {"created_at", json::Value(job.created_at)},
      {"delivered_at", completed ? or_null(job.delivered_at) : json::Value()},
      {"delivery_mode", job.delivery_mode ? json::Value(job.delivery_mode->text()) : json::Value()},
      {"error", or_null(job.error)},
      {"expires_at", or_null(job.expires_at)},
      {"handled", json::Value(job.handled)},
      {"job_id", json::Value(job.id)},
      {"playback_completed", json::Value(playback_completed)},
      {"playback_history", history_value(job.playback_history)},
      {"status", json::Value(job.status.text())},
      {"updated_at", json::Value(job.updated_at)},
      {"wait_reason", or_null(job.wait_reason)},
  };
}

boost::asio::awaitable<Response> api_get_job(std::shared_ptr<ApiState> state, ApiRequest request, std::string id) {
  auto job = co_await own_job(*state, request, id);
  if (!job) co_return api_error_reply(Status::not_found, kJobNotFoundText);
  co_return json_reply(Status::ok, api_job_view(*job));
}

boost::asio::awaitable<Response> api_cancel_job(std::shared_ptr<ApiState> state, ApiRequest request,
                                                std::string id) {
  // run_job_action gets only the id, so ownership has to be settled here first; without this a
  // caller could cancel another source's job.
  if (!co_await own_job(*state, request, id)) co_return api_error_reply(Status::not_found, kJobNotFoundText);
  auto cancelled = co_await state->core->run_job_action(id, "cancel");
  if (!cancelled) co_return api_error_reply(Status::conflict, cancelled.error().message());
  // The first lookup predates the action, hence the second read; a job no longer found is answered
  // 404 although the action succeeded.
  auto job = co_await own_job(*state, request, id);
  if (!job) co_return api_error_reply(Status::not_found, kJobNotFoundText);
  json::Object view = api_job_view(*job);
  // Taken from the status just read, so it is false when the action succeeded but the job stands
  // in another status.
  view.emplace("cancelled", json::Value(job->status == JobStatus::cancelled));
  co_return json_reply(Status::ok, view);
}

json::Object health_reply(const HealthInputs& inputs, std::int64_t now_ms) {
  // The deadline is exclusive: with muted_until 5000 the mute holds at 4999 and has ended at 5000.
  const bool temporarily_muted = inputs.muted_until && *inputs.muted_until > now_ms;
  return json::Object{
      {"muted", json::Value(inputs.output_muted || inputs.settings_muted || temporarily_muted)},
      {"paused", json::Value(inputs.pause_flag || inputs.player_state == domain::model::PlayerStatus::paused)},
      {"service", json::Value(kServiceName)},
      {"status", json::Value("ok")},
      {"temporarily_muted", json::Value(temporarily_muted)},
      {"version", json::Value(domain::kPackageVersion)},
  };
}

boost::asio::awaitable<Response> api_health(std::shared_ptr<ApiState> state) {
  auto inputs = co_await state->core->health_inputs();
  co_return json_reply(Status::ok, health_reply(inputs, platform::unix_now_ms()));
}

}  // namespace vurn::integrations::api
