#include "storage/stores/jobs/display_read.h"

#include "storage/database/database.h"
#include "storage/database/row_queries.h"
#include "storage/stores/batches/collecting.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/mail/visibility.h"
#include "storage/stores/playback/runs.h"

#include <utility>

namespace vurn::storage::db_jobs {

using domain::model::Job;
using domain::model::JobStatus;

namespace {

Result<Job> stored_or_batch(sqlite::Connection& connection, std::string_view id) {
  auto job = load_job(connection, id);
  if (job || !job.error().is(ErrorKind::not_found)) return job;
  return db_external_batches::external_batch_view(connection, id);
}

// A completed job whose delivery time was never written takes it from the
// run that played it.
Result<void> repair_delivery_time(sqlite::Connection& connection, Job& job) {
  // The repair needs a completed job that names a playback run. One shown only as a subtitle was
  // not heard, so it gets no time from a run.
  if (job.status != JobStatus::completed || job.delivered_at ||
      job.delivery_mode == domain::model::DeliveryMode::subtitle_only || job.playback_run_id.empty()) {
    return {};
  }
  auto completed = db::select_playback_run_completion(connection, job.playback_run_id, job.id);
  if (!completed) return std::unexpected(completed.error());
  // A run with no completion for this job leaves both fields as they were.
  if (*completed) {
    job.delivered_at = **completed;
    job.delivery_mode = domain::model::DeliveryMode::audio;
  }
  return {};
}

}  // namespace

Result<Job> read_job_for_display(sqlite::Connection& connection, std::string_view id, std::int64_t now_ms) {
  auto stored = stored_or_batch(connection, id);
  if (!stored) return stored;
  auto visible = db_mail::apply_mail_visibility(connection, std::move(*stored), now_ms);
  if (!visible) return std::unexpected(visible.error());
  // A hidden job is reported as a failure with a fixed text, so callers can tell it from a missing
  // one.
  if (!*visible) return fail(kJobHiddenText);
  Job job = std::move(**visible);
  // A replay gets neither its own history nor the repair. For other jobs a failure in either step
  // fails the whole read.
  if (!job.replay_of) {
    auto history = db_playback::playback_history(connection, job.id);
    if (!history) return std::unexpected(history.error());
    job.playback_history = std::move(*history);
    if (auto repaired = repair_delivery_time(connection, job); !repaired) return std::unexpected(repaired.error());
  }
  return job;
}

boost::asio::awaitable<Result<Job>> get_job(const Database& db, std::string id) {
  auto body = [id = std::move(id)](sqlite::Connection& connection) {
    return read_job_for_display(connection, id, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_jobs
