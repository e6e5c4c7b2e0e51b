/*
 * Turns an agent's signal into an activity row and, when there is something to say, a job, and
 * cancels the jobs of earlier activity that the signal settles. Recording keeps a fixed order
 * inside one transaction: known id, stale check, settling of earlier rows, announcement, insert,
 * commit. Two row flags carry state from one delivery to the next: `pending` marks a row that can
 * still be settled or dismissed, `closed` one that makes late deliveries of its turn stale. In
 * record and dismiss, a return before the commit rolls back what was written. The awaitable forms
 * run the same functions as a database job.
 */
#include "storage/stores/agents/activity.h"

#include <utility>

#include "domain/agent/signal_phrase.h"
#include "domain/json/record.h"
#include "domain/model/incoming.h"
#include "domain/model/job.h"
#include "domain/model/source.h"
#include "storage/database/database.h"
#include "storage/sqlite/text_rows.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/jobs/ingest.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"

namespace vurn::storage::db_agents {

using domain::model::JobStatus;
namespace {

namespace json = domain::json;
using domain::agent::Kind;
using domain::agent::Route;
using domain::model::Signal;

// The expression of agent_checks must stay the same as the one in kCheckTail (activity_reads.cc),
// since SQLite uses an expression index only for a matching expression. IF NOT EXISTS makes a
// second run harmless, but also means that a column added here does not reach a table that already
// exists.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS agent_activity(
  id TEXT PRIMARY KEY,
  session TEXT NOT NULL,
  turn TEXT,
  occurred_at INTEGER NOT NULL,
  pending INTEGER NOT NULL,
  closed INTEGER NOT NULL,
  dismissed INTEGER NOT NULL DEFAULT 0,
  job_id TEXT REFERENCES jobs(id) ON DELETE CASCADE,
  data TEXT NOT NULL,
  fingerprint TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS agent_session ON agent_activity(session, occurred_at DESC);
CREATE INDEX IF NOT EXISTS agent_recent ON agent_activity(pending DESC, occurred_at DESC);
CREATE INDEX IF NOT EXISTS agent_job ON agent_activity(job_id);
CREATE INDEX IF NOT EXISTS agent_checks ON agent_activity(CASE WHEN json_extract(data,'$.kind') IN ('test','report') THEN json_extract(data,'$.kind') ELSE json_extract(data,'$.client') END, occurred_at);
)sql";

// ?1 is the session, ?2 the time and ?3 the turn of the new signal. A closed row of the same turn
// makes it stale whatever the times; if either side has no turn, a closed row at the same time or
// later does. A `started` row makes it stale only when strictly later. With t1 closed at 100, a
// signal of t1 at 150 is stale, while one of t2 at 90 is not stale on account of that row.
constexpr const char* kStaleCheck =
    "SELECT EXISTS(SELECT 1 FROM agent_activity WHERE session=?1 AND ((closed=1 AND ((occurred_at>=?2 AND (?3 IS "
    "NULL OR turn IS NULL)) OR (?3 IS NOT NULL AND turn=?3))) OR (occurred_at>?2 AND "
    "json_extract(data,'$.kind')='started')))";

// ?3 is true for an ended session and closes each open turn up to ?2; otherwise turn ?4 stays
// open. IS NOT matters when ?4 is null: `turn IS NOT NULL` holds, whereas != would select nothing.
constexpr const char* kCloseTurns =
    "UPDATE agent_activity SET closed=1 WHERE session=?1 AND closed=0 AND occurred_at<=?2 AND turn IS NOT NULL AND "
    "(?3 OR turn IS NOT ?4)";

// ?3 lifts the match on the turn, ?5 spares failures and ?6 spares the signal's own turn ?4. A
// missing turn on either side counts as a match. Rows later than ?2 are left alone, so a signal
// that arrives late cannot settle newer activity.
constexpr const char* kSettledRows =
    "SELECT id FROM agent_activity WHERE session=?1 AND pending=1 AND occurred_at<=?2 AND (?3 OR ?4 IS NULL OR turn "
    "IS NULL OR turn=?4) AND (NOT ?5 OR json_extract(data,'$.kind')!='failed') AND (NOT ?6 OR ?4 IS NULL OR turn IS "
    "NOT ?4)";

// The constants of one kind.
struct KindRules {
  // The row starts out pending and stays so until resolve_agent_activity clears it.
  bool pending;
  // The row is stored closed, so kStaleCheck turns away later deliveries of its turn.
  bool closed;
  // Without this check the signal is recorded however late it arrives.
  bool stale_check;
  bool urgent;
  // Lifetime handed to the job: 900 is 15 minutes, 86400 a day.
  std::uint64_t ttl_seconds;
};

// A failure is both pending and closed: it settles its turn, yet can itself still be settled or
// dismissed.
KindRules rules_of(Kind kind) {
  switch (kind) {
    case Kind::started: return {false, false, true, false, 900};
    case Kind::permission: return {true, false, true, true, 900};
    case Kind::answered: return {false, true, true, false, 900};
    case Kind::input: return {true, false, true, true, 900};
    case Kind::finished: return {false, true, true, false, 120};
    case Kind::cancelled: return {false, true, true, false, 900};
    case Kind::failed: return {true, true, true, true, 900};
    case Kind::ended: return {false, true, false, false, 900};
    case Kind::report: return {false, false, false, false, 86400};
    case Kind::test: return {false, false, false, false, 60};
  }
  // Reached only by a value outside the kinds above, since each case returns.
  return {false, false, false, false, 900};
}

// A permission request is held back a moment, so that an approval given at
// once in the agent's own window settles it before it is spoken.
constexpr std::int64_t kPermissionDelayMs = 1500;

json::Value job_id_value(const std::optional<std::string>& job_id) {
  return job_id ? json::Value(*job_id) : json::Value();
}

json::Value recorded_answer(const std::optional<std::string>& job_id) {
  return json::Value(json::Object{{"accepted", json::Value(true)}, {"job_id", job_id_value(job_id)}});
}

// `job_id` is null when the first delivery was recorded without a job.
json::Value duplicate_answer(const std::optional<std::string>& job_id) {
  return json::Value(json::Object{
      {"accepted", json::Value(true)}, {"duplicate", json::Value(true)}, {"job_id", job_id_value(job_id)}});
}

json::Value stale_answer() {
  return json::Value(json::Object{{"accepted", json::Value(false)}, {"stale", json::Value(true)}});
}

// "Claude Code", or "Codex · shop" when the project is named otherwise.
std::string job_label(const Signal& signal) {
  std::string label(domain::agent::client_display_name(signal.client));
  if (signal.project != label) label += " \u00B7 " + signal.project;
  return label;
}

Result<domain::model::Source> load_local_ui_source(sqlite::Connection& connection) {
  auto data = connection.query_row<std::string>("SELECT data FROM sources WHERE id='local-ui'");
  if (!data) return std::unexpected(data.error());
  return json::from_text<domain::model::Source>(*data);
}

// The job that announces the delivery, or the earlier job of the same
// receipt key (then `created` is false).
Result<db_jobs::IngestOutcome> announce(sqlite::Connection& connection, const AgentDeliveryInput& delivery,
                                        const AgentIdentity& identity, std::string text,
                                        const domain::model::ProjectRule* rule, std::int64_t now_ms) {
  const Signal& signal = delivery.signal;
  const KindRules rules = rules_of(signal.kind);
  auto source = load_local_ui_source(connection);
  if (!source) return std::unexpected(source.error());
  const std::string label = job_label(signal);
  domain::model::Incoming item;
  item.title = label;
  item.text = std::move(text);
  item.conversation_id = identity.session_key;
  item.priority = rules.urgent ? domain::model::Priority::urgent : domain::model::Priority::normal;
  item.ttl_seconds = rules.ttl_seconds;
  const bool test = signal.kind == Kind::test;
  // The receipt key is built from the activity id, so the same event leads back to the same job.
  auto outcome = db_jobs::ingest_event_at(connection, *source, std::move(item), test ? "caption_test" : "speak",
                                          "agent:" + identity.id, 0, std::nullopt, now_ms);
  // An earlier job is handed back untouched; the changes below are for a new one only.
  if (!outcome || !outcome->created) return outcome;
  domain::model::Job& job = outcome->job;
  job.source_name = label;
  job.caption_only = delivery.captions_only || test || (rule && rule->route == Route::captions);
  // A permission job ready at 10000 becomes ready at 11500; an `answered` signal of its turn
  // recorded in between cancels it through close_agent_session.
  if (signal.kind == Kind::permission) job.ready_at += kPermissionDelayMs;
  // The changes above are made to the copy in `outcome` and reach the table only through this
  // save.
  if (auto saved = db_jobs::save_job_at(connection, job, now_ms); !saved) return std::unexpected(saved.error());
  return outcome;
}

}  // namespace

Result<void> migrate_agent_activity(sqlite::Connection& connection) { return connection.execute_batch(kSchema); }

Result<AgentRecording> record_agent_signal(sqlite::Connection& connection, const AgentDeliveryInput& delivery,
                                           const AgentIdentity& identity, std::int64_t now_ms) {
  const Signal& signal = delivery.signal;
  // Opened before the first read, so that the duplicate and stale checks form one unit with the
  // writes that rest on them.
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto seen = connection.query_optional<std::tuple<std::string, std::optional<std::string>>>(
      "SELECT fingerprint, job_id FROM agent_activity WHERE id=?1", identity.id);
  if (!seen) return std::unexpected(seen.error());
  // Must come before the stale check: a repeated `finished` would otherwise meet its own closed
  // row and be answered as stale instead of duplicate.
  if (*seen) {
    auto& [fingerprint, job_id] = **seen;
    if (fingerprint != identity.fingerprint) return fail(kConflictingIdentityText);
    return AgentRecording{duplicate_answer(job_id), {}};
  }
  const KindRules rules = rules_of(signal.kind);
  if (rules.stale_check) {
    auto stale =
        connection.query_row<std::int64_t>(kStaleCheck, identity.session_key, signal.occurred_at, signal.turn);
    if (!stale) return std::unexpected(stale.error());
    if (*stale != 0) return AgentRecording{stale_answer(), {}};
  }
  // Must run before the insert below: a `failed` signal is itself pending, so it would select its
  // own row and cancel the job just made for it.
  auto superseded = close_agent_session(connection, identity.session_key, signal, now_ms);
  if (!superseded) return std::unexpected(superseded.error());

  const domain::model::ProjectRule* rule = domain::agent::governing_rule(delivery.preferences, signal.project_id);
  std::optional<std::string> text = delivery.text;
  if (!text) text = domain::agent::agent_signal_phrase(signal, delivery.preferences, rule, delivery.english);
  std::optional<std::string> job_id;
  // Without text there is no job, but the row is still inserted with a null job_id, so later
  // duplicate and stale checks see the signal.
  if (text) {
    auto outcome = announce(connection, delivery, identity, std::move(*text), rule, now_ms);
    if (!outcome) return std::unexpected(outcome.error());
    // A job of this receipt key exists already: the delivery was announced
    // before, and nothing of it is kept now (the closing above rolls back).
    if (!outcome->created) return AgentRecording{duplicate_answer(outcome->job.id), {}};
    job_id = outcome->job.id;
  }
  // Comes after the job is made, because job_id refers to jobs(id).
  auto inserted = connection.execute(
      "INSERT INTO agent_activity(id, session, turn, occurred_at, pending, closed, job_id, data, fingerprint) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)",
      identity.id, identity.session_key, signal.turn, signal.occurred_at, rules.pending, rules.closed, job_id,
      json::to_text(signal), identity.fingerprint);
  if (!inserted) return std::unexpected(inserted.error());
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  // The superseded ids are handed out only once the commit has succeeded, as a failed one undoes
  // those cancellations.
  return AgentRecording{recorded_answer(job_id), std::move(*superseded)};
}

// Looks only at rows up to the signal's time. A `started` of t2 settles what is pending in t1 or
// has no turn and leaves t2 alone; a `finished` of t2 settles t2 and the rows without a turn and
// leaves t1; `ended` settles all but failures.
Result<std::vector<std::string>> close_agent_session(sqlite::Connection& connection, std::string_view session_key,
                                                     const Signal& signal, std::int64_t now_ms) {
  bool every_turn = false;  // ?3 of the selection
  bool keep_failures = false;
  bool other_turns_only = false;
  switch (signal.kind) {
    case Kind::permission:
    case Kind::input:
    case Kind::report:
    case Kind::test: return std::vector<std::string>{};
    case Kind::started: every_turn = true; other_turns_only = true; break;
    case Kind::ended: every_turn = true; keep_failures = true; break;
    case Kind::answered:
    case Kind::finished:
    case Kind::cancelled:
    case Kind::failed: break;
  }
  // The other settling kinds need no update here: their own row is inserted closed and stands for
  // their turn.
  if (signal.kind == Kind::started || signal.kind == Kind::ended) {
    auto closed = connection.execute(kCloseTurns, session_key, signal.occurred_at, signal.kind == Kind::ended,
                                     signal.turn);
    if (!closed) return std::unexpected(closed.error());
  }
  auto ids = sqlite::query_texts(connection, kSettledRows, session_key, signal.occurred_at, every_turn, signal.turn,
                                 keep_failures, other_turns_only);
  if (!ids) return std::unexpected(ids.error());
  std::vector<std::string> cancelled;
  // An error stops the loop with earlier rows already resolved; the caller's transaction has to
  // undo them.
  for (const std::string& id : *ids) {
    auto job = resolve_agent_activity(connection, id, false, now_ms);
    if (!job) return std::unexpected(job.error());
    if (*job) cancelled.push_back(std::move(**job));
  }
  return cancelled;
}

// The lookup and the update both ask for pending=1, so an unknown or already settled id changes
// nothing and gives none.
Result<std::optional<std::string>> resolve_agent_activity(sqlite::Connection& connection, std::string_view id,
                                                          bool dismissed, std::int64_t now_ms) {
  auto job_id = connection.query_optional<std::optional<std::string>>(
      "SELECT job_id FROM agent_activity WHERE id=?1 AND pending=1", id);
  if (!job_id) return std::unexpected(job_id.error());
  auto updated =
      connection.execute("UPDATE agent_activity SET pending=0, dismissed=?2 WHERE id=?1 AND pending=1", id, dismissed);
  if (!updated) return std::unexpected(updated.error());
  // The outer optional is empty when no pending row has this id, the inner one when the row has no
  // job; in the second case `pending` has still been cleared.
  if (!*job_id || !**job_id) return std::optional<std::string>{};
  auto job = db_jobs::load_job(connection, ***job_id);
  if (!job) return std::unexpected(job.error());
  // A job that reached a final status keeps it; only the activity is settled.
  if (domain::model::is_final_status(job->status)) return std::optional<std::string>{};
  job->status = JobStatus::cancelled;
  job->wait_reason.reset();
  job->updated_at = now_ms;
  if (auto saved = db_jobs::save_job_at(connection, *job, now_ms); !saved) return std::unexpected(saved.error());
  return std::optional<std::string>(job->id);
}

Result<std::optional<std::string>> dismiss_agent_activity(sqlite::Connection& connection, std::string_view id,
                                                          std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto job = resolve_agent_activity(connection, id, true, now_ms);
  if (!job) return job;
  // Commits also when no job was cancelled, since the row itself may have been dismissed.
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return job;
}

boost::asio::awaitable<Result<AgentRecording>> record_agent_signal(const Database& db, AgentDeliveryInput delivery) {
  // Computed before `delivery` is moved into the body below. `db` is held by reference across the
  // suspension, so it must outlive the awaited call.
  AgentIdentity identity = agent_event_identity(delivery.signal, delivery.text);
  auto body = [delivery = std::move(delivery), identity = std::move(identity)](sqlite::Connection& connection) {
    return record_agent_signal(connection, delivery, identity, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<std::optional<std::string>>> dismiss_agent_activity(const Database& db,
                                                                                  std::string id) {
  // The body owns the id, because the row function takes only a view of it.
  auto body = [id = std::move(id)](sqlite::Connection& connection) {
    return dismiss_agent_activity(connection, id, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_agents
