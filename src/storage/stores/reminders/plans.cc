/*
 * Creates, lists, edits, pauses, resumes and cancels reminder plans, stored as JSON in
 * `reminder_plans`. The bodies that write a batch, an action or an edit open a transaction, load
 * and check first, change the plan in memory, save it, and commit last through one helper, so an
 * error on the way stores nothing. `reminder_batches` remembers the fingerprint and plan ids of a
 * batch, which lets a repeated request return its plans without making them again. `next_at` links
 * these plans to the pass that makes jobs: it is recalculated when the timing changes and emptied
 * by a cancel. The coroutines at the end hand the bodies to the database.
 */
#include "storage/stores/reminders/plans.h"

#include "domain/json/record.h"
#include "domain/model/source.h"
#include "platform/protection/random_uuid.h"
#include "storage/database/database.h"
#include "storage/database/row_queries.h"
#include "storage/sqlite/statement.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/jobs/ingest.h"
#include "storage/stores/meta/service_markers.h"
#include "storage/stores/operations/resources.h"
#include "storage/stores/reminders/batch_check.h"
#include "storage/stores/reminders/occurrences.h"
#include "storage/stores/reminders/schedule.h"
#include "storage/stores/sources/data_rows.h"
#include "storage/stores/sources/source_change.h"

#include <limits>
#include <tuple>
#include <utility>
#include <variant>

namespace vurn::storage::db_reminders {
namespace {

using domain::model::Batch;
using domain::model::End;
using domain::model::Plan;
using domain::model::PlanInput;
using domain::model::Schedule;
using domain::model::ScheduleDaily;
using domain::model::ScheduleInterval;
using domain::model::ScheduleOnce;
namespace json = domain::json;

// Stops at the largest value; wrapping to 0 would let an old revision number match again.
void raise_revision(Plan& plan) {
  if (plan.revision < std::numeric_limits<std::uint64_t>::max()) ++plan.revision;
}

// Called in the same transaction as the plan's save, so the record and the plan are stored
// together or not at all.
Result<void> record_result(sqlite::Connection& connection, const std::optional<std::string>& operation_id,
                           const Plan& plan) {
  return db_operations::record_operation_resource(connection, operation_id, "reminder_plan", plan.id, "result");
}

// Whether two date-time texts name the same instant.
Result<bool> same_instant(const std::string& a, const std::string& b) {
  // Compares the times as read, so two spellings of one moment count as unchanged. A text that
  // can't be read is an error, not a difference.
  auto left = reminder_time_hint(a);
  if (!left) return std::unexpected(left.error());
  auto right = reminder_time_hint(b);
  if (!right) return std::unexpected(right.error());
  return *left == *right;
}

Result<bool> same_schedule(const Schedule& next, const Schedule& stored) {
  // Both variants hold the same alternative after this line, which the std::get calls on `stored`
  // rely on.
  if (next.index() != stored.index()) return false;
  if (const auto* once = std::get_if<ScheduleOnce>(&next)) {
    return same_instant(once->at, std::get<ScheduleOnce>(stored).at);
  }
  if (const auto* interval = std::get_if<ScheduleInterval>(&next)) {
    const auto& old = std::get<ScheduleInterval>(stored);
    if (interval->every_minutes != old.every_minutes) return false;
    return same_instant(interval->start_at, old.start_at);
  }
  // Daily schedules are compared as they stand. The new one comes out of validation with sorted,
  // distinct times, as the stored one did, so the order in which the user gave them makes no
  // difference.
  return std::get<ScheduleDaily>(next) == std::get<ScheduleDaily>(stored);
}

Result<bool> same_end(const End& next, const End& stored) {
  // Past this line both ends have an `until` or neither has, so testing `next` is enough before
  // both are dereferenced.
  if (next.count != stored.count || next.until.has_value() != stored.until.has_value()) return false;
  if (!next.until) return true;
  return same_instant(*next.until, *stored.until);
}

// Gives the plans as they are stored now, with later edits or cancellations, in the order of the
// original batch. An id that no longer loads fails the whole answer.
Result<std::vector<Plan>> repeated_batch(sqlite::Connection& connection, std::string_view plan_ids) {
  auto ids = json::from_text<std::vector<std::string>>(plan_ids);
  if (!ids) return std::unexpected(ids.error());
  std::vector<Plan> plans;
  for (const std::string& id : *ids) {
    auto plan = load_reminder_plan(connection, id);
    if (!plan) return std::unexpected(plan.error());
    plans.push_back(std::move(*plan));
  }
  return plans;
}

Result<std::vector<Plan>> new_batch(sqlite::Connection& connection, std::string_view source_id, Batch batch,
                                    std::string_view fingerprint, std::int64_t now_ms,
                                    const std::optional<std::string>& operation_id) {
  // Copied before the batch is moved into the check; the row in `reminder_batches` needs it at the
  // end.
  const std::string batch_id = batch.batch_id;
  auto valid = validate_reminder_batch(std::move(batch), now_ms);
  if (!valid) return std::unexpected(valid.error());
  auto unfinished = db::count_active_reminder_plans(connection, source_id);
  if (!unfinished) return std::unexpected(unfinished.error());
  // The batch is taken whole or not at all: with room for one more plan, a batch of two is
  // refused.
  if (static_cast<std::size_t>(*unfinished) + valid->plans.size() > kMaxUnfinishedPlans) return fail(kPlanLimitText);
  std::vector<Plan> plans;
  std::vector<std::string> ids;
  for (PlanInput& input : valid->plans) {
    auto id = platform::random_uuid_v4();
    if (!id) return fail(db::kRandomUnavailableText);
    // Nothing has been emitted yet, hence the 0. The input is moved into the plan further down, so
    // its schedule and end must be read first.
    auto next = next_plan_time(input.schedule, input.end, now_ms, 0);
    if (!next) return std::unexpected(next.error());
    Plan plan;
    plan.revision = 1;
    plan.id = std::move(*id);
    plan.source_id = std::string(source_id);
    plan.input = std::move(input);
    plan.next_at = *next;
    plan.created_at = now_ms;
    if (auto saved = save_reminder_plan(connection, plan); !saved) return std::unexpected(saved.error());
    if (auto recorded = record_result(connection, operation_id, plan); !recorded) {
      return std::unexpected(recorded.error());
    }
    ids.push_back(plan.id);
    plans.push_back(std::move(plan));
  }
  // Written after the plans, when their ids are known. The order of the ids is the order of the
  // batch and of the answer to a repeat.
  auto inserted = connection.execute("INSERT INTO reminder_batches VALUES(?1,?2,?3,?4)", source_id, batch_id,
                                     fingerprint, json::to_text(ids));
  if (!inserted) return std::unexpected(inserted.error());
  return plans;
}

// Without a source id the plan of any source is accepted; with one, it has to be the plan's own.
Result<void> belongs(const Plan& plan, const std::optional<std::string>& source_id) {
  if (source_id && *source_id != plan.source_id) return fail(kOtherSourcePlanText);
  return {};
}

// The plan after the action; whether it changed.
Result<bool> apply_action(Plan& plan, std::string_view action, std::int64_t now_ms) {
  // Pausing leaves `next_at` in place; the due query passes over the plan because of `paused`.
  // Pausing a paused plan is no change, but a cancelled one is an error.
  if (action == "pause") {
    if (plan.cancelled) return fail(kInvalidPlanActionText);
    if (plan.paused) return false;
    plan.paused = true;
    return true;
  }
  if (action == "resume") {
    if (plan.cancelled) return fail(kInvalidPlanActionText);
    if (!plan.paused) return false;
    // Calculated from now, so times that went by during the pause are not made up for. `emitted`
    // goes in unchanged and still counts towards the end. If no time is left, the plan resumes
    // with an empty `next_at` and makes no more jobs.
    auto next = next_plan_time(plan.input.schedule, plan.input.end, now_ms, plan.emitted);
    if (!next) return std::unexpected(next.error());
    plan.paused = false;
    plan.next_at = *next;
    return true;
  }
  // Cancelling is final, as no action or edit here clears the flag. A second cancel succeeds
  // without a change, and a paused plan can be cancelled too.
  if (action == "cancel") {
    if (plan.cancelled) return false;
    plan.cancelled = true;
    plan.next_at.reset();
    return true;
  }
  return fail(kInvalidPlanActionText);
}

// Commits only a successful value. On an error the caller's transaction goes out of scope
// uncommitted, and the error is passed on; a failed commit replaces the value by its own error.
template <class T>
Result<T> committed(Result<T> value, sqlite::Transaction& tx) {
  if (!value) return value;
  if (auto done = tx.commit(); !done) return std::unexpected(done.error());
  return value;
}

}  // namespace

// An id without a row comes back as the error of query_row, not as an empty value.
Result<Plan> load_reminder_plan(sqlite::Connection& connection, std::string_view id) {
  auto text = connection.query_row<std::string>("SELECT data FROM reminder_plans WHERE id=?1", id);
  if (!text) return std::unexpected(text.error());
  return json::from_text<Plan>(*text);
}

// One row that can't be decoded fails the whole list; no plan is left out silently.
Result<std::vector<Plan>> decode_plans(const std::vector<std::string>& rows) {
  std::vector<Plan> plans;
  for (const std::string& text : rows) {
    auto plan = json::from_text<Plan>(text);
    if (!plan) return std::unexpected(plan.error());
    plans.push_back(std::move(*plan));
  }
  return plans;
}

// Opens no transaction itself and leaves `revision` as it was. An edit with a revision read
// earlier still fails, on the cancelled flag. json('true') writes a JSON boolean, which
// json_extract returns as 1; a plain 'true' would be stored as text. Plans already cancelled are
// simply written again.
Result<void> cancel_source_reminder_plans(sqlite::Connection& connection, std::string_view source_id) {
  auto done = connection.execute(
      "UPDATE reminder_plans SET data=json_set(data,'$.cancelled',json('true'),'$.next_at',NULL) WHERE source_id=?1",
      source_id);
  if (!done) return std::unexpected(done.error());
  return {};
}

Result<std::vector<Plan>> create_reminder_batch_body(sqlite::Connection& connection, std::string_view source_id,
                                                     Batch batch, std::string_view fingerprint, std::int64_t now_ms,
                                                     const std::optional<std::string>& operation_id) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  // The source is checked before the lookup of an earlier batch, so even an exact repeat is
  // refused while the source is disabled.
  auto source = db_sources::find_source(connection, source_id);
  if (!source) return std::unexpected(source.error());
  if (!*source) return fail(Error::not_found(sqlite::kNoRowsText));
  if (!(*source)->enabled) return fail(Error::refused(db_jobs::kSourceDisabledText));
  using Row = std::tuple<std::string, std::string>;
  auto earlier = connection.query_optional<Row>(
      "SELECT fingerprint,plan_ids FROM reminder_batches WHERE source_id=?1 AND batch_id=?2", source_id,
      batch.batch_id);
  if (!earlier) return std::unexpected(earlier.error());
  // The same batch id with the same fingerprint is a repeat: nothing is checked against the clock
  // again, no plan is written and `operation_id` is not recorded. With another fingerprint it is a
  // conflict. The batch id is looked up per source, so two sources may use the same one.
  if (*earlier) {
    const auto& [stored_fingerprint, plan_ids] = **earlier;
    if (stored_fingerprint != fingerprint) return fail(Error::conflict(kBatchConflictText));
    return committed(repeated_batch(connection, plan_ids), *tx);
  }
  return committed(new_batch(connection, source_id, std::move(batch), fingerprint, now_ms, operation_id), *tx);
}

Result<std::vector<Plan>> list_reminder_plans_body(sqlite::Connection& connection,
                                                   const std::optional<std::string>& source_id) {
  // ?1 is used twice: a NULL switches the filter off and lists the plans of every source. COALESCE
  // gives plans without a next time the largest 64-bit integer, so finished and cancelled ones
  // come last and are the first to fall to the limit.
  auto rows = db_sources::data_rows(
      connection,
      "SELECT data FROM reminder_plans WHERE (?1 IS NULL OR source_id=?1) ORDER BY "
      "COALESCE(json_extract(data,'$.next_at'),9223372036854775807),id LIMIT " +
          std::to_string(kMaxListedPlans),
      source_id);
  if (!rows) return std::unexpected(rows.error());
  return decode_plans(*rows);
}

Result<Plan> reminder_plan_action_body(sqlite::Connection& connection, std::string_view plan_id,
                                       std::string_view action, const std::optional<std::string>& source_id,
                                       std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto plan = load_reminder_plan(connection, plan_id);
  if (!plan) return plan;
  if (auto own = belongs(*plan, source_id); !own) return std::unexpected(own.error());
  auto changed = apply_action(*plan, action, now_ms);
  if (!changed) return std::unexpected(changed.error());
  // A repeated action writes nothing and keeps the revision, so a client holding that revision can
  // still edit the plan.
  if (*changed) {
    raise_revision(*plan);
    if (auto saved = save_reminder_plan(connection, *plan); !saved) return std::unexpected(saved.error());
  }
  return committed(std::move(plan), *tx);
}

Result<Plan> update_reminder_plan_body(sqlite::Connection& connection, std::string_view plan_id,
                                       std::uint64_t revision, PlanInput input,
                                       const std::optional<std::string>& source_id, std::int64_t now_ms,
                                       const std::optional<std::string>& operation_id) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto plan = load_reminder_plan(connection, plan_id);
  if (!plan) return plan;
  if (auto own = belongs(*plan, source_id); !own) return std::unexpected(own.error());
  // Guards against overwriting a change the caller has not seen: an edit based on revision 4 fails
  // once another edit or action has made it 5. It comes before the checks below, which compare the
  // input with the stored plan.
  if (plan->revision != revision) return fail(kStaleRevisionText);
  if (plan->cancelled) return fail(kCancelledEditText);
  // The key stays fixed for the life of the plan.
  if (input.key != plan->input.key) return fail(kKeyChangedText);
  // The new count must leave room for one more job: with 3 emitted, a count of 3 is refused and 4
  // is accepted.
  if (input.end.count && plan->emitted >= *input.end.count) {
    return fail("总次数必须大于已安排的 " + std::to_string(plan->emitted) + " 次");
  }
  // Wrapped as a batch of one to go through the same checks as a new plan. The id merely satisfies
  // the frame check and is not stored. There are no anchors, so a daily time starting with '@'
  // fails. The check also wants an occurrence ahead of now, even if just the title changes.
  Batch edit;
  edit.version = 1;
  edit.batch_id = "edit";
  edit.plans.push_back(std::move(input));
  auto valid = validate_reminder_batch(std::move(edit), now_ms);
  if (!valid) return std::unexpected(valid.error());
  PlanInput next = std::move(valid->plans.front());
  // Both comparisons need the old input, which is replaced further down.
  auto schedule_kept = same_schedule(next.schedule, plan->input.schedule);
  if (!schedule_kept) return std::unexpected(schedule_kept.error());
  auto end_kept = same_end(next.end, plan->input.end);
  if (!end_kept) return std::unexpected(end_kept.error());
  // With the timing unchanged, `next_at` stays as it is, so a new title does not push away an
  // occurrence that is already due. Otherwise the next time is found from now on, with the jobs
  // made so far counted towards the new end.
  if (!*schedule_kept || !*end_kept) {
    auto next_at = next_plan_time(next.schedule, next.end, now_ms, plan->emitted);
    if (!next_at) return std::unexpected(next_at.error());
    plan->next_at = *next_at;
  }
  plan->input = std::move(next);
  // Raised even if the input equals the stored one, unlike an action without effect.
  raise_revision(*plan);
  if (auto saved = save_reminder_plan(connection, *plan); !saved) return std::unexpected(saved.error());
  if (auto recorded = record_result(connection, operation_id, *plan); !recorded) {
    return std::unexpected(recorded.error());
  }
  return committed(std::move(plan), *tx);
}

boost::asio::awaitable<Result<std::vector<Plan>>> create_reminder_batch(const Database& db, std::string source_id,
                                                                        Batch batch, std::string fingerprint,
                                                                        std::int64_t now_ms,
                                                                        std::optional<std::string> operation_id) {
  // The lambda owns its arguments, as the body runs later through the database while the coroutine
  // is suspended. It is mutable so that the batch can be moved on instead of copied; after one run
  // the captured batch is used up.
  auto body = [source_id = std::move(source_id), batch = std::move(batch), fingerprint = std::move(fingerprint),
               now_ms, operation_id = std::move(operation_id)](sqlite::Connection& connection) mutable {
    return create_reminder_batch_body(connection, source_id, std::move(batch), fingerprint, now_ms, operation_id);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<std::vector<Plan>>> list_reminder_plans(const Database& db,
                                                                      std::optional<std::string> source_id) {
  auto body = [source_id = std::move(source_id)](sqlite::Connection& connection) {
    return list_reminder_plans_body(connection, source_id);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<Plan>> reminder_plan_action(const Database& db, std::string plan_id, std::string action,
                                                          std::optional<std::string> source_id, std::int64_t now_ms) {
  // Not mutable: the body takes views and references into the captures, which live as long as the
  // lambda.
  auto body = [plan_id = std::move(plan_id), action = std::move(action), source_id = std::move(source_id),
               now_ms](sqlite::Connection& connection) {
    return reminder_plan_action_body(connection, plan_id, action, source_id, now_ms);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<Plan>> update_reminder_plan(const Database& db, std::string plan_id,
                                                          std::uint64_t revision, PlanInput input,
                                                          std::optional<std::string> source_id, std::int64_t now_ms,
                                                          std::optional<std::string> operation_id) {
  // `input` is moved out of the capture, so this body too is good for a single run.
  auto body = [plan_id = std::move(plan_id), revision, input = std::move(input), source_id = std::move(source_id),
               now_ms, operation_id = std::move(operation_id)](sqlite::Connection& connection) mutable {
    return update_reminder_plan_body(connection, plan_id, revision, std::move(input), source_id, now_ms,
                                     operation_id);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_reminders
