/*
 * Keeps review runs as JSON records in mail_reviews, with their mails linked through
 * mail_review_members to shared rows in mail_ledger. Creating a run first looks for an earlier one
 * of the same scope; starting it sets the state to queued and stores a new attempt id. Later saves
 * must carry that attempt id, which is how writes from an older attempt are dropped. After a
 * restart, recover_mail_reviews moves active runs to interrupted, a state from which
 * start_mail_review accepts them again. The awaitable overloads run the connection functions
 * through Database::call.
 */
#include "storage/stores/mail_review/runs.h"

#include <limits>

#include "domain/json/record.h"
#include "domain/model/mail_account.h"
#include "platform/protection/random_uuid.h"
#include "storage/database/database.h"
#include "storage/sqlite/text_rows.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/mail/analysis_recovery.h"
#include "storage/stores/mail_review/scope.h"
#include "storage/stores/operations/resources.h"

namespace vurn::storage::db_mail_review {
namespace {

using domain::model::ReviewRun;

// Replaces only the JSON; the source_id and created_at columns keep the values from the insert. An
// id that matches no row is not reported as an error.
Result<void> write_data(sqlite::Connection& connection, const ReviewRun& run) {
  auto changed = connection.execute("UPDATE mail_reviews SET data=?2 WHERE id=?1", run.id,
                                    domain::json::to_text(run));
  if (!changed) return std::unexpected(changed.error());
  return {};
}

// SQLite integers are 64 bits wide, so the range is checked before narrowing. 4294967295 passes,
// while 4294967296 would wrap to 0 in the cast and name another mail.
Result<std::uint32_t> u32_of(std::int64_t value) {
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
    return fail("Integer out of range: " + std::to_string(value));
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// The search for an earlier run and the insert share one transaction, so the run, its members and
// the operation link are committed together. When an earlier run is found, the new id is discarded
// and the caller must go on with the id in the returned run.
Result<CreatedReview> create_mail_review(sqlite::Connection& connection, const ReviewRun& run,
                                         const std::vector<std::uint32_t>& uids,
                                         const std::optional<std::string>& operation) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto earlier = same_scope_reviews(connection, run, uids);
  if (!earlier) return std::unexpected(earlier.error());
  if (!earlier->empty()) {
    ReviewRun& first = earlier->front();
    auto counts = read_review_counts(connection, first.id);
    if (!counts) return std::unexpected(counts.error());
    // Compares with analysed, not completed, because an expired member is completed but has no
    // usable analysis. With 5 members, 4 analysed and 1 expired, reused is false and
    // start_mail_review can still queue the run. A run without members gives 0 == 0 and counts as
    // reused unless it is active.
    const bool reused = counts->analysed == counts->total && !domain::model::review_active(first.state);
    if (auto ok = db_operations::record_operation_resource(connection, operation, "mail_review", first.id, "result");
        !ok) {
      return std::unexpected(ok.error());
    }
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    return CreatedReview{std::move(first), reused};
  }
  auto inserted = connection.execute("INSERT INTO mail_reviews(id,source_id,created_at,data) VALUES(?1,?2,?3,?4)",
                                     run.id, run.source_id, run.created_at, domain::json::to_text(run));
  if (!inserted) return std::unexpected(inserted.error());
  // The key comes from account, mailbox, uid_validity and uid, so the same mail yields the same
  // key in every run. DO NOTHING keeps an existing ledger row, with whatever it already holds, and
  // the run only gains a member link to it.
  for (std::uint32_t uid : uids) {
    const std::string key = domain::model::mail_ledger_key(run.account, run.mailbox, run.uid_validity, uid);
    auto row = connection.execute(
        "INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid) VALUES(?1,?2,?3,?4,?5) ON CONFLICT(key) DO "
        "NOTHING",
        key, run.account, run.mailbox, static_cast<std::int64_t>(run.uid_validity), static_cast<std::int64_t>(uid));
    if (!row) return std::unexpected(row.error());
    auto member = connection.execute("INSERT INTO mail_review_members(run_id,key) VALUES(?1,?2)", run.id, key);
    if (!member) return std::unexpected(member.error());
  }
  if (auto ok = db_operations::record_operation_resource(connection, operation, "mail_review", run.id, "created");
      !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
  return CreatedReview{run, false};
}

// Both refusals come before the first write. A run with no members is also refused with
// kNothingNewText, since 0 analysed equals 0 total. Runs that are cancelled, interrupted or ended
// can be queued again as long as a member lacks an analysis.
Result<void> start_mail_review(sqlite::Connection& connection, std::string_view run_id, std::string_view attempt,
                               std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto run = get_mail_review(connection, run_id);
  if (!run) return std::unexpected(run.error());
  if (domain::model::review_active(run->state)) return fail(kReviewRunningText);
  auto counts = read_review_counts(connection, run_id);
  if (!counts) return std::unexpected(counts.error());
  if (counts->analysed == counts->total) return fail(kNothingNewText);
  // OR IGNORE lets a restart pass over rows left by an earlier start, so a run that already has a
  // started row keeps its first started_at.
  auto owed = connection.execute("INSERT OR IGNORE INTO mail_review_result_pending(run_id) VALUES(?1)", run_id);
  if (!owed) return std::unexpected(owed.error());
  auto marked =
      connection.execute("INSERT OR IGNORE INTO mail_review_started(run_id,started_at) VALUES(?1,?2)", run_id, now_ms);
  if (!marked) return std::unexpected(marked.error());
  run->state = domain::model::ReviewState::queued;
  // The new attempt id cuts off whoever still holds the old one: save_mail_review compares it and
  // skips their writes. write_data is called directly here because save_mail_review would reject
  // the changed attempt and hold on to a cancelled state.
  run->attempt = attempt;
  run->error.reset();
  run->updated_at = now_ms;
  if (auto ok = write_data(connection, *run); !ok) return ok;
  return tx->commit();
}

Result<void> save_mail_review(sqlite::Connection& connection, const ReviewRun& run) {
  auto stored = get_mail_review(connection, run.id);
  if (!stored) return std::unexpected(stored.error());
  // A stale attempt is reported as success although nothing is written. If the stored attempt is
  // B, a late save carrying A leaves the record of B untouched.
  if (stored->attempt != run.attempt) return {};
  // A worker that has not yet noticed the cancellation may still save its progress: the other
  // fields are taken from its record, only the state is held at cancelled. Leaving that state
  // takes start_mail_review.
  if (stored->state == domain::model::ReviewState::cancelled && run.state != domain::model::ReviewState::cancelled) {
    ReviewRun kept = run;
    kept.state = domain::model::ReviewState::cancelled;
    return write_data(connection, kept);
  }
  return write_data(connection, run);
}

Result<ReviewRun> get_mail_review(sqlite::Connection& connection, std::string_view run_id) {
  auto data = connection.query_row<std::string>("SELECT data FROM mail_reviews WHERE id=?1", run_id);
  if (!data) return std::unexpected(data.error());
  return domain::json::from_text<ReviewRun>(*data);
}

Result<std::vector<ReviewRun>> all_mail_reviews(sqlite::Connection& connection) {
  auto texts = sqlite::query_texts(connection, "SELECT data FROM mail_reviews");
  if (!texts) return std::unexpected(texts.error());
  std::vector<ReviewRun> runs;
  for (const std::string& text : *texts) {
    auto run = domain::json::from_text<ReviewRun>(text);
    if (!run) return std::unexpected(run.error());
    runs.push_back(std::move(*run));
  }
  return runs;
}

// Completed and failed do not overlap and need not add up to total. For 10 members with 6 done, 1
// expired and 2 failed, this gives 10, 7 and 2; the one left over is still open.
Result<ReviewProgress> mail_review_progress(sqlite::Connection& connection, std::string_view run_id) {
  auto counts = read_review_counts(connection, run_id);
  if (!counts) return std::unexpected(counts.error());
  return ReviewProgress{counts->total, counts->completed, counts->failed};
}

Result<bool> mail_review_analysis_started(sqlite::Connection& connection, std::string_view run_id) {
  auto run = get_mail_review(connection, run_id);
  if (!run) return std::unexpected(run.error());
  return run_analysis_started(connection, *run);
}

Result<LedgerIdentity> mail_ledger_identity(sqlite::Connection& connection, std::string_view key) {
  using Row = std::tuple<std::string, std::string, std::int64_t, std::int64_t>;
  auto row = connection.query_row<Row>(
      "SELECT account,mailbox,uid_validity,uid FROM mail_ledger WHERE key=?1", key);
  if (!row) return std::unexpected(row.error());
  auto uid_validity = u32_of(std::get<2>(*row));
  if (!uid_validity) return std::unexpected(uid_validity.error());
  auto uid = u32_of(std::get<3>(*row));
  if (!uid) return std::unexpected(uid.error());
  return LedgerIdentity{std::move(std::get<0>(*row)), std::move(std::get<1>(*row)), *uid_validity, *uid};
}

// The attempt id and updated_at stay as they were. If a write fails, the runs before it remain
// interrupted; calling this again skips them, as they are no longer active.
Result<void> recover_interrupted_reviews(sqlite::Connection& connection) {
  auto read = all_mail_reviews(connection);
  if (!read) return std::unexpected(read.error());
  auto runs = std::move(*read);
  for (ReviewRun& run : runs) {
    if (!domain::model::review_active(run.state)) continue;
    run.state = domain::model::ReviewState::interrupted;
    run.error = kReviewInterruptedText;
    if (auto ok = write_data(connection, run); !ok) return ok;
  }
  return {};
}

boost::asio::awaitable<Result<CreatedReview>> create_mail_review(const Database& db, ReviewRun run,
                                                                 std::vector<std::uint32_t> uids,
                                                                 std::optional<std::string> operation) {
  auto body = [run = std::move(run), uids = std::move(uids), operation = std::move(operation)](
                  sqlite::Connection& c) { return create_mail_review(c, run, uids, operation); };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<void>> start_mail_review(const Database& db, std::string run_id) {
  // The id is made before the database call, so a failure here leaves the run unchanged.
  std::optional<std::string> attempt = platform::random_uuid_v4();
  if (!attempt) co_return fail("Random UUID unavailable");
  auto body = [run_id = std::move(run_id), attempt = std::move(*attempt)](sqlite::Connection& c) {
    return start_mail_review(c, run_id, attempt, c.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<void>> save_mail_review(const Database& db, ReviewRun run) {
  // Only this overload stamps updated_at, and it does so before the call is handed over; the
  // connection overload writes the record as given.
  run.updated_at = db.clock()->now_ms();
  auto body = [run = std::move(run)](sqlite::Connection& c) { return save_mail_review(c, run); };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<ReviewRun>> get_mail_review(const Database& db, std::string run_id) {
  auto body = [run_id = std::move(run_id)](sqlite::Connection& c) { return get_mail_review(c, run_id); };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<ReviewProgress>> mail_review_progress(const Database& db, std::string run_id) {
  auto body = [run_id = std::move(run_id)](sqlite::Connection& c) { return mail_review_progress(c, run_id); };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<bool>> mail_review_analysis_started(const Database& db, std::string run_id) {
  auto body = [run_id = std::move(run_id)](sqlite::Connection& c) {
    return mail_review_analysis_started(c, run_id);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<LedgerIdentity>> mail_ledger_identity(const Database& db, std::string key) {
  auto body = [key = std::move(key)](sqlite::Connection& c) { return mail_ledger_identity(c, key); };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<void>> recover_mail_reviews(const Database& db) {
  auto body = [](sqlite::Connection& c) -> Result<void> {
    // Analyses are repaired first; if that fails, no run is touched and active ones stay active
    // for the next attempt.
    if (auto ok = db_mail::fail_interrupted_analyses(c); !ok) return ok;
    return recover_interrupted_reviews(c);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_mail_review
