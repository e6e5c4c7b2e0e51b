/*
 * Reads, marks and changes one stored job, taking the rows tied to it along. A writing body opens
 * a transaction, loads the job, checks and edits that copy, saves it through save_changed and
 * commits last, so a step that fails returns before the commit. The awaitable overloads only bind
 * the arguments and hand the synchronous body to db.call.
 */
#include "storage/stores/jobs/record_operations.h"

#include "domain/json/record.h"
#include "domain/model/event_record.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/briefings/membership.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/mail/visibility.h"
#include "storage/stores/playback/runs.h"

#include <utility>

namespace vurn::storage::db_jobs {
namespace {

namespace json = domain::json;
using domain::model::EventRecord;
using domain::model::Job;
using domain::model::JobStatus;
using domain::model::is_final_status;

// Stamps the caller's job before the save because updated_at is stored within the row's JSON. The
// save joins the transaction the caller has open. `briefings` is true for the handled mark alone;
// delete, archive and restore invalidate no briefing here.
Result<void> save_changed(sqlite::Connection& connection, Job& job, std::int64_t now_ms, bool briefings) {
  job.updated_at = now_ms;
  if (auto saved = save_job_at(connection, job, now_ms); !saved) return saved;
  if (!briefings) return {};
  return db_briefings::invalidate_briefings_of_original(connection, job, now_ms);
}

// An event row that is gone counts as success, so a job that still names it can be marked; an
// event whose JSON cannot be read stops the whole operation. The flag lives inside the JSON, hence
// the read and rewrite.
Result<void> set_event_handled(sqlite::Connection& connection, const std::string& event_id, bool handled) {
  auto data = connection.query_optional<std::string>("SELECT data FROM events WHERE id=?1", event_id);
  if (!data) return std::unexpected(data.error());
  if (!*data) return {};
  auto event = json::from_text<EventRecord>(**data);
  if (!event) return std::unexpected(event.error());
  event->handled = handled;
  auto written = connection.execute("UPDATE events SET data=?1 WHERE id=?2", json::to_text(*event), event_id);
  if (!written) return std::unexpected(written.error());
  return {};
}

// The coding-agent activity of a job stops asking for attention.
Result<void> dismiss_agent_activity(sqlite::Connection& connection, std::string_view job_id, bool only_pending) {
  // With `only_pending`, a row at pending=0, dismissed=0 stays as it is; without it, that row
  // becomes dismissed too.
  auto done = connection.execute(only_pending
                                     ? "UPDATE agent_activity SET pending=0, dismissed=1 WHERE job_id=?1 AND pending=1"
                                     : "UPDATE agent_activity SET pending=0, dismissed=1 WHERE job_id=?1",
                                 job_id);
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace

Result<Job> load_visible_job(sqlite::Connection& connection, std::string_view id, std::int64_t now_ms) {
  auto job = load_job(connection, id);
  if (!job) return std::unexpected(job.error());
  auto visible = db_mail::apply_mail_visibility(connection, *std::move(job), now_ms);
  if (!visible) return std::unexpected(visible.error());
  // An empty optional means that the job exists but is hidden, not that the query failed.
  if (!*visible) return fail(kJobHiddenByMailText);
  return **std::move(visible);
}

Result<void> set_job_handled(sqlite::Connection& connection, std::string_view id, bool handled,
                             std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto job = load_job(connection, id);
  if (!job) return std::unexpected(job.error());
  job->handled = handled;
  // Taking the mark back does not undo this: a later call with handled=false clears the flags but
  // leaves the status and wait reason set here.
  if (handled && !is_final_status(job->status)) {
    job->status = JobStatus::interrupted;
    job->wait_reason = kHandledWaitReason;
  }
  for (const auto& event_id : job->event_ids) {
    if (auto marked = set_event_handled(connection, event_id, handled); !marked) return marked;
  }
  if (auto saved = save_changed(connection, *job, now_ms, true); !saved) return saved;
  if (handled) {
    if (auto dismissed = dismiss_agent_activity(connection, id, true); !dismissed) return dismissed;
  }
  return tx->commit();
}

Result<void> apply_record_operation(sqlite::Connection& connection, std::string_view id,
                                    std::string_view operation, std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto job = load_job(connection, id);
  if (!job) return std::unexpected(job.error());
  // The handled mark closes a job whatever its status; failed and interrupted jobs count as closed
  // without it.
  const bool open = !is_final_status(job->status) && !job->handled && job->status != JobStatus::failed &&
                    job->status != JobStatus::interrupted;
  if (open) return fail(kRecordStillOpenText);
  // Comes before the operation is looked at, so "restore" cannot bring back a deleted job and a
  // second "delete" fails.
  if (job->deleted) return fail(kRecordDeletedText);
  if (operation == "delete") {
    job->deleted = true;
    job->handled = true;
  } else if (operation == "archive") {
    job->archived = true;
  } else if (operation == "restore") {
    job->archived = false;
  } else {
    return fail(kUnknownRecordOperationText);
  }
  if (auto saved = save_changed(connection, *job, now_ms, false); !saved) return saved;
  // Shares the transaction with the save, so the deleted flag is not committed without the
  // dismissal and the purge of the job's replays.
  if (operation == "delete") {
    if (auto dismissed = dismiss_agent_activity(connection, id, false); !dismissed) return dismissed;
    if (auto purged = db_playback::purge_job_replays(connection, id); !purged) return purged;
  }
  return tx->commit();
}

boost::asio::awaitable<Result<Job>> load_visible_job(const Database& db, std::string id) {
  // The lambda owns the id, since the body takes only a view of it. The clock is read when the
  // body runs, not when the call is made.
  auto body = [id = std::move(id)](sqlite::Connection& connection) {
    return load_visible_job(connection, id, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<void>> set_job_handled(const Database& db, std::string id, bool handled) {
  auto body = [id = std::move(id), handled](sqlite::Connection& connection) {
    return set_job_handled(connection, id, handled, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<void>> apply_record_operation(const Database& db, std::string id,
                                                            std::string operation) {
  auto body = [id = std::move(id), operation = std::move(operation)](sqlite::Connection& connection) {
    return apply_record_operation(connection, id, operation, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_jobs
