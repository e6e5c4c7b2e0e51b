/*
 * Turns collected batches into jobs in two separate transactions, so that work can happen between
 * them without holding the database. The claim walks the waiting batches in due order, closes
 * those whose source is gone or whose members have expired, and marks the first usable one as
 * processing with a new token. The merge later checks that token, reads source and members again
 * because either may have changed meanwhile, and writes job, dispatches and final state together.
 * Both re-use the expiry and member queries of the collecting code.
 */
#include "storage/stores/batches/claiming.h"

#include "domain/json/record.h"
#include "platform/protection/random_uuid.h"
#include "storage/database/database.h"
#include "storage/database/row_queries.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/automation/enqueue.h"
#include "storage/stores/batches/collecting.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/meta/service_markers.h"
#include "storage/stores/sources/source_change.h"

#include <tuple>
#include <utility>
#include <vector>

namespace vurn::storage::db_external_batches {
namespace {

using domain::model::Job;
using domain::model::JobStatus;
using domain::model::Source;

// One waiting batch as read before the claim loop changes anything; `source_json` is the copy of
// the source taken when the batch was opened.
struct DueBatchRow {
  std::string id;
  std::string source_id;
  BatchStateText state;
  std::int64_t due_at = 0;
  std::string source_json;
};

// Collecting batches are returned whether or not their time has come, because changed options or
// an expired member can end them early. All rows are copied out before the caller starts updating
// the same table. Batches beyond the first 200 wait for a later call.
Result<std::vector<DueBatchRow>> due_batch_rows(sqlite::Connection& connection) {
  auto kept = connection.prepare_kept(
      "SELECT id,source_id,state,due_at,source_json FROM external_batches WHERE state IN "
      "('collecting','ready','recovering') ORDER BY due_at,first_at LIMIT 200");
  if (!kept) return std::unexpected(kept.error());
  sqlite::Statement& statement = **kept;
  std::vector<DueBatchRow> rows;
  for (;;) {
    auto step = statement.step();
    if (!step) return std::unexpected(step.error());
    if (!*step) break;
    auto row = statement.get_row<std::string, std::string, std::string, std::int64_t, std::string>();
    if (!row) return std::unexpected(row.error());
    auto& [id, source_id, state, due_at, source_json] = *row;
    rows.push_back(
        {std::move(id), std::move(source_id), BatchStateText(std::move(state)), due_at, std::move(source_json)});
  }
  return rows;
}

// Binds the batch id as ?1, so each statement passed in must use that slot. The number of rows
// touched is not looked at: an id without a row still counts as success.
Result<void> set_state(sqlite::Connection& connection, std::string_view sql, std::string_view id) {
  auto updated = connection.execute(sql, id);
  if (!updated) return std::unexpected(updated.error());
  return {};
}

// Shared by claim and merge, so that both judge by the same test whether a summary is wanted.
bool summaries_on(const Source& source) { return source.enabled && source.summary_enabled; }

// Whether the row is due at `now`; a collecting batch whose source changed
// its batching options since it opened is due at once.
Result<bool> batch_is_due(const DueBatchRow& row, const Source& source, std::int64_t now) {
  // Ready and recovering batches are due whatever their `due_at`. A collecting one with `due_at`
  // 10000 at `now` 9000 goes on to the comparison of options.
  if (row.state != BatchState::collecting || row.due_at <= now) return true;
  auto opened_with = domain::json::from_text<Source>(row.source_json);
  if (!opened_with) return std::unexpected(opened_with.error());
  return batch_options_signature(*opened_with) != batch_options_signature(source);
}

// Builds the job in memory without touching the database. It takes the batch's own id, so an id
// given out while the batch was collecting still names the merged job, and its creation time is
// that of the first message.
Job merged_job(const Source& source, const BatchMergeRequest& request, std::int64_t first_at,
               std::string priority, const LiveBatchMembers& live, std::optional<std::int64_t> expiry,
               std::int64_t now) {
  // The second note applies when a summary was planned at claim time but the source has since been
  // disabled or had its summaries turned off. A request made by `BatchMergeRequest::from` never
  // gets both, as a recovering claim has `summarize` false.
  std::optional<std::string> note;
  if (request.recovering) note = kRecoveredBatchNote;
  if (request.summarize && !summaries_on(source)) note = kChangedSourceBatchNote;

  Job job;
  job.id = request.batch_id;
  job.source_id = source.id;
  job.source_name = source.name;
  job.kind = kBatchJobKind;
  job.title = source.name + " · " + kMergedTitleSuffix;
  // The note becomes part of the text itself, set off by a blank line, besides being kept in
  // `error`.
  job.original_text = note ? *note + "\n\n" + live.text : live.text;
  for (const auto& event : live.events) job.event_ids.push_back(event.id);
  job.status = JobStatus::pending_summary;
  job.summary_mode = domain::model::SummaryMode::pending;
  if (!source.enabled) job.wait_reason = kDisabledSourceWaitReason;
  job.error = note;
  job.priority = std::move(priority);
  job.sensitivity = "normal";
  job.created_at = first_at;
  job.updated_at = now;
  job.ready_at = now;
  job.merge_until = now;
  job.expires_at = expiry;
  return job;
}

}  // namespace

// Claims at most one batch per call. Batches closed on the way are committed together with the
// claim, or on their own if none is found; an error at a later row undoes those closings too.
Result<std::optional<ClaimedBatch>> claim_external_batch_at(sqlite::Connection& connection, std::int64_t now) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto rows = due_batch_rows(connection);
  if (!rows) return std::unexpected(rows.error());
  for (const DueBatchRow& row : *rows) {
    auto source = db_sources::find_source(connection, row.source_id);
    if (!source) return std::unexpected(source.error());
    if (!*source) {
      if (auto set = set_state(connection, "UPDATE external_batches SET state='cancelled' WHERE id=?1", row.id);
          !set) {
        return std::unexpected(set.error());
      }
      continue;
    }
    auto expiry = batch_member_expiry(connection, row.id);
    if (!expiry) return std::unexpected(expiry.error());
    // The earliest expiry decides for the whole batch: with members expiring at 5000 and 9000, a
    // claim at 6000 expires it all. This stands before the due test, so a batch still collecting
    // can end here.
    if (*expiry && **expiry <= now) {
      if (auto set = set_state(connection, "UPDATE external_batches SET state='expired',claim=NULL WHERE id=?1",
                               row.id);
          !set) {
        return std::unexpected(set.error());
      }
      continue;
    }
    auto due = batch_is_due(row, **source, now);
    if (!due) return std::unexpected(due.error());
    if (!*due) continue;
    auto live = live_batch_members(connection, row.id, now);
    if (!live) return std::unexpected(live.error());
    // The earliest expiry was found to lie ahead, so an empty list here means the batch has no
    // member with a stored event.
    if (live->events.empty()) {
      if (auto set = set_state(connection, "UPDATE external_batches SET state='expired' WHERE id=?1", row.id);
          !set) {
        return std::unexpected(set.error());
      }
      continue;
    }
    auto token = platform::random_uuid_v4();
    if (!token) return fail(db::kRandomUnavailableText);
    auto claimed = connection.execute("UPDATE external_batches SET state='processing',claim=?2 WHERE id=?1",
                                      row.id, *token);
    if (!claimed) return std::unexpected(claimed.error());
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    // `row` was read before the update to processing, so it still holds the state the batch was
    // claimed from. A recovering batch is never summarized, even if its source allows it.
    const bool recovering = row.state == BatchState::recovering;
    const bool summarize = summaries_on(**source) && !recovering;
    return ClaimedBatch{row.id, std::move(*token), std::move(**source), summarize, recovering};
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return std::nullopt;
}

Result<std::optional<Job>> merge_external_batch_at(sqlite::Connection& connection, const BatchMergeRequest& request,
                                                   std::int64_t now) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  using ClaimRow = std::tuple<std::string, std::optional<std::string>, std::int64_t, std::string>;
  // The state and token are read inside the transaction that will close the batch. A NULL claim
  // compares unequal to any requested token, so an unclaimed batch cannot be merged.
  auto row = connection.query_optional<ClaimRow>(
      "SELECT state,claim,first_at,priority FROM external_batches WHERE id=?1", request.batch_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  auto& [state, claim, first_at, priority] = **row;
  // Another claim's batch: rolled back, nothing was written.
  if (BatchStateText(state) != BatchState::processing || claim != request.claim) return std::nullopt;

  auto source = db_sources::find_source(connection, request.source_id);
  if (!source) return std::unexpected(source.error());
  // Ends the batch without a job: the state change is committed and the caller gets an empty
  // result, the same value as for a batch that belongs to another claim.
  const auto close = [&](std::string_view sql) -> Result<std::optional<Job>> {
    if (auto set = set_state(connection, sql, request.batch_id); !set) return std::unexpected(set.error());
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    return std::nullopt;
  };
  if (!*source) return close("UPDATE external_batches SET state='cancelled',claim=NULL WHERE id=?1");

  // Time has passed since the claim, so a member that was live then may have expired by now, which
  // again ends the whole batch.
  auto expiry = batch_member_expiry(connection, request.batch_id);
  if (!expiry) return std::unexpected(expiry.error());
  auto live = live_batch_members(connection, request.batch_id, now);
  if (!live) return std::unexpected(live.error());
  if ((*expiry && **expiry <= now) || live->events.empty()) {
    return close("UPDATE external_batches SET state='expired',claim=NULL WHERE id=?1");
  }

  Job job = merged_job(**source, request, first_at, std::move(priority), *live, *expiry, now);
  if (auto saved = db_jobs::save_job_at(connection, job, now); !saved) return std::unexpected(saved.error());
  domain::json::Object payload;
  payload["job_id"] = job.id;
  payload["title"] = job.title;
  payload["text"] = job.original_text;
  // The event key is built from the batch id and so is the same whenever this batch is merged.
  // Queuing shares the transaction with the saved job: if it fails, the job is not kept and the
  // batch stays processing.
  auto queued = db_automation::enqueue_automation_dispatches(connection, "message.received:batch:" + job.id,
                                                             "message.received", job.source_id,
                                                             domain::json::Value(std::move(payload)));
  if (!queued) return std::unexpected(queued.error());
  if (auto set = set_state(connection, "UPDATE external_batches SET state='done',claim=NULL WHERE id=?1",
                           request.batch_id);
      !set) {
    return std::unexpected(set.error());
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return job;
}

boost::asio::awaitable<Result<std::optional<ClaimedBatch>>> claim_external_batch(const Database& db,
                                                                                std::int64_t now) {
  auto body = [now](sqlite::Connection& connection) { return claim_external_batch_at(connection, now); };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<std::optional<Job>>> merge_external_batch(const Database& db,
                                                                        BatchMergeRequest request) {
  // The request moves into the closure, which outlives this function's hold on it while the call
  // runs.
  auto body = [request = std::move(request)](sqlite::Connection& connection) {
    return merge_external_batch_at(connection, request, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_external_batches
