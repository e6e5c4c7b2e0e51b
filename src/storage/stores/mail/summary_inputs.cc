/*
 * Lets a summary job work from a freshly read copy of a mail instead of the stored event.
 * Beginning a reload marks the job with a new id and returns a ticket; the caller fetches the mail
 * and then either completes the reload, which stores the message and resets the job for a new
 * summary, or fails it. The id ties these calls together, so a late answer to a superseded reload
 * changes nothing. When the summary is built, the stored messages are laid over the job's events.
 */
#include "storage/stores/mail/summary_inputs.h"

#include "domain/json/record.h"
#include "domain/model/job.h"
#include "domain/model/mail_account.h"
#include "domain/model/mail_config.h"
#include "domain/model/mail_message.h"
#include "domain/model/source.h"
#include "platform/protection/random_uuid.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/meta/service_markers.h"

#include <algorithm>
#include <limits>

namespace vurn::storage::db_mail {
namespace {

namespace json = domain::json;
using domain::model::Job;
using domain::model::JobKind;
using domain::model::JobStatus;

// The states in which a summary can still be replaced; both the start and the completion of a
// reload require one of them.
bool open_for_summary(const Job& job) {
  return job.status == JobStatus::failed || job.status == JobStatus::queued || job.status == JobStatus::pending_summary;
}

// A part other than a welcome greeting was spoken: one of the first `next`.
bool already_played(const Job& job) {
  // `next` is capped at the number of parts, so the range cannot run past the end. With a welcome
  // part followed by a summary part, next 1 answers false and next 2 answers true.
  const auto& parts = job.speech.parts;
  const std::size_t played = std::min<std::size_t>(job.speech.next, parts.size());
  return std::any_of(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(played),
                     [](const domain::model::SpeechPart& part) { return !part.welcome; });
}

// SQLite hands integers back as signed 64-bit values. Checking before the cast keeps a bad value
// from wrapping into another mail's number: -1 and 4294967296 fail, 4294967295 passes.
Result<std::uint32_t> as_u32(std::int64_t value) {
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) return fail("Mail identity out of range");
  return static_cast<std::uint32_t>(value);
}

// Whether the event's source still yields the mail identity of the ledger
// row: a mail source on the same account with a folder under this key.
Result<bool> source_yields(sqlite::Connection& connection, const MailReloadTicket& ticket,
                           const MailIdentityRow& row) {
  // Reads the source as it is now, not as it was when the reload began, because its account or
  // folders may have been edited while the mail was being fetched.
  auto data = connection.query_row<std::string>(
      "SELECT s.data FROM sources s JOIN events e ON e.source_id=s.id WHERE e.id=?1", ticket.event_id);
  if (!data) return std::unexpected(data.error());
  auto source = json::from_text<domain::model::Source>(*data);
  if (!source) return std::unexpected(source.error());
  if (source->kind != domain::model::SourceKind::mail) return false;
  auto config = json::from_value<domain::model::MailConfig>(source->config);
  if (!config) return std::unexpected(config.error());
  const auto& [account, uid_validity, uid] = row;
  if (domain::model::mail_account_identity(config->host, config->port, config->username) != account) return false;
  // A source of several folders yields the mail through the one it came from.
  const auto folders = domain::model::mail_folder_list(*config);
  // The identity row carries no folder, so the ledger key is rebuilt for each configured folder
  // and compared with the ticket's. If the mail's folder was taken out of the source, no key
  // matches and the answer is false.
  return std::ranges::any_of(folders, [&](const std::string& folder) {
    return domain::model::mail_ledger_key(account, folder, uid_validity, uid) == ticket.mail_key;
  });
}

}  // namespace

// One message is kept for each pair of job and event, which the upsert in
// complete_mail_reload_body relies on. The same event in another job keeps its own input.
Result<void> ensure_mail_summary_inputs_table(sqlite::Connection& connection) {
  return connection.execute_batch(
      "CREATE TABLE IF NOT EXISTS mail_summary_inputs(job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE "
      "CASCADE,event_id TEXT NOT NULL REFERENCES events(id) ON DELETE CASCADE,message_json TEXT NOT NULL,"
      "refreshed_at INTEGER NOT NULL,PRIMARY KEY(job_id,event_id));");
}

// Changes only the events passed in and returned; the events table is not written. `applied` tells
// whether a reloaded message was used, and a date filled in from the ledger does not set it.
Result<SummaryEvents> apply_mail_summary_inputs_body(sqlite::Connection& connection, std::string_view job_id,
                                                     std::vector<domain::model::EventRecord> events) {
  bool applied = false;
  for (domain::model::EventRecord& event : events) {
    auto stored = connection.query_optional<std::string>(
        "SELECT message_json FROM mail_summary_inputs WHERE job_id=?1 AND event_id=?2", job_id, event.id);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) {
      auto message = domain::json::from_text<domain::model::MailMessage>(**stored);
      if (!message) return std::unexpected(message.error());
      event.title = message->subject;
      // Rebuilds the body with the sender line that mail_message_from_event takes apart again, so
      // the two forms have to change together.
      event.body = "发件人：" + message->from + "\n" + message->body;
      event.mail_date = message->date;
      applied = true;
    } else if (!event.mail_date && event.mail_identity) {
      // COALESCE falls back to message_json only when header_json is NULL, not when the header
      // merely lacks a date.
      auto date = connection.query_optional<std::optional<std::string>>(
          "SELECT json_extract(COALESCE(header_json,message_json),'$.date') FROM mail_ledger WHERE key=?1",
          *event.mail_identity);
      if (!date) return std::unexpected(date.error());
      // Two levels may be empty: there may be no ledger row, or the row may hold no date. In both
      // cases the event's date stays unset.
      if (*date && **date) event.mail_date = ***date;
    }
  }
  return SummaryEvents{std::move(events), applied};
}

// The statement must select account, uid_validity and uid in this order, with the key as its one
// parameter. The reset at the start lets a caller use one prepared statement for several keys. A
// missing row is a not-found error, and the numbers are read as 64-bit so that as_u32 can refuse
// those out of range.
Result<MailIdentityRow> mail_identity_row(sqlite::Statement& statement, std::string_view mail_key) {
  statement.reset();
  if (auto bound = statement.bind_all(mail_key); !bound) return std::unexpected(bound.error());
  auto row = statement.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail(Error::not_found(sqlite::kNoRowsText));
  auto read = statement.get_row<std::string, std::int64_t, std::int64_t>();
  if (!read) return std::unexpected(read.error());
  auto& [account, validity, uid] = *read;
  auto validity32 = as_u32(validity);
  if (!validity32) return std::unexpected(validity32.error());
  auto uid32 = as_u32(uid);
  if (!uid32) return std::unexpected(uid32.error());
  return MailIdentityRow{std::move(account), *validity32, *uid32};
}

// Checks the job first, then competing work, then the event, and writes only once at the end, so a
// refusal leaves the job as it was.
Result<MailReloadTicket> begin_mail_reload_body(sqlite::Connection& connection, std::string_view job_id,
                                                std::string_view event_id, std::int64_t now_ms) {
  auto job = db_jobs::load_job(connection, job_id);
  if (!job) return std::unexpected(job.error());
  // Expiry includes the exact moment: a job with expires_at 1000 is refused at now_ms 1000. Once a
  // real part has been played the summary is no longer replaced, so reloading has no use.
  if (job->handled || job->deleted || (job->expires_at && *job->expires_at <= now_ms) || !open_for_summary(*job) ||
      already_played(*job) || (job->kind != JobKind::event && job->kind != JobKind::briefing)) {
    return fail(kReloadNotNeededText);
  }
  domain::model::SummaryRetry& retry = job->summary_retry;
  // One reload at a time for a job, whichever of its events it is for. The mark stays until
  // completion or failure clears it.
  if (retry.mail_reload_id) return fail(kReloadRunningText);
  // A summary attempt blocks the reload only while its lease lasts; one that has outlived it
  // counts as abandoned and is cleared below.
  if (retry.attempt_id && retry.started_at && domain::model::within_summary_lease(*retry.started_at, now_ms)) {
    return fail(kReloadSummaryBusyText);
  }
  if (std::ranges::find(job->event_ids, event_id) == job->event_ids.end()) return fail(kReloadEventNotInJobText);
  auto data = connection.query_row<std::string>("SELECT data FROM events WHERE id=?1", event_id);
  if (!data) return std::unexpected(data.error());
  auto event = json::from_text<domain::model::EventRecord>(*data);
  if (!event) return std::unexpected(event.error());
  if (!event->mail_identity) return fail(kReloadNoLocationText);

  auto reload_id = platform::random_uuid_v4();
  if (!reload_id) return fail(db::kRandomUnavailableText);
  // With its id gone, an older attempt that still reports back no longer matches the job;
  // finish_live_mail_recovery, for one, compares it.
  retry.attempt_id.reset();
  retry.started_at.reset();
  retry.mail_reload_id = *reload_id;
  retry.mail_reload_started_at = now_ms;
  retry.mail_reload_error.reset();
  job->wait_reason = kReloadInProgressReason;
  job->archived = false;
  job->updated_at = now_ms;
  // A failed or queued job also moves to pending_summary, so the earlier text is not treated as
  // ready while the mail is being read.
  job->status = JobStatus::pending_summary;
  if (auto saved = db_jobs::save_job_at(connection, *job, now_ms); !saved) return std::unexpected(saved.error());
  // The event ids and text are a snapshot. Completion compares them with the job to notice changes
  // made during the fetch.
  return MailReloadTicket{std::string(job_id), std::string(event_id), *reload_id, job->event_ids,
                          *event->mail_identity, job->text};
}

// Answers false when the job has moved on, which is no failure, and an error when the mail or its
// source does not fit. An error leaves the reload id on the job, so begin_mail_reload_body keeps
// refusing until fail_mail_reload_body clears it.
Result<bool> complete_mail_reload_body(sqlite::Connection& connection, const MailReloadTicket& ticket,
                                       const domain::model::MailMessage& mail, std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto job = db_jobs::load_job(connection, ticket.job_id);
  if (!job) return std::unexpected(job.error());
  // A cleared id differs from the ticket's too, so completing the same ticket twice changes
  // nothing the second time.
  if (job->summary_retry.mail_reload_id != ticket.reload_id || job->handled || job->deleted ||
      job->event_ids != ticket.event_ids || job->text != ticket.text || !open_for_summary(*job) ||
      already_played(*job)) {
    return false;
  }
  auto statement = connection.prepare("SELECT account,uid_validity,uid FROM mail_ledger WHERE key=?1");
  if (!statement) return std::unexpected(statement.error());
  auto row = mail_identity_row(*statement, ticket.mail_key);
  if (!row) return std::unexpected(row.error());
  auto yields = source_yields(connection, ticket, *row);
  if (!yields) return std::unexpected(yields.error());
  if (!*yields) return fail(kReloadScopeChangedText);
  // The fetched message must carry the uid in the ledger, or another mail's text would be stored
  // for this event. One without a readable body would give the summary nothing to work from.
  if (mail.uid != std::get<2>(*row) || !mail.has_readable_body()) return fail(kReloadUnusableText);

  // A second reload of the same event replaces the earlier message and its time instead of failing
  // on the primary key.
  auto stored = connection.execute(
      "INSERT INTO mail_summary_inputs(job_id,event_id,message_json,refreshed_at) VALUES(?1,?2,?3,?4) ON "
      "CONFLICT(job_id,event_id) DO UPDATE SET message_json=excluded.message_json,refreshed_at=excluded.refreshed_at",
      ticket.job_id, ticket.event_id, json::to_text(mail), now_ms);
  if (!stored) return std::unexpected(stored.error());
  job->status = JobStatus::pending_summary;
  job->wait_reason = kReloadQueuedReason;
  job->error.reset();
  // Clears the reload id along with all other retry state, which ends the reload and lets a new
  // attempt start.
  job->summary_retry = {};
  job->updated_at = now_ms;
  job->ready_at = now_ms;
  // Everything derived from the old mail text is dropped, speech included, so the next summary
  // cannot mix old and new content. ready_at is set to now, and event_ids stay, as they say what
  // to summarise.
  job->text.clear();
  job->output_language.clear();
  job->summary_mode.reset();
  job->mail_presentations.clear();
  job->summary_event_ids.clear();
  job->content = {};
  job->speech = {};
  if (auto saved = db_jobs::save_job_at(connection, *job, now_ms); !saved) return std::unexpected(saved.error());
  // The stored message and the reset job take effect together; otherwise the job could be
  // summarised again from the old text.
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return true;
}

// Ends a reload that could not be completed. A call with an outdated id, or for a job handled,
// deleted or in another state, succeeds without writing, so a caller may report a failure without
// checking first.
Result<void> fail_mail_reload_body(sqlite::Connection& connection, std::string_view job_id,
                                   std::string_view reload_id, std::string_view error, std::int64_t now_ms) {
  auto job = db_jobs::load_job(connection, job_id);
  if (!job) return std::unexpected(job.error());
  domain::model::SummaryRetry& retry = job->summary_retry;
  if (retry.mail_reload_id != reload_id || job->handled || job->deleted ||
      (job->status != JobStatus::failed && job->status != JobStatus::pending_summary)) {
    return {};
  }
  retry.mail_reload_id.reset();
  retry.mail_reload_started_at.reset();
  // The specific cause is kept in the retry state, while the job's own error gets a fixed text.
  // Clearing the id above is what allows another reload.
  retry.mail_reload_error = std::string(error);
  retry.failure_kind = domain::model::SummaryFailureKind::mail_read;
  job->status = JobStatus::failed;
  job->error = kReloadFailedErrorText;
  job->wait_reason = kReloadNeedsAttentionReason;
  job->updated_at = now_ms;
  return db_jobs::save_job_at(connection, *job, now_ms);
}

// The job id and event id are moved into the body, which owns them while it runs in the database
// call. The time is the caller's, not the connection's clock.
boost::asio::awaitable<Result<MailReloadTicket>> begin_mail_reload(const Database& db, std::string job_id,
                                                                   std::string event_id, std::int64_t now_ms) {
  auto body = [job_id = std::move(job_id), event_id = std::move(event_id), now_ms](sqlite::Connection& connection) {
    return begin_mail_reload_body(connection, job_id, event_id, now_ms);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<bool>> complete_mail_reload(const Database& db, MailReloadTicket ticket,
                                                          domain::model::MailMessage mail, std::int64_t now_ms) {
  auto body = [ticket = std::move(ticket), mail = std::move(mail), now_ms](sqlite::Connection& connection) {
    return complete_mail_reload_body(connection, ticket, mail, now_ms);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<void>> fail_mail_reload(const Database& db, std::string job_id, std::string reload_id,
                                                      std::string error, std::int64_t now_ms) {
  auto body = [job_id = std::move(job_id), reload_id = std::move(reload_id), error = std::move(error),
               now_ms](sqlite::Connection& connection) {
    return fail_mail_reload_body(connection, job_id, reload_id, error, now_ms);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<SummaryEvents>> apply_mail_summary_inputs(
    const Database& db, std::string job_id, std::vector<domain::model::EventRecord> events) {
  // `mutable` lets the body move the events out instead of copying them; it can therefore run only
  // once, as a second run would find the list emptied.
  auto body = [job_id = std::move(job_id), events = std::move(events)](sqlite::Connection& connection) mutable {
    return apply_mail_summary_inputs_body(connection, job_id, std::move(events));
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_mail
