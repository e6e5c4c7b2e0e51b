/*
 * Finishes the classification of a mail whose live decision was left open. A caller asks whether
 * the mail is still pending, classifies it elsewhere, and hands the analysis back with the job,
 * attempt and event it belongs to. Inside one transaction the job and source are checked again,
 * the ledger row, visibility and decision are written, and the visibility of the job's events then
 * decides whether the job goes on or is cancelled. The awaitable forms run the same steps through
 * the database's call queue.
 */
#include "storage/stores/mail/recovery.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "domain/json/record.h"
#include "domain/mail_policy/mail_verdict.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/briefings/membership.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/mail/visibility.h"

namespace vurn::storage::db_mail {

using domain::model::JobStatus;
namespace {

// Must match the sender line that apply_mail_summary_inputs_body puts in front of a body, since
// mail_message_from_event cuts by this constant's length in bytes, not in characters.
constexpr std::string_view kSenderPrefix = "发件人：";

// Whether any of the job's events stays visible.
Result<bool> any_event_visible(sqlite::Connection& connection, const domain::model::Job& job) {
  // Stops at the first visible event; an empty list of events answers false, which the caller
  // treats as nothing left to summarise.
  auto events = load_event_for_visibility(connection, job.event_ids);
  if (!events) return std::unexpected(events.error());
  for (const auto& event : *events) {
    auto visible = is_event_visible(connection, event);
    if (!visible) return std::unexpected(visible.error());
    if (*visible) return true;
  }
  return false;
}

}  // namespace

// Splits a body of the form prefix, sender, newline, text: "发件人：Ann\nHello" gives from "Ann" and
// body "Hello". Without the prefix, or with the prefix but no newline after it, the event's source
// stands in as sender and the body is kept whole. The uid is not filled in, so the result suits
// classification, not locating the mail.
domain::model::MailMessage mail_message_from_event(const domain::model::EventRecord& event) {
  domain::model::MailMessage mail;
  mail.subject = event.title;
  mail.date = event.mail_date.value_or("");
  const std::string_view body = event.body;
  const auto line_end = body.starts_with(kSenderPrefix) ? body.find('\n') : std::string_view::npos;
  if (line_end != std::string_view::npos) {
    mail.from = std::string(body.substr(kSenderPrefix.size(), line_end - kSenderPrefix.size()));
    mail.body = std::string(body.substr(line_end + 1));
  } else {
    mail.from = event.source;
    mail.body = event.body;
  }
  return mail;
}

// The inner join makes a mail without a decision row or without a ledger row answer false. A
// ledger row marked done still counts as open while its analysis_json is NULL.
Result<bool> live_mail_recovery_pending(sqlite::Connection& connection, std::string_view key) {
  return connection.query_row<bool>(
      "SELECT EXISTS(SELECT 1 FROM live_mail_decisions d JOIN mail_ledger l ON l.key=d.key WHERE d.key=?1 AND "
      "d.state IN ('processing','uncertain') AND (l.analysis_state<>'done' OR l.analysis_json IS NULL))",
      key);
}

boost::asio::awaitable<Result<bool>> live_mail_recovery_pending(const Database& db, std::string key) {
  auto body = [key = std::move(key)](sqlite::Connection& connection) {
    return live_mail_recovery_pending(connection, key);
  };
  co_return co_await db.call(std::move(body));
}

Result<bool> finish_live_mail_recovery(sqlite::Connection& connection, const LiveMailRecovery& recovery,
                                       std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto job = db_jobs::load_job(connection, recovery.job_id);
  if (!job) return std::unexpected(job.error());
  const auto& ids = job->event_ids;
  // The classification ran outside this transaction, so the job may have moved on meanwhile. A
  // different or cleared attempt id means another run took over, and this result must not touch
  // the job.
  if (job->status != JobStatus::pending_summary || job->summary_retry.attempt_id != recovery.attempt_id ||
      job->handled ||
      job->deleted || std::find(ids.begin(), ids.end(), recovery.event.id) == ids.end()) {
    return fail(kRecoveryJobChangedText);
  }
  // A switch absent from the source's JSON counts as off, through the COALESCE to 0.
  auto enabled = connection.query_row<bool>(
      "SELECT COALESCE(json_extract(data,'$.enabled'),0) AND COALESCE(json_extract(data,'$.summary_enabled'),0) "
      "FROM sources WHERE id=?1",
      recovery.event.source_id);
  if (!enabled) return std::unexpected(enabled.error());
  if (!*enabled) return fail(kRecoverySourceOffText);
  if (!recovery.event.mail_identity) return fail(kRecoveryNoIdentityText);
  const std::string& key = *recovery.event.mail_identity;
  // Only a pending or failed row takes the analysis, so a finished one is never overwritten; an
  // owner already recorded is kept, and 'live' fills in only for NULL.
  auto changed = connection.execute(
      "UPDATE mail_ledger SET analysis_state='done',analysis_json=?2,error=NULL,summary_owner=COALESCE(summary_"
      "owner,'live') WHERE key=?1 AND analysis_state IN ('pending','failed')",
      key, domain::json::to_text(recovery.analysis));
  if (!changed) return std::unexpected(changed.error());
  // No row changed: either the mail was finished elsewhere, and the stored analysis stands while
  // this one is dropped, or the row is in another state and the caller is told to retry.
  if (*changed == 0) {
    auto done = connection.query_row<bool>(
        "SELECT analysis_state='done' AND analysis_json IS NOT NULL FROM mail_ledger WHERE key=?1", key);
    if (!done) return std::unexpected(done.error());
    if (!*done) return fail(kRecoveryBusyText);
  } else {
    const domain::model::MailMessage mail = mail_message_from_event(recovery.event);
    if (auto set = set_mail_visibility(connection, key, recovery.analysis, &mail); !set) {
      return std::unexpected(set.error());
    }
    // The order decides: a mail that passes both tests is recorded as a promotion.
    const char* state = recovery.analysis.is_promotion(&mail) ? "promotion"
                        : domain::mail_policy::is_verification_code_analysis(recovery.analysis, &mail)
                            ? "verification"
                            : "ordinary";
    if (auto updated = connection.execute("UPDATE live_mail_decisions SET state=?2,updated_at=?3 WHERE key=?1", key,
                                          state, now_ms);
        !updated) {
      return std::unexpected(updated.error());
    }
  }
  // Has to follow the visibility update above, so that the new verdict counts. All the job's
  // events are looked at, because one filtered mail must not cancel a job that still has others to
  // report.
  auto visible = any_event_visible(connection, *job);
  if (!visible) return std::unexpected(visible.error());
  bool cancelled = false;
  if (!*visible) {
    job->status = JobStatus::cancelled;
    job->wait_reason = kMailFilteredReason;
    job->error.reset();
    // Dropping the attempt with the status makes a late second finish for the same attempt fail
    // the check at the top.
    job->summary_retry.attempt_id.reset();
    job->summary_retry.started_at.reset();
    job->updated_at = now_ms;
    if (auto saved = db_jobs::save_job_at(connection, *job, now_ms); !saved) return std::unexpected(saved.error());
    if (auto followed = db_briefings::invalidate_briefings_of_original(connection, *job, now_ms); !followed) {
      return std::unexpected(followed.error());
    }
    cancelled = true;
  }
  // The ledger, decision and job changes become permanent together, and only here; every earlier
  // return skips the commit.
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return cancelled;
}

boost::asio::awaitable<Result<bool>> finish_live_mail_recovery(const Database& db, LiveMailRecovery recovery) {
  auto body = [recovery = std::move(recovery)](sqlite::Connection& connection) {
    return finish_live_mail_recovery(connection, recovery, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_mail
