// The snapshot counters kept by change, and the indexed visibility lookups,
// against the full recount and the JSON-walking statements they replace,
// over randomised histories of ingests, transitions, deletes, retention and
// mail visibility changes.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/model/analysis.h"
#include "domain/model/event_record.h"
#include "domain/model/job.h"
#include "domain/model/mail_message.h"
#include "storage/database/ready_queue_memo.h"
#include "storage/database/snapshot_cache.h"
#include "storage/sqlite/text_rows.h"
#include "storage/stores/history/retention.h"
#include "storage/stores/jobs/query_jobs.h"
#include "storage/stores/jobs/ready_queue.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/mail/visibility.h"
#include "storage/stores/messages/snapshot.h"
#include "support/service_connection_fixture.h"
#include "support/test_job.h"

#include <gtest/gtest.h>

namespace vurn::storage::db_messages {
namespace {

namespace json = domain::json;
using domain::model::EventRecord;
using domain::model::Job;
using domain::model::MailMessage;
// The starting point of the test clock, in milliseconds. Time is passed into the calls, so expiry
// does not depend on when the test runs.
constexpr std::int64_t kNow = 1'800'000'000'000;

// Verdicts of a promotion, an ordinary mail and a code notice.
constexpr const char* kPromotion =
    R"({"category":"low","summary":"s","reason":"r","evidence":"e","purpose":{"kind":"promotion","evidence":"sale"}})";
constexpr const char* kOrdinary = R"({"category":"important","summary":"s","reason":"r","evidence":"e"})";
constexpr const char* kCode =
    R"({"category":"low","summary":"s","reason":"r","evidence":"e","purpose":{"kind":"verification_code","evidence":"code"}})";

// The oracle: the counting and the statements as they were before the
// job-to-event relation was indexed and the counters kept by change.
namespace oracle {

// Ends in "e.value=" so that each user can add its own parameter: ?1 in visibility_kind, ?2 in
// analysis_rows.
constexpr const char* kJobsOfEvent = "SELECT j.id FROM jobs j,json_each(j.data,'$.event_ids') e WHERE e.value=";

// Reads every stored job that is not deleted, not a replay and not in a briefing, applies mail
// visibility to it and adds it up. Nothing is carried over between calls, which makes it the
// measure for the kept counters.
Result<JobCounts> recount(sqlite::Connection& connection, std::int64_t now_ms) {
  auto statement = connection.prepare(
      "SELECT data FROM jobs WHERE COALESCE(json_extract(data,'$.deleted'),0)=0 AND json_extract(data,'$.replay_of') "
      "IS NULL AND NOT EXISTS(SELECT 1 FROM briefing_members bm WHERE bm.original_job_id=jobs.id)");
  if (!statement) return std::unexpected(statement.error());
  auto pending = connection.query_row<std::int64_t>("SELECT count(*) FROM agent_activity WHERE pending=1");
  if (!pending) return std::unexpected(pending.error());
  JobCounts counts;
  // A negative number would become a huge one in the unsigned field, so it is cut off at 0.
  counts.agent_pending = *pending < 0 ? 0 : static_cast<std::uint64_t>(*pending);
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto data = statement->get<std::string>(0);
    if (!data) return std::unexpected(data.error());
    auto job = json::from_text<Job>(*data);
    if (!job) return std::unexpected(job.error());
    auto shown = db_mail::apply_mail_visibility(connection, std::move(*job), now_ms);
    if (!shown) return std::unexpected(shown.error());
    // No job comes back when its mail hides it, and then it is not counted at all.
    if (*shown) counts.add(**shown, now_ms);
  }
  return counts;
}

// First column of each row, with SQL NULL as nullopt so that callers can tell a row without a
// value from no row. A failed bind returns an empty list.
std::vector<std::optional<std::string>> column(sqlite::Connection& connection, const std::string& sql,
                                               const std::string& parameter) {
  std::vector<std::optional<std::string>> out;
  auto statement = connection.prepare(sql);
  EXPECT_TRUE(statement) << (statement ? "" : statement.error().message());
  if (!statement || !statement->bind_all(parameter)) return out;
  for (;;) {
    auto row = statement->step();
    EXPECT_TRUE(row);
    if (!row || !*row) return out;
    // The outer value_or turns a failed read into NULL as well; the element itself stays optional.
    out.push_back(statement->get<std::optional<std::string>>(0).value_or(std::nullopt));
  }
}

// An event that carries a mail identity is looked up by that key alone. Any other event goes
// through the jobs that name it, then the ledger rows whose notification_job is one of them, so
// several mails can answer.
std::optional<std::string> visibility_kind(sqlite::Connection& connection, const EventRecord& event) {
  if (event.mail_identity) {
    return connection.query_optional<std::string>("SELECT kind FROM mail_visibility WHERE key=?1", *event.mail_identity)
        .value_or(std::nullopt);
  }
  // LEFT JOIN keeps ledger rows without a visibility as NULL. One such mail beside a promotion
  // gives {promotion, NULL}, which has to end as "mixed" and not as "promotion".
  const auto kinds = column(connection,
                            std::string("SELECT v.kind FROM mail_ledger l LEFT JOIN mail_visibility v ON v.key=l.key "
                                        "WHERE l.notification_job IN (") +
                                kJobsOfEvent + "?1)",
                            event.id);
  const auto all_are = [&](std::string_view kind) {
    return std::all_of(kinds.begin(), kinds.end(), [&](const auto& k) { return k == kind; });
  };
  // Has to come before the all_are checks: for an empty list all_of is true, and an event without
  // any mail would be called a promotion.
  if (std::none_of(kinds.begin(), kinds.end(), [](const auto& k) { return k.has_value(); })) return std::nullopt;
  if (all_are("promotion")) return "promotion";
  if (all_are("verification")) return "verification";
  return "mixed";
}

// The rows the analysis lookup read: analysis and message texts, in order.
std::vector<std::pair<std::string, std::optional<std::string>>> analysis_rows(sqlite::Connection& connection,
                                                                              const EventRecord& event) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  // The two arms exclude each other: with an identity only the ledger key counts, without one only
  // the job relation. A mail without a stored message falls back to its header text.
  auto statement = connection.prepare(
      std::string("SELECT l.analysis_json,COALESCE(l.message_json,l.header_json) FROM mail_ledger l WHERE "
                  "l.analysis_state='done' AND l.analysis_json IS NOT NULL AND ((?1 IS NOT NULL AND l.key=?1) OR "
                  "(?1 IS NULL AND l.notification_job IN (") +
      kJobsOfEvent + "?2)))");
  EXPECT_TRUE(statement);
  if (!statement || !statement->bind_all(event.mail_identity, event.id)) return out;
  for (;;) {
    auto row = statement->step();
    EXPECT_TRUE(row);
    if (!row || !*row) return out;
    auto read = statement->get_row<std::string, std::optional<std::string>>();
    EXPECT_TRUE(read);
    if (read) out.emplace_back(std::get<0>(*read), std::get<1>(*read));
  }
}

// What the analysis lookup made of those rows.
std::optional<std::string> mail_analysis(sqlite::Connection& connection, const EventRecord& event) {
  std::string sender;
  std::string rest = event.body;
  // Without a sender line the sender stays empty and the whole body is the rest.
  if (auto split = db_mail::split_sender_line(event.body)) std::tie(sender, rest) = std::move(*split);
  std::vector<db_mail::MailAnalysis> pairs;
  for (const auto& [analysis_text, message_text] : analysis_rows(connection, event)) {
    auto analysis = json::from_text<domain::model::Analysis>(analysis_text);
    // An unreadable analysis is skipped, while an unreadable message is replaced below by one
    // built from the event.
    if (!analysis) continue;
    std::optional<MailMessage> message;
    if (message_text) {
      if (auto parsed = json::from_text<MailMessage>(*message_text)) message = std::move(*parsed);
    }
    // Built from the event's own title and body, so it passes the subject and body check that
    // follows.
    if (!message) message = MailMessage{0, event.title, sender, "", rest};
    // Rows found through a job may belong to other mails of that job. Only those with the event's
    // subject and body are kept; a message with an empty body is matched by the sender's display
    // name instead.
    if (!event.mail_identity) {
      const bool same_body =
          message->body == rest || (message->body.empty() && db_mail::display_name_of(message->from) == sender);
      if (message->subject != event.title || !same_body) continue;
    }
    pairs.emplace_back(std::move(*analysis), std::move(*message));
  }
  if (pairs.empty()) return std::nullopt;
  // Several matches are ambiguous and give nothing, unless all of them are promotions; then the
  // last one read is used, so the order of the rows matters.
  if (pairs.size() > 1 && !std::all_of(pairs.begin(), pairs.end(), [](const db_mail::MailAnalysis& p) {
        return p.first.is_promotion(&p.second);
      })) {
    return std::nullopt;
  }
  return json::to_text(pairs.back().first) + json::to_text(pairs.back().second);
}

// The ready queue as it was read: every candidate's events through the
// mail lookups, its undecided mails by the JSON of its events.
Result<std::vector<Job>> ready_queue(sqlite::Connection& connection, std::int64_t now_ms) {
  auto candidates = db_jobs::query_jobs(
      connection,
      "SELECT data FROM jobs WHERE status IN ('pending_summary','queued') AND NOT EXISTS "
      "(SELECT 1 FROM briefing_members bm WHERE bm.original_job_id=jobs.id) ORDER BY created_at");
  if (!candidates) return std::unexpected(candidates.error());
  std::vector<Job> ready;
  for (Job& job : *candidates) {
    // Only queued event and briefing jobs wait for undecided mail. A pending_summary job, or one
    // of another kind, goes straight to the visibility check.
    if (job.status == "queued" && (job.kind == "event" || job.kind == "briefing")) {
      // True when a mail behind one of the job's events is still "processing" or "uncertain" and
      // its ledger row has no finished analysis. Once the analysis is there, the old decision no
      // longer holds the job back.
      auto pending = connection.query_row<bool>(
          "SELECT EXISTS(SELECT 1 FROM json_each(?1) ids JOIN events e ON e.id=ids.value JOIN live_mail_decisions d "
          "ON d.key=json_extract(e.data,'$.mail_identity') JOIN mail_ledger l ON l.key=d.key WHERE d.state IN "
          "('processing','uncertain') AND (l.analysis_state<>'done' OR l.analysis_json IS NULL))",
          json::to_text(job.event_ids));
      if (!pending) return std::unexpected(pending.error());
      if (*pending) continue;
    }
    auto shown = db_mail::apply_mail_visibility(connection, std::move(job), now_ms);
    if (!shown) return std::unexpected(shown.error());
    if (*shown) ready.push_back(std::move(**shown));
  }
  return ready;
}

// Asks about status and briefing membership only. It can be true while the ready queue is empty,
// for example when the only candidate is hidden by its mail or waits for a decision.
bool any_candidate(sqlite::Connection& connection) {
  return connection
      .query_row<bool>("SELECT EXISTS(SELECT 1 FROM jobs WHERE status IN ('pending_summary','queued') AND NOT EXISTS "
                       "(SELECT 1 FROM briefing_members bm WHERE bm.original_job_id=jobs.id))")
      .value_or(false);
}

std::vector<std::string> ids(const std::vector<Job>& jobs) {
  std::vector<std::string> out;
  for (const Job& job : jobs) out.push_back(job.id);
  return out;
}

// EXISTS gives an event once even if several of the jobs, or one job twice, name it. Jobs marked
// deleted do not count, and rowid settles equal times.
constexpr const char* kEventsOfJobs =
    "SELECT id FROM events WHERE EXISTS(SELECT 1 FROM jobs j, json_each(j.data,'$.event_ids') e WHERE "
    "j.id IN (SELECT value FROM json_each(?1)) AND e.value=events.id AND "
    "COALESCE(json_extract(j.data,'$.deleted'),0)=0) ORDER BY created_at DESC,rowid";
constexpr const char* kUnnamedEvents =
    "SELECT id FROM events WHERE NOT EXISTS (SELECT 1 FROM jobs j, json_each(j.data,'$.event_ids') ids WHERE "
    "ids.value=events.id) ORDER BY id";

}  // namespace oracle

// The same question asked of the link table. The subquery may yield an event id several times, but
// IN still returns the event once, as the walk over the JSON does.
constexpr const char* kEventsOfJobs =
    "SELECT id FROM events WHERE id IN (SELECT k.event_id FROM job_event_links k JOIN jobs j ON "
    "j.id=k.job_id WHERE k.job_id IN (SELECT value FROM json_each(?1)) AND "
    "COALESCE(json_extract(j.data,'$.deleted'),0)=0) ORDER BY created_at DESC,rowid";
// Looks for any link at all, without the check for deleted jobs: an event named only by a job
// marked deleted is still a named one, in both versions.
constexpr const char* kUnnamedEvents =
    "SELECT id FROM events WHERE NOT EXISTS (SELECT 1 FROM job_event_links k WHERE k.event_id=events.id) ORDER BY id";

// Drives a random history of writes and after some of them compares each kept or indexed answer
// with the oracle. The helpers change only the database and the lists of ids; compare() reads both
// sides at the same now_.
class CountsByChangeTest : public db_fixture::ServiceConnectionTest {
 protected:
  void SetUp() override {
    // The base opens the database, so it has to run before the statements below.
    ServiceConnectionTest::SetUp();
    // Read by the purge; its store creates it with the speech cache.
    exec("CREATE TABLE IF NOT EXISTS speech_audio(job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,"
         "part_key TEXT NOT NULL,audio BLOB NOT NULL,PRIMARY KEY(job_id,part_key));"
         "INSERT INTO sources(id,data) VALUES('mail-src','{\"id\":\"mail-src\",\"kind\":\"mail\"}'),"
         "('hook-src','{\"id\":\"hook-src\",\"kind\":\"webhook\"}')");
  }

  // `n` must be at least 1, because 0 would wrap around in n - 1. For this reason callers check
  // their lists for emptiness before they draw.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  // pick(100) gives 0 to 99, so chance(30) is true for the 30 values 0 to 29.
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }
  template <class T>
  const T& one_of(const std::vector<T>& items) {
    return items[pick(items.size())];
  }
  // Only eight keys, m0 to m7, so that events, ledger rows, decisions and visibilities meet on the
  // same mail often.
  std::string key() { return "m" + std::to_string(pick(8)); }

  std::vector<std::string> all(const std::string& sql) {
    std::vector<std::string> out;
    auto statement = db().prepare(sql);
    EXPECT_TRUE(statement) << (statement ? "" : statement.error().message());
    if (!statement) return out;
    for (;;) {
      auto row = statement->step();
      EXPECT_TRUE(row);
      if (!row || !*row) return out;
      // NULL and a failed read both become "<null>", which keeps the number of rows intact.
      out.push_back(statement->get<std::optional<std::string>>(0).value_or(std::nullopt).value_or("<null>"));
    }
  }

  void add_event() {
    EventRecord event;
    event.id = "e" + std::to_string(next_++);
    event.source_id = chance(50) ? "mail-src" : "hook-src";
    // An empty kind on the event makes the lookups fall back to the kind in the sources row, which
    // change_other() switches now and then.
    event.source_kind = chance(30) ? "" : (event.source_id == "mail-src" ? "mail" : "webhook");
    if (chance(50)) event.mail_identity = key();
    event.title = chance(50) ? "subject" : "other";
    // The first line is a sender line that split_sender_line can take off, leaving "body" as the
    // rest.
    event.body = "发件人：Alice <a@example.com>\nbody";
    event.priority = "normal";
    event.sensitivity = "normal";
    event.created_at = static_cast<std::int64_t>(pick(5));  // ties on purpose
    ASSERT_TRUE(db().execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,?2,?3,?4)", event.id,
                             event.source_id, event.created_at, json::to_text(event)));
    // Ids are only ever added. After a delete or purge a job can still be given the id of an event
    // that no longer exists.
    events_.push_back(event.id);
  }

  void shape(Job& job) {
    // Repeated entries are weights: "queued" stands 3 times and "pending_summary" twice among 15,
    // because only these two can enter the ready queue.
    static const std::vector<std::string> kStatuses{"pending_summary", "queued",  "synthesizing", "playing",
                                                    "paused",          "failed",  "interrupted",  "waiting",
                                                    "completed",       "expired", "cancelled",    "skipped",
                                                    "queued",          "queued",  "pending_summary"};
    job.status = one_of(kStatuses);
    job.handled = chance(10);
    job.archived = chance(10);
    job.deleted = chance(8);
    job.expires_at.reset();
    // From 5,000 ms in the past to 14,999 ms in the future, so some jobs are expired at once and
    // others expire as the clock moves on.
    if (chance(40)) job.expires_at = now_ + static_cast<std::int64_t>(pick(20'000)) - 5'000;
    job.summary_mode = chance(50) ? "ai" : "plain";
    job.event_ids.clear();
    const std::size_t events = events_.empty() ? 0 : pick(3);
    // Draws with repetition, so two picks can already be the same event; the line below adds a
    // repeat on purpose.
    for (std::size_t i = 0; i < events; ++i) job.event_ids.push_back(one_of(events_));
    if (events > 0 && chance(10)) job.event_ids.push_back(job.event_ids.front());  // one event named twice
    job.summary_event_ids = job.event_ids;
    // Leaves the summary one event behind the job in some cases, so the two lists are not always
    // equal.
    if (chance(20) && !job.summary_event_ids.empty()) job.summary_event_ids.pop_back();
  }

  void save(const Job& job) {
    auto saved = db_jobs::save_job_at(db(), job, now_);
    ASSERT_TRUE(saved) << saved.error().message();
    // A transition saves a known job again; without this check its id would be listed twice and
    // drawn more often.
    if (std::find(jobs_.begin(), jobs_.end(), job.id) == jobs_.end()) jobs_.push_back(job.id);
  }

  void ingest() {
    if (chance(70)) add_event();
    static const std::vector<std::string> kKinds{"event", "event", "briefing", "speak", "webhook_batch",
                                                 "mail_review"};
    Job job = vurn::testing::test_job("j" + std::to_string(next_++), "queued", one_of(kKinds));
    job.text = "text";
    job.title = "title";
    // Many jobs share one time, so that the queue's order of equal times shows.
    job.created_at = chance(40) ? kNow - 7 : now_ - static_cast<std::int64_t>(pick(3'000));
    job.updated_at = job.created_at;
    job.ready_at = job.created_at + static_cast<std::int64_t>(pick(3));
    shape(job);
    // The original may itself be a replay, or be deleted later; replays are left out of the
    // counts.
    if (chance(10) && !jobs_.empty()) job.replay_of = one_of(jobs_);
    save(job);
  }

  std::optional<Job> load(const std::string& id) {
    // No row, a failed query and unreadable JSON all give nullopt, and transition() then does
    // nothing. That is normal for ids whose job was deleted.
    auto data = db().query_optional<std::string>("SELECT data FROM jobs WHERE id=?1", id);
    if (!data || !*data) return std::nullopt;
    auto job = json::from_text<Job>(**data);
    if (!job) return std::nullopt;
    return *job;
  }

  void transition() {
    if (jobs_.empty()) return;
    auto job = load(one_of(jobs_));
    if (!job) return;
    if (chance(50)) {
      // May replace the event ids as well, so the stored links of the job have to be rewritten and
      // not only added to. The other branch changes the status alone.
      shape(*job);
    } else {
      static const std::vector<std::string> kNext{"queued", "playing", "completed", "failed", "interrupted"};
      job->status = one_of(kNext);
    }
    save(*job);
  }

  void change_mail() {
    const std::string k = key();
    const std::string job = jobs_.empty() ? std::string("none") : one_of(jobs_);
    // Eight outcomes with equal chance. A finished analysis covers two of them, so ledger rows
    // appear more often than the steps that take them away.
    switch (pick(8)) {
      case 0:
      case 1: {
        static const std::vector<std::string> kAnalyses{kPromotion, kOrdinary, kCode};
        const std::string analysis = one_of(kAnalyses);
        // On a conflict only the analysis is replaced. The notification_job stays as first stored
        // until the UPDATE in case 2 moves the mail to another job.
        ASSERT_TRUE(db().execute(
            "INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid,analysis_state,analysis_json,"
            "notification_job) VALUES(?1,'a','INBOX',1,?2,'done',?3,?4) ON CONFLICT(key) DO UPDATE SET "
            "analysis_json=excluded.analysis_json,analysis_state=excluded.analysis_state",
            k, static_cast<std::int64_t>(next_++), analysis, job));
        auto parsed = json::from_text<domain::model::Analysis>(analysis);
        ASSERT_TRUE(parsed);
        // Sets the visibility from the same analysis, so in this case ledger and visibility agree;
        // the other cases pull them apart.
        ASSERT_TRUE(db_mail::set_mail_visibility(db(), k, *parsed, nullptr));
        break;
      }
      case 2:
        ASSERT_TRUE(db().execute("UPDATE mail_ledger SET notification_job=?2 WHERE key=?1", k, job));
        break;
      case 3:
        // Takes back the analysis but not the visibility, so a mail can still be hidden without an
        // analysis to show for it.
        ASSERT_TRUE(db().execute("UPDATE mail_ledger SET analysis_state='pending',analysis_json=NULL WHERE key=?1", k));
        break;
      case 4:
        ASSERT_TRUE(db().execute(
            "INSERT INTO mail_visibility VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET kind=excluded.kind", k,
            std::string(chance(50) ? "promotion" : "verification")));
        // At times the mail's ledger row is gone and its visibility stays.
        if (chance(50)) {
          ASSERT_TRUE(db().execute("DELETE FROM mail_ledger WHERE key=?1", k));
        }
        break;
      case 5: {
        // A mail still being classified: its ledger row not analysed yet.
        static const std::vector<std::string> kLiveStates{"processing", "uncertain", "ordinary"};
        ASSERT_TRUE(db().execute("INSERT OR REPLACE INTO live_mail_decisions VALUES(?1,?2,0,0)", k,
                                 one_of(kLiveStates)));
        // With "processing" or "uncertain" this meets the condition that holds a queued job back;
        // with "ordinary" the same ledger row must not hold it.
        ASSERT_TRUE(db().execute(
            "INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid,analysis_state) VALUES(?1,'a','INBOX',1,?2,"
            "'working') ON CONFLICT(key) DO UPDATE SET analysis_state='working',analysis_json=NULL",
            k, static_cast<std::int64_t>(next_++)));
        break;
      }
      case 6: {
        // Only a decision changes, or it goes.
        const auto decided = all("SELECT key FROM live_mail_decisions ORDER BY key");
        if (decided.empty()) break;
        const std::string& mail = one_of(decided);
        if (chance(30)) {
          ASSERT_TRUE(db().execute("DELETE FROM live_mail_decisions WHERE key=?1", mail));
        } else {
          ASSERT_TRUE(db().execute("UPDATE live_mail_decisions SET state=?2 WHERE key=?1", mail,
                                   std::string(chance(50) ? "processing" : "ordinary")));
        }
        break;
      }
      default:
        ASSERT_TRUE(db().execute("DELETE FROM mail_visibility WHERE key=?1", k));
        break;
    }
  }

  void change_other() {
    switch (pick(7)) {
      case 0:
        if (!jobs_.empty()) {
          ASSERT_TRUE(db().execute("DELETE FROM jobs WHERE id=?1", one_of(jobs_)));
        }
        break;
      case 1:
        if (!events_.empty()) {
          ASSERT_TRUE(db().execute("DELETE FROM events WHERE id=?1", one_of(events_)));
        }
        break;
      case 2:
        if (jobs_.size() > 1) {
          // The two EXISTS checks keep out members whose briefing or original job is already gone
          // from the table, as jobs_ still lists deleted ids.
          ASSERT_TRUE(db().execute("INSERT OR IGNORE INTO briefing_members SELECT ?1,?2,'ep',0 WHERE EXISTS(SELECT 1 FROM jobs "
                                   "WHERE id=?1) AND EXISTS(SELECT 1 FROM jobs WHERE id=?2)", one_of(jobs_),
                                   one_of(jobs_)));
        }
        break;
      case 3:
        ASSERT_TRUE(db().execute("DELETE FROM briefing_members WHERE rowid IN (SELECT rowid FROM briefing_members "
                                 "ORDER BY random() LIMIT 1)"));
        break;
      case 4:
        if (!jobs_.empty() && !events_.empty()) {
          const std::string batch = one_of(jobs_);
          // The batch takes the id of a job. OR IGNORE leaves a batch from an earlier step as it
          // is, and only its members change.
          ASSERT_TRUE(db().execute(
              "INSERT OR IGNORE INTO external_batches VALUES(?1,'hook-src','collecting',0,0,0,NULL,'{}','normal',1)",
              batch));
          // The last value lies less than ten seconds after now_, close enough for the clock to
          // pass it later in the history.
          ASSERT_TRUE(db().execute(
              "INSERT OR REPLACE INTO external_batch_members VALUES(?1,?2,?3,1,?4)", batch, one_of(events_),
              "h" + std::to_string(pick(3)), now_ + static_cast<std::int64_t>(pick(10'000))));
        }
        break;
      case 5: {
        const bool mail = chance(50);
        // Either source can become mail or webhook whatever its id says. Events with no kind of
        // their own change sides with it, without a write to their rows.
        ASSERT_TRUE(db().execute("UPDATE sources SET data=json_set(data,'$.kind',?2) WHERE id=?1",
                                 std::string(mail ? "mail-src" : "hook-src"),
                                 std::string(chance(50) ? "mail" : "webhook")));
        break;
      }
      default: {
        // Retention, at a cutoff inside the history.
        auto purged = purge_expired_rows(db(), now_ - static_cast<std::int64_t>(pick(3'000)), now_);
        ASSERT_TRUE(purged) << purged.error().message();
        break;
      }
    }
  }

  // The incremental counters equal a full recount; the ready queue, every
  // event's lookups and the event statements equal the JSON walks.
  void compare(const std::string& step) {
    SCOPED_TRACE(step);
    // Read first and reused: as the expected queue for both passes below, and by compare_walk().
    auto walked = oracle::ready_queue(db(), now_);
    ASSERT_TRUE(walked) << walked.error().message();
    // Read whole, and kept by change across the steps.
    for (ReadyQueueMemo* memo : {static_cast<ReadyQueueMemo*>(nullptr), &memo_}) {
      SCOPED_TRACE(memo ? "kept queue" : "whole queue");
      bool any_candidate = false;
      auto queue = db_jobs::queued_jobs_body(db(), now_, &any_candidate, memo);
      ASSERT_TRUE(queue) << queue.error().message();
      // Compares ids before contents: a fatal mismatch stops here, and the loop below can index
      // both lists by one position.
      ASSERT_EQ(oracle::ids(*queue), oracle::ids(*walked));
      for (std::size_t i = 0; i < queue->size(); ++i) {
        EXPECT_EQ(json::to_text((*queue)[i]), json::to_text((*walked)[i])) << (*queue)[i].id;
      }
      EXPECT_EQ(any_candidate, oracle::any_candidate(db()));
    }
    compare_walk(*walked);
    queued_ += walked->size();
    // Uses the cache_ kept since the first comparison, so it has to account for every write and
    // for the time that has passed since.
    auto incremental = job_snapshot_body(db(), cache_, now_);
    ASSERT_TRUE(incremental) << incremental.error().message();
    auto full = oracle::recount(db(), now_);
    ASSERT_TRUE(full) << full.error().message();
    EXPECT_EQ(*incremental, *full) << "total " << incremental->total << " vs " << full->total << ", active "
                                   << incremental->active << " vs " << full->active;
    // Answered without the counters, by its own statement; it must still agree with the number of
    // active jobs in the recount.
    auto waiting = any_active_job_body(db(), now_);
    ASSERT_TRUE(waiting) << waiting.error().message();
    EXPECT_EQ(*waiting, full->active > 0);

    for (const std::string& id : all("SELECT id FROM events")) {
      auto data = db().query_row<std::string>("SELECT data FROM events WHERE id=?1", id);
      ASSERT_TRUE(data);
      auto event = json::from_text<EventRecord>(*data);
      ASSERT_TRUE(event);
      auto kind = db_mail::event_visibility_kind(db(), *event);
      ASSERT_TRUE(kind);
      EXPECT_EQ(*kind, oracle::visibility_kind(db(), *event)) << id;
      auto analysis = db_mail::event_mail_analysis(db(), *event);
      ASSERT_TRUE(analysis);
      std::optional<std::string> text;
      if (*analysis) text = json::to_text((*analysis)->first) + json::to_text((*analysis)->second);
      // Only a mail event's analysis is looked up.
      auto source_kind = db().query_optional<std::optional<std::string>>(
          "SELECT json_extract(data,'$.kind') FROM sources WHERE id=?1", event->source_id);
      ASSERT_TRUE(source_kind);
      // The kind on the event wins. If it is empty the source's kind is used, and a missing source
      // row or a NULL kind both end as an empty text, which is not mail.
      const std::string kind_of_source =
          event->source_kind.empty() ? source_kind->value_or(std::nullopt).value_or("") : event->source_kind;
      EXPECT_EQ(text, kind_of_source == "mail" ? oracle::mail_analysis(db(), *event) : std::nullopt) << id;
    }
    // Up to three ids, drawn with repetition and perhaps of deleted jobs, so the statements meet
    // doubled and unknown ids as well.
    json::Array chosen;
    for (int i = 0; i < 3 && !jobs_.empty(); ++i) chosen.emplace_back(one_of(jobs_));
    const std::string ids = json::to_text(json::Value(std::move(chosen)));
    EXPECT_EQ(oracle::column(db(), kEventsOfJobs, ids), oracle::column(db(), oracle::kEventsOfJobs, ids));
    EXPECT_EQ(all(kUnnamedEvents), all(oracle::kUnnamedEvents));
  }

  // The delivery walk as its reader keeps it, from the changes since its
  // last read, against the walk read whole and the queue's jobs it holds.
  void compare_walk(const std::vector<Job>& queue) {
    auto changes = db_jobs::delivery_walk_changes_body(db(), now_, &memo_, walk_cursor_);
    ASSERT_TRUE(changes) << changes.error().message();
    ASSERT_TRUE(changes->cursor.has_value());
    // Hands the position of this read to the next call, which then reports only later changes. The
    // first call starts with nullopt.
    walk_cursor_ = changes->cursor;
    // A whole answer replaces what was kept; without clearing, jobs that have left the walk would
    // remain, since `gone` need not name them.
    if (changes->whole) walk_.clear();
    for (const std::string& id : changes->gone) walk_.erase(id);
    for (db_jobs::WalkJob& job : changes->jobs) walk_.insert_or_assign(job.job->id, std::move(job));
    std::vector<const db_jobs::WalkJob*> kept;
    for (const auto& [id, job] : walk_) kept.push_back(&job);
    // The map is ordered by job id, while the walk has an order of its own that each job carries
    // in `place`.
    std::sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) { return a->place < b->place; });

    // Without memo and cursor nothing can be carried over, so this is the reference for the kept
    // copy.
    auto whole = db_jobs::delivery_walk_changes_body(db(), now_, nullptr, std::nullopt);
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_TRUE(whole->whole);
    std::vector<std::string> expected;
    for (const Job& job : queue) {
      // The walk holds the ready queue without the jobs that still wait for a summary, except
      // replays, which stay in it whatever their status.
      if (job.status != "pending_summary" || job.replay_of) expected.push_back(job.id);
    }
    std::vector<std::string> read;
    for (const db_jobs::WalkJob& job : whole->jobs) read.push_back(job.job->id);
    EXPECT_EQ(read, expected);
    // A job kept lean is the whole read's job once read whole, or none when
    // the whole read leaves it out.
    std::vector<std::pair<const db_jobs::WalkJob*, std::string>> shown;
    for (const db_jobs::WalkJob* job : kept) {
      if (!job->lean) {
        shown.emplace_back(job, json::to_text(*job->job));
        continue;
      }
      // A lean entry cannot be compared as it stands. It is read again by its id, and if that
      // gives no job it drops out of the comparison.
      auto read_whole = db_jobs::delivery_walk_job_body(db(), now_, job->job->id);
      ASSERT_TRUE(read_whole) << read_whole.error().message();
      if (*read_whole) shown.emplace_back(job, json::to_text(**read_whole));
    }
    // Has to be fatal: the loop below indexes both lists up to the size of the first.
    ASSERT_EQ(shown.size(), whole->jobs.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(shown[i].first->place, whole->jobs[i].place) << whole->jobs[i].job->id;
      EXPECT_EQ(shown[i].second, json::to_text(*whole->jobs[i].job)) << whole->jobs[i].job->id;
    }
  }

  std::mt19937 random_;
  SnapshotCache cache_;
  // Built from cache_, so cache_ must stay declared before it; members are initialised in the
  // order of their declaration.
  ReadyQueueMemo memo_{cache_.changes()};
  std::optional<std::uint64_t> walk_cursor_;
  std::map<std::string, db_jobs::WalkJob> walk_;
  std::int64_t now_ = kNow;
  // One counter for event ids, job ids and ledger uids, so none of them is given out twice within
  // a test.
  int next_ = 0;
  std::size_t queued_ = 0;  // jobs the compared ready queues held
  // Every id made so far, whether or not its row still exists.
  std::vector<std::string> events_;
  std::vector<std::string> jobs_;
};

TEST_F(CountsByChangeTest, RandomHistoriesCountAsAFullRecountAndLookUpAsTheJsonWalk) {
  // The seeds share one database and one set of kept state, so the second and third histories
  // start on top of what the earlier ones left.
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    random_.seed(seed);
    for (int step = 0; step < 120; ++step) {
      // Of the ten values four ingest, two change a job, two change mail and two change something
      // else, so the tables grow while all kinds of writes mix.
      const std::size_t what = pick(10);
      if (what < 4) {
        ingest();
      } else if (what < 6) {
        transition();
      } else if (what < 8) {
        change_mail();
      } else {
        change_other();
      }
      // Moves on by 0 to 399 ms. Jobs can therefore expire between two comparisons without any
      // write to announce it.
      now_ += static_cast<std::int64_t>(pick(400));
      // A fatal assertion inside a helper leaves only that helper, so the loop has to check for
      // itself before it goes on.
      if (HasFatalFailure()) return;
      // Compares at steps 0, 3, 6 and so on, 40 times per seed, so up to three writes have to be
      // taken in together.
      if (step % 3 == 0) compare("step " + std::to_string(step));
      if (HasFatalFailure() || HasFailure()) return;
    }
    // The whole history again, inside one transaction that is rolled back.
    ASSERT_TRUE(db().execute_batch("BEGIN"));
    // Written on the same connection, so the kept counters, queue and walk take in jobs that the
    // rollback then removes. The second comparison fails if any of them lingers.
    for (int i = 0; i < 5; ++i) ingest();
    compare("inside the transaction");
    ASSERT_TRUE(db().execute_batch("ROLLBACK"));
    compare("after the rollback");
  }
  // Two empty queues are always equal; this makes sure that the comparisons had jobs to compare.
  EXPECT_GT(queued_, 0u) << "no history filled the ready queue";
}

// The start's question, whether one job counts as active, asked of single
// jobs that the open jobs' index holds and that the counters still leave out,
// beside ones they count.
TEST_F(CountsByChangeTest, AnActiveJobIsFoundAsTheCountersCountIt) {
  // A mail whose kind is hidden.
  EventRecord promotion;
  // The event that the cases below refer to: a mail whose only visibility is "promotion", so a job
  // with no other event is hidden.
  promotion.id = "promo";
  promotion.source_id = "mail-src";
  promotion.source_kind = "mail";
  promotion.mail_identity = "mp";
  promotion.priority = "normal";
  promotion.sensitivity = "normal";
  ASSERT_TRUE(db().execute("INSERT INTO events(id,source_id,created_at,data) VALUES('promo','mail-src',0,?1)",
                           json::to_text(promotion)));
  exec("INSERT INTO mail_visibility VALUES('mp','promotion')");
  // One job "j", described by status, kind and an optional change before it is saved. `after` adds
  // rows that need the job or the briefing "b" to exist.
  struct Case {
    const char* name;
    const char* status;
    const char* kind;
    std::function<void(Job&)> shape;
    const char* after;  // run once the job is stored
    bool active;
  };
  const auto none = [](Job&) {};
  // The expiry cases fix the boundary: expires_at equal to kNow is already past, and kNow + 1 is
  // still active.
  const std::vector<Case> cases = {
      {"queued", "queued", "event", none, "", true},
      {"a status of its own", "waiting", "event", none, "", true},
      {"completed", "completed", "event", none, "", false},
      {"expired", "expired", "event", none, "", false},
      {"handled", "queued", "event", [](Job& j) { j.handled = true; }, "", false},
      {"archived", "failed", "event", [](Job& j) { j.archived = true; }, "", false},
      {"deleted", "queued", "event", [](Job& j) { j.deleted = true; }, "", false},
      {"a replay", "queued", "speak", [](Job& j) { j.replay_of = "x"; }, "", false},
      {"in a briefing", "queued", "event", none, "INSERT INTO briefing_members VALUES('b','j','ep',0)", false},
      {"past its expiry", "queued", "event", [](Job& j) { j.expires_at = kNow; }, "", false},
      {"before its expiry", "playing", "event", [](Job& j) { j.expires_at = kNow + 1; }, "", true},
      {"failed past its expiry", "failed", "event", [](Job& j) { j.expires_at = kNow - 1; }, "", false},
      {"its only mail hidden", "queued", "event", [](Job& j) { j.event_ids = {"promo"}; }, "", false},
      {"its batch expired", "queued", "webhook_batch", none,
       "INSERT INTO external_batches VALUES('j','hook-src','collecting',0,0,0,NULL,'{}','normal',1);"
       "INSERT INTO external_batch_members VALUES('j','promo','h',1,1000)",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case stores its job under the same id, so the rows of the one before have to go first,
    // membership and batch included.
    exec("DELETE FROM jobs; DELETE FROM briefing_members; DELETE FROM external_batch_members; DELETE FROM "
         "external_batches");
    // A finished briefing for the member rows to name.
    ASSERT_TRUE(db_jobs::save_job_at(db(), vurn::testing::test_job("b", "completed", "briefing"), kNow));
    Job job = vurn::testing::test_job("j", c.status, c.kind);
    c.shape(job);
    auto saved = db_jobs::save_job_at(db(), job, kNow);
    ASSERT_TRUE(saved) << saved.error().message();
    if (*c.after) exec(c.after);
    auto full = oracle::recount(db(), kNow);
    ASSERT_TRUE(full) << full.error().message();
    // Checks the expectation in the table against the recount first. A failure here means the case
    // is described wrongly; one on the last line of the loop means the quick question differs.
    ASSERT_EQ(full->active > 0, c.active);
    auto waiting = any_active_job_body(db(), kNow);
    ASSERT_TRUE(waiting) << waiting.error().message();
    EXPECT_EQ(*waiting, c.active);
  }
  // Asked at every start: it reads the open jobs, not every stored job.
  auto plan = sqlite::query_column_texts(db(), "EXPLAIN QUERY PLAN " + open_jobs_sql(), 3);
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_FALSE(plan->empty());
  // Changing the statement so that it no longer fits the index would leave the answers right and
  // fail only here.
  EXPECT_EQ(plan->front(), "SCAN jobs USING INDEX jobs_open");
}

TEST_F(CountsByChangeTest, AnotherConnectionsWriteCountsEveryJobAgain) {
  random_.seed(7);
  for (int i = 0; i < 10; ++i) ingest();
  // Fills the kept counters, queue and walk first; without this the later comparison would start
  // from nothing and could not show stale state.
  compare("before");
  {
    // Opened on the same file with the service's flags. Its write does not pass through the first
    // connection, which has to notice the change by other means. The block closes it before the
    // comparison.
    auto other = sqlite::Connection::open(dir_.path() / "vurn.sqlite", sqlite::kServiceOpenFlags);
    ASSERT_TRUE(other) << other.error().message();
    // Changes the status column alone and leaves the JSON in `data` as it was. The ready queue
    // selects by the column and the recount reads the JSON, so both sides have to use the same
    // source for each question.
    ASSERT_TRUE(other->execute("UPDATE jobs SET status='completed'"));
  }
  compare("after another connection's write");
}

TEST_F(CountsByChangeTest, TheRelationIsFilledForJobsStoredBeforeIt) {
  random_.seed(11);
  for (int i = 0; i < 20; ++i) ingest();
  // The position is part of the text, so an event named twice by one job gives two different lines
  // and a lost repeat would be noticed.
  const auto links = all("SELECT job_id||'/'||position||'/'||event_id FROM job_event_links ORDER BY 1");
  EXPECT_FALSE(links.empty());
  // Leaves a database whose jobs are stored but whose link table is missing. Opening it again has
  // to create the table and fill it from the JSON of the jobs.
  exec("DROP TABLE job_event_links");
  reopen();
  EXPECT_EQ(all("SELECT job_id||'/'||position||'/'||event_id FROM job_event_links ORDER BY 1"), links);
  // The key json_each gives for an array element is its index from 0, the same numbering as
  // `position`. This ties the links to the JSON itself, not just to their earlier state.
  EXPECT_EQ(all("SELECT j.id||'/'||e.key||'/'||e.value FROM jobs j,json_each(j.data,'$.event_ids') e ORDER BY 1"),
            links);
}

}  // namespace
}  // namespace vurn::storage::db_messages
