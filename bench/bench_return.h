// The history a user comes back to after a long absence, as it grows: the
// mixed history of bench_history.h with one job in twenty still queued, its
// mail jobs with the fetched and analysed mails they announce, one
// notification job in ten of them waiting for its summary (no model yet),
// and one in ten of the spoken jobs deleted by the user.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_history.h"
#include "domain/model/analysis.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/record_operations.h"
#include "storage/stores/mail/ledger.h"
#include "storage/stores/mail/visibility.h"

namespace vurn::bench {

namespace return_detail {

// The ids a query of one column answers, in its order.
inline Result<std::vector<std::string>> job_ids(storage::sqlite::Connection& c, const std::string& sql) {
  auto joined =
      c.query_row<std::optional<std::string>>("SELECT group_concat(id,char(10)) FROM (" + sql + ")");
  if (!joined) return std::unexpected(joined.error());
  std::vector<std::string> ids;
  const std::string text = joined->value_or("");
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = std::min(rest.find('\n'), rest.size());
    ids.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return ids;
}

// The verdict the mail's analysis kept: an ordinary, important mail.
inline domain::model::Analysis ordinary_verdict(const domain::model::Job& job, const std::string& body) {
  domain::model::Analysis analysis;
  analysis.basis = std::string(domain::model::kBasisBody);
  analysis.category = "important";
  analysis.summary = job.text;
  analysis.reason = "需要确认负责事项";
  analysis.evidence = body.substr(0, body.find(' '));
  return analysis;
}

// Each event of the mail job becomes a fetched mail (UID `uid` on), analysed
// and bound to the job; the event names its mail.
inline Result<void> add_mails(storage::sqlite::Connection& c, const std::string& job_id, std::uint32_t& uid,
                              std::int64_t now_ms) {
  auto job = storage::db_jobs::load_job(c, job_id);
  if (!job) return std::unexpected(job.error());
  for (const std::string& event_id : job->event_ids) {
    auto data = c.query_row<std::string>("SELECT data FROM events WHERE id=?1", event_id);
    if (!data) return std::unexpected(data.error());
    auto event = domain::json::from_text<domain::model::EventRecord>(*data);
    if (!event) return std::unexpected(event.error());
    const domain::model::MailMessage mail{++uid, event->title, "财务组 <finance@example.com>",
                                          "Mon, 21 Dec 2026 09:00:00 +0800", event->body};
    auto key = storage::db_mail::store_mail_message(c, "bench-account", "INBOX", 1, mail, now_ms);
    if (!key) return std::unexpected(key.error());
    const auto analysis = ordinary_verdict(*job, mail.body);
    auto analysed = c.execute("UPDATE mail_ledger SET analysis_state='done',analysis_json=?2 WHERE key=?1", *key,
                              domain::json::to_text(analysis));
    if (!analysed) return std::unexpected(analysed.error());
    if (auto shown = storage::db_mail::set_mail_visibility(c, *key, analysis, &mail); !shown) return shown;
    if (auto bound = storage::db_mail::claim_mail_notification(c, *key, *job); !bound) return bound;
    event->mail_identity = *key;
    auto named = c.execute("UPDATE events SET data=?2 WHERE id=?1", event_id, domain::json::to_text(*event));
    if (!named) return std::unexpected(named.error());
  }
  return {};
}

}  // namespace return_detail

// `jobs` jobs of the mixed history (jobs / 20 of them open) with their mails,
// jobs / 10 notification jobs waiting for their summary, then every tenth
// spoken job deleted as the user deletes one (each its own transaction).
inline Result<void> seed_return_history(storage::sqlite::Connection& c, int jobs, std::int64_t now_ms) {
  if (auto mixed = seed_history(c, 0, jobs, jobs / 20, now_ms); !mixed) return mixed;
  {
    auto tx = storage::sqlite::Transaction::begin(c);
    if (!tx) return std::unexpected(tx.error());
    auto mail_jobs = return_detail::job_ids(c, "SELECT id FROM jobs WHERE source_id='bench-mail' ORDER BY rowid");
    if (!mail_jobs) return std::unexpected(mail_jobs.error());
    std::uint32_t uid = 0;
    for (const std::string& id : *mail_jobs) {
      if (auto mails = return_detail::add_mails(c, id, uid, now_ms); !mails) return mails;
    }
    if (auto committed = tx->commit(); !committed) return committed;
  }
  if (auto waiting = seed_waiting(c, jobs / 10, now_ms, true); !waiting) return waiting;
  auto spoken = return_detail::job_ids(c, "SELECT id FROM jobs WHERE status='completed' ORDER BY created_at,id");
  if (!spoken) return std::unexpected(spoken.error());
  // A deletion looks for the job's replays by a field no index holds: the
  // seeding gives it one for the while, or each would read every job.
  constexpr const char* kReplays = "CREATE INDEX bench_replay_of ON jobs(json_extract(data,'$.replay_of'))";
  if (auto indexed = c.execute(kReplays); !indexed) return std::unexpected(indexed.error());
  for (std::size_t i = 0; i < spoken->size(); i += 10) {
    auto deleted = storage::db_jobs::apply_record_operation(c, (*spoken)[i], "delete", now_ms);
    if (!deleted) return deleted;
  }
  auto dropped = c.execute("DROP INDEX bench_replay_of");
  if (!dropped) return std::unexpected(dropped.error());
  return {};
}

}  // namespace vurn::bench
