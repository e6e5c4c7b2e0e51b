/*
 * Settles a review run from the stored states of its members and delivers the result through a
 * summary job. finish_mail_review_tx recounts the members, derives the final state and, for a
 * partial or completed run, calls deliver_summary, which may still turn the run to failed; the run
 * is written back last. All of that shares one connection and one transaction, so an error on the
 * way leaves neither job nor run changed. A separate pending table remembers runs that owe a
 * result: mark_review_result_pending adds a row, and a finish that reaches any state but
 * interrupted removes it.
 */
#include "storage/stores/mail_review/finish.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "domain/content/utf8_text.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/mail_policy/mail_verdict.h"
#include "domain/mail_policy/review_summary.h"
#include "domain/model/job.h"
#include "domain/model/mail_analysis_state.h"
#include "domain/model/review_scope.h"
#include "domain/operation/fingerprint.h"
#include "domain/text/white_space.h"
#include "platform/protection/random_uuid.h"
#include "storage/database/database.h"
#include "storage/sqlite/text_rows.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/mail_review/runs.h"
#include "storage/stores/mail_review/scope.h"
#include "storage/stores/operations/resources.h"

namespace vurn::storage::db_mail_review {
namespace {

using domain::mail_policy::ReviewSummaryItem;
using domain::model::Job;
using domain::model::JobKind;
using domain::model::JobStatus;
using domain::model::MailAnalysisState;
using domain::model::MailAnalysisStateText;
using domain::model::ReviewRun;

// One member mail as read from the database. The analysis and message stay raw JSON text, so
// counting states needs no parsing and only reported rows are decoded.
struct MemberRow {
  std::uint32_t uid = 0;
  MailAnalysisStateText state;
  std::optional<std::string> analysis;
  std::optional<std::string> message;
};

// The inner join needs a localized row with the same key and run, so a member without one yields
// no row and is missing from the total as well. The descending UID order carries through to the
// reported items and from there into the result hash.
Result<std::vector<MemberRow>> member_rows(sqlite::Connection& connection, std::string_view run_id) {
  auto statement = connection.prepare(
      "SELECT l.uid,l.analysis_state,l.analysis_json,COALESCE(l.header_json,l.message_json) FROM "
      "mail_review_members m JOIN mail_review_localized l ON l.key=m.key AND l.run_id=m.run_id WHERE m.run_id=?1 "
      "ORDER BY l.uid DESC");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(run_id); !bound) return std::unexpected(bound.error());
  std::vector<MemberRow> rows;
  while (true) {
    auto stepped = statement->step();
    if (!stepped) return std::unexpected(stepped.error());
    if (!*stepped) return rows;
    auto uid = statement->get<std::int64_t>(0);
    auto state = statement->get<std::string>(1);
    auto analysis = statement->get<std::optional<std::string>>(2);
    auto message = statement->get<std::optional<std::string>>(3);
    if (!uid) return std::unexpected(uid.error());
    if (!state) return std::unexpected(state.error());
    if (!analysis) return std::unexpected(analysis.error());
    if (!message) return std::unexpected(message.error());
    // SQLite integers are signed 64-bit, so the range is checked before the narrowing cast:
    // 4294967296 is an error here, where the cast alone would turn it into UID 0.
    if (*uid < 0 || *uid > std::numeric_limits<std::uint32_t>::max()) {
      return fail("UID out of range: " + std::to_string(*uid));
    }
    rows.push_back(MemberRow{static_cast<std::uint32_t>(*uid), MailAnalysisStateText(std::move(*state)),
                             std::move(*analysis), std::move(*message)});
  }
}

// Rows that are not done, or lack either text, are skipped without an error, so the list can be
// shorter than the rows or empty. JSON that does not parse is different: it fails the call and
// with it the whole finish.
Result<std::vector<ReviewSummaryItem>> reported_items(const std::vector<MemberRow>& rows) {
  std::vector<ReviewSummaryItem> items;
  for (const MemberRow& row : rows) {
    if (row.state != MailAnalysisState::done || !row.analysis || !row.message) continue;
    auto message = domain::json::from_text<domain::model::MailMessage>(*row.message);
    if (!message) return std::unexpected(message.error());
    auto analysis = domain::json::from_text<domain::model::Analysis>(*row.analysis);
    if (!analysis) return std::unexpected(analysis.error());
    items.push_back(ReviewSummaryItem{std::move(*message), row.uid, std::move(*analysis)});
  }
  return items;
}

// One such item is enough for deliver_summary to go ahead; the promotional and verification items
// are then still handed to the composer with the rest.
bool is_ordinary(const ReviewSummaryItem& item) {
  return !item.analysis.is_promotion(&item.message) &&
         !domain::mail_policy::is_verification_code_analysis(item.analysis, &item.message);
}

// SHA-256 of the compact JSON [[[uid, subject, from, analysis], ...], failed].
std::string result_version(const std::vector<ReviewSummaryItem>& items, std::uint64_t failed) {
  // One item with UID 7, subject Hi, sender a and 2 failures gives [[[7,"Hi","a",analysis]],2]; no
  // items and no failures give [[],0]. The item order is part of the hash, so it relies on the
  // fixed order of member_rows.
  std::string text = "[[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ',';
    text += '[' + std::to_string(items[i].uid) + ',';
    domain::json::write_string(text, items[i].message.subject);
    text += ',';
    domain::json::write_string(text, items[i].message.from);
    text += ',';
    domain::json::write_text(text, items[i].analysis);
    text += ']';
  }
  text += "]," + std::to_string(failed) + ']';
  return domain::operation::sha256_hex(text);
}

Result<Job> new_summary_job(const ReviewRun& run, std::string_view sensitivity, std::string summary,
                            std::string detail, std::int64_t now_ms) {
  // The job is only built in memory here; the caller saves it and records which run it belongs to.
  std::optional<std::string> id = platform::random_uuid_v4();
  if (!id) return fail("Random UUID unavailable");
  Job job;
  job.id = std::move(*id);
  job.source_id = "local-ui";
  job.source_name = run.source_name;
  job.kind = JobKind::mail_review;
  job.title = kReviewSummaryTitle;
  // The short summary goes into text and the full detail into original_text; revise_job later
  // updates the two under different conditions.
  job.text = std::move(summary);
  job.original_text = std::move(detail);
  job.status = JobStatus::queued;
  job.priority = domain::model::Priority::normal;
  job.sensitivity = std::string(sensitivity);
  job.output_language = run.output_language;
  job.summary_mode = domain::model::SummaryMode::ai;
  // One timestamp serves all four fields, so neither ready_at nor merge_until lies after the
  // creation time.
  job.created_at = job.updated_at = job.ready_at = job.merge_until = now_ms;
  return job;
}

// The spoken-summary check: not blank, at most 1200 characters.
bool may_be_spoken(std::string_view text) {
  // The limit counts characters, not bytes: 1200 Chinese characters take 3600 bytes in UTF-8 and
  // still pass, while 1201 do not.
  return !domain::text::is_blank(text) && domain::content::char_count(text) <= 1200;
}

// A waiting job takes the new spoken text only when its own is empty or
// could not be spoken; the full text shows the latest result behind the
// prefix once it differs from what the job shows.
Result<void> revise_job(sqlite::Connection& connection, const ReviewRun& run, const std::string& job_id,
                        const std::string& summary, const std::string& detail, std::int64_t now_ms) {
  auto job = db_jobs::load_job(connection, job_id);
  if (!job) return {};  // a summary job that is gone is not an error
  const bool waiting = job->status == JobStatus::pending_summary || job->status == JobStatus::queued;
  // For example, a pending_summary job with an empty text takes the new summary and moves to
  // queued, with its wait reason and error cleared. A waiting job whose text already passes the
  // check keeps its wording.
  if (waiting && !may_be_spoken(job->text)) {
    job->text = summary;
    job->output_language = run.output_language;
    job->status = JobStatus::queued;
    job->wait_reason.reset();
    job->error.reset();
    job->updated_at = now_ms;
    if (auto saved = db_jobs::save_job(connection, *job); !saved) return saved;
  }
  const std::string revised = kRevisedSummaryPrefix + detail;
  // Comparing with both forms makes a repeated finish harmless. If the job shows detail A, another
  // A changes nothing, B is stored as prefix plus B, and a second B matches the revised form and
  // writes nothing. A later return to A is stored as prefix plus A.
  if (job->original_text != detail && job->original_text != revised) {
    job->original_text = revised;
    job->updated_at = now_ms;
    if (auto saved = db_jobs::save_job(connection, *job); !saved) return saved;
    auto counted = connection.execute("UPDATE mail_review_delivery SET revision=revision+1 WHERE run_id=?1", run.id);
    if (!counted) return std::unexpected(counted.error());
  }
  return {};
}

// Takes the first run of the same scope that has a job, in the order same_scope_reviews returns
// them. An empty optional means that none has one and is not an error.
Result<std::optional<std::string>> earlier_scope_job(sqlite::Connection& connection, const ReviewRun& run,
                                                     std::span<const std::uint32_t> uids) {
  auto runs = same_scope_reviews(connection, run, uids);
  if (!runs) return std::unexpected(runs.error());
  for (const ReviewRun& other : *runs) {
    auto job = delivery_job_for_run(connection, other.id);
    if (!job) return std::unexpected(job.error());
    if (*job) return job;
  }
  return std::optional<std::string>();
}

// Delivers the result through the scope's one summary job; "failed" when no
// item is worth reporting.
Result<void> deliver_summary(sqlite::Connection& connection, ReviewRun& run, const std::vector<MemberRow>& rows,
                             std::string_view sensitivity, std::int64_t now_ms) {
  auto items = reported_items(rows);
  if (!items) return std::unexpected(items.error());
  // none_of is also true for an empty list, so having no items and having only promotions or codes
  // both end here. This is an outcome of the run, not an error: the empty success lets
  // finish_mail_review_tx go on and store the failed state.
  if (std::none_of(items->begin(), items->end(), is_ordinary)) {
    run.state = domain::model::ReviewState::failed;
    run.error = kNothingToReportText;
    return {};
  }
  auto [summary, detail] = domain::mail_policy::compose_review_summary_text(run, *items, run.failed);
  // The failure count is hashed along with the items, so a change in failures alone gives a new
  // version.
  const std::string version = result_version(*items, run.failed);
  auto uids = review_member_uids(connection, run.id);
  if (!uids) return std::unexpected(uids.error());
  const std::string scope = domain::model::review_scope_key(run, *uids);

  // Three lookups run in order: the job tied to this run, the one stored under the scope key, then
  // one from another run of the same scope. A new job is made only when all three come up empty,
  // which keeps a scope to a single job.
  auto job_id = delivery_job_for_run(connection, run.id);
  if (!job_id) return std::unexpected(job_id.error());
  // Remembered now because the later lookups overwrite job_id; it decides below whether the run
  // needs an alias row.
  const bool own = job_id->has_value();
  if (!own) {
    job_id = connection.query_optional<std::string>(
        "SELECT job_id FROM mail_review_scope_delivery WHERE scope_key=?1", scope);
    if (!job_id) return std::unexpected(job_id.error());
  }
  if (!*job_id) {
    job_id = earlier_scope_job(connection, run, *uids);
    if (!job_id) return std::unexpected(job_id.error());
  }
  if (*job_id) {
    const std::string& id = **job_id;
    // Fills in the scope row when the job was found by another route. A row already there keeps
    // its job.
    auto scoped = connection.execute(
        "INSERT OR IGNORE INTO mail_review_scope_delivery(scope_key,job_id) VALUES(?1,?2)", scope, id);
    if (!scoped) return std::unexpected(scoped.error());
    // A job found through the scope has no link to this run yet, so the alias records one.
    if (!own) {
      auto alias = connection.execute(
          "INSERT OR IGNORE INTO mail_review_delivery_alias(run_id,job_id) VALUES(?1,?2)", run.id, id);
      if (!alias) return std::unexpected(alias.error());
    }
    if (auto revised = revise_job(connection, run, id, summary, detail, now_ms); !revised) return revised;
  } else {
    auto job = new_summary_job(run, sensitivity, summary, detail, now_ms);
    if (!job) return std::unexpected(job.error());
    // The job is saved before the rows below, which refer to it by id.
    if (auto saved = db_jobs::save_job(connection, *job); !saved) return saved;
    auto delivered =
        connection.execute("INSERT INTO mail_review_delivery(run_id,job_id) VALUES(?1,?2)", run.id, job->id);
    if (!delivered) return std::unexpected(delivered.error());
    auto scoped = connection.execute(
        "INSERT OR IGNORE INTO mail_review_scope_delivery(scope_key,job_id) VALUES(?1,?2)", scope, job->id);
    if (!scoped) return std::unexpected(scoped.error());
  }
  // Both branches insert a scope row if there was none, and this fills it with the latest texts,
  // even when the job itself kept its first spoken wording.
  auto result = connection.execute(
      "UPDATE mail_review_scope_delivery SET result_version=?2,summary_text=?3,detail_text=?4 WHERE scope_key=?1",
      scope, version, summary, detail);
  if (!result) return std::unexpected(result.error());
  // Looked up again rather than reusing job_id, since the branches above may just have written the
  // link for this run.
  auto delivery = delivery_job_for_run(connection, run.id);
  if (!delivery) return std::unexpected(delivery.error());
  if (*delivery) return db_operations::link_review_result_job(connection, run.id, **delivery);
  return {};
}

}  // namespace

// The order of steps matters: check the attempt, count the members, derive the state, deliver,
// settle the pending marker, put back a worker's stop, then write. Nothing lasts until the commit
// at the end.
Result<void> finish_mail_review_tx(sqlite::Connection& connection, ReviewRun run, std::string_view sensitivity,
                                   std::int64_t now_ms, bool keep_stop) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  // Read inside the transaction, so the attempt and any cancellation are judged by what is stored
  // now, not by the caller's copy.
  auto stored = get_mail_review(connection, run.id);
  if (!stored) return std::unexpected(stored.error());
  if (stored->attempt != run.attempt) return {};  // a newer attempt has taken over
  // A stored cancellation wins over the state the caller brings. The run still gets fresh counts,
  // but skips the state rules and the delivery below, and its pending marker is cleared.
  if (stored->state == domain::model::ReviewState::cancelled) run.state = domain::model::ReviewState::cancelled;
  // A run its worker stopped keeps that end and its reason, whatever its
  // members say, in the same write that judges them.
  const bool stopped = keep_stop && run.state == domain::model::ReviewState::failed;
  // Copied here because the branches below overwrite or reset run.error.
  const std::optional<std::string> stop_error = run.error;

  auto rows = member_rows(connection, run.id);
  if (!rows) return std::unexpected(rows.error());
  run.total = rows->size();
  run.completed = 0;
  run.failed = 0;
  // The comparisons add 0 or 1 to the counts. Counting from zero on every finish means that totals
  // brought in by the caller never matter.
  for (const MemberRow& row : *rows) {
    run.completed += domain::model::analysis_settled(row.state);
    run.failed += row.state == MailAnalysisState::failed;
  }
  run.updated_at = now_ms;
  if (run.state != domain::model::ReviewState::cancelled) {
    // With 10 members, 7 completed and 2 failed make 9, so the run is interrupted; 8 and 2 give
    // partial, 10 and 0 completed, 0 and 10 failed. A run without members passes the first test,
    // as 0 is not less than 0, and ends as failed in the second.
    if (run.completed + run.failed < run.total) {
      run.state = domain::model::ReviewState::interrupted;
      run.error = kReviewUnfinishedText;
    } else if (run.completed == 0) {
      run.state = domain::model::ReviewState::failed;
      run.error = kNoAnalysisText;
    } else if (run.failed > 0) {
      // A partial run keeps the error it came in with; only the completed branch resets it.
      run.state = domain::model::ReviewState::partial;
    } else {
      run.state = domain::model::ReviewState::completed;
      run.error.reset();
    }
    // An interrupted run gets no summary yet. Delivery takes the run by reference and may change
    // its state to failed, so the tests after this point see the outcome of the delivery.
    if (run.state == domain::model::ReviewState::partial || run.state == domain::model::ReviewState::completed) {
      if (auto delivered = deliver_summary(connection, run, *rows, sensitivity, now_ms); !delivered) {
        return delivered;
      }
    }
  }
  // An interrupted run still owes its result, so its marker stays and pending_review_results goes
  // on listing it. This test comes before a stop is put back, so it goes by what the members say.
  if (run.state != domain::model::ReviewState::interrupted) {
    auto cleared = connection.execute("DELETE FROM mail_review_result_pending WHERE run_id=?1", run.id);
    if (!cleared) return std::unexpected(cleared.error());
  }
  // Put back last, so a stopped run whose members had all finished still delivers its summary,
  // although the run itself is stored as failed.
  if (stopped) {
    run.state = domain::model::ReviewState::failed;
    run.error = stop_error;
  }
  // State, counts and error live in one JSON text, so they are replaced together.
  auto written = connection.execute("UPDATE mail_reviews SET data=?2 WHERE id=?1", run.id, domain::json::to_text(run));
  if (!written) return std::unexpected(written.error());
  return tx->commit();
}

boost::asio::awaitable<Result<void>> finish_mail_review(const Database& db, ReviewRun run, std::string sensitivity,
                                                        bool keep_stop) {
  // The body owns its arguments and reads the connection's clock when it runs, so time spent
  // waiting for the database is not hidden in an older timestamp.
  auto body = [run = std::move(run), sensitivity = std::move(sensitivity), keep_stop](sqlite::Connection& c) {
    return finish_mail_review_tx(c, run, sensitivity, c.clock().now_ms(), keep_stop);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<void>> mark_review_result_pending(const Database& db, std::string run_id) {
  // A database call of its own, apart from the finishing transaction, so a finish that rolls back
  // leaves the marker in place.
  auto body = [run_id = std::move(run_id)](sqlite::Connection& c) -> Result<void> {
    auto marked = c.execute("INSERT OR IGNORE INTO mail_review_result_pending(run_id) VALUES(?1)", run_id);
    if (!marked) return std::unexpected(marked.error());
    return {};
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<std::vector<std::string>>> pending_review_results(const Database& db) {
  auto body = [](sqlite::Connection& c) {
    // The query sets no order, so callers cannot rely on the sequence of the run ids.
    return sqlite::query_texts(c, "SELECT run_id FROM mail_review_result_pending");
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_mail_review
