#include "storage/stores/mail/visibility.h"

#include "storage/sqlite/text_rows.h"
#include "storage/stores/jobs/job_fixture.h"
#include "storage/stores/messages/list.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vurn::storage::db_mail {
namespace {

using domain::model::EventRecord;
using domain::model::Job;
using db_jobs::job_testing::make_job;

constexpr std::int64_t kNow = 1781524800000;

// A verdict the promotion rule accepts, one it does not, and a code notice.
constexpr const char* kPromotion =
    R"({"category":"low","summary":"s","reason":"r","evidence":"e","purpose":{"kind":"promotion","evidence":"sale"}})";
constexpr const char* kOrdinary = R"({"category":"important","summary":"s","reason":"r","evidence":"e"})";
constexpr const char* kCode =
    R"({"category":"low","summary":"s","reason":"r","evidence":"e","purpose":{"kind":"verification_code","evidence":"code"}})";

class VisibilityTest : public db_jobs::job_testing::JobStoreTest {
 protected:
  void add_event(const std::string& id, std::optional<std::string> mail, const std::string& source_kind = "mail") {
    EventRecord event;
    event.id = id;
    event.source_id = "src";
    event.source_kind = source_kind;
    event.mail_identity = std::move(mail);
    event.title = "subject " + id;
    event.body = "发件人：Alice <a@example.com>\nbody " + id;
    event.priority = "normal";
    event.sensitivity = "normal";
    ASSERT_TRUE(db().execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,'src',0,?2)", id,
                             domain::json::to_text(event))
                    .has_value());
  }
  void add_mail(const std::string& key, std::optional<std::string> analysis, std::optional<std::string> job = {}) {
    static int uid = 0;
    ASSERT_TRUE(db().execute("INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid,analysis_state,"
                             "analysis_json,notification_job) VALUES(?1,'a','INBOX',1,?2,?3,?4,?5)",
                             key, ++uid, std::string(analysis ? "done" : "pending"), analysis, job)
                    .has_value());
  }
  void hide(const std::string& key, const std::string& kind) {
    exec("INSERT INTO mail_visibility VALUES('" + key + "','" + kind + "')");
  }
  Job event_job(const std::string& id, std::vector<std::string> events) {
    Job job = make_job(id);
    job.kind = "event";
    job.title = "t";
    job.event_ids = std::move(events);
    store(job);
    return job;
  }
  std::optional<Job> shown(Job job) {
    auto result = apply_mail_visibility(db(), std::move(job), kNow);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message());
    return result ? *result : std::nullopt;
  }
};

TEST_F(VisibilityTest, StartUpRecordsEveryDoneAnalysis) {
  add_mail("promo", kPromotion);
  add_mail("code", kCode);
  add_mail("plain", kOrdinary);
  add_mail("broken", std::string("{not json"));
  exec("INSERT INTO mail_visibility VALUES('plain','promotion')");
  ASSERT_TRUE(migrate_mail_visibility(db()).has_value());
  EXPECT_EQ(texts("SELECT key||':'||kind FROM mail_visibility"),
            (std::multiset<std::string>{"promo:promotion", "code:verification"}));
  EXPECT_EQ(texts("SELECT analysis_state||':'||error FROM mail_ledger WHERE key='broken'"),
            std::multiset<std::string>{"failed:旧分析格式暂不可读，可重试；原始邮件保留"});
}

// A start derives again only the mails changed since the last one, and the
// visibility it leaves is what deriving every done analysis gives.
TEST_F(VisibilityTest, StartDerivesWhatChangedSinceTheLastStart) {
  struct Case {
    std::string change;
    std::multiset<std::string> marked;  // before the next start
    std::multiset<std::string> after;   // key:kind, or key:failed for its ledger row
  };
  const std::string promotion = std::string("'") + kPromotion + "'";
  const std::multiset<std::string> kept{"promo:promotion", "code:verification"};
  const Case cases[] = {
      {"UPDATE mail_ledger SET analysis_json=" + promotion + " WHERE key='plain'", {"plain"},
       {"promo:promotion", "code:verification", "plain:promotion"}},
      {"UPDATE mail_ledger SET analysis_json='{not json' WHERE key='code'", {"code"},
       {"promo:promotion", "code:verification", "code:failed"}},
      {"INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid,analysis_state,analysis_json) "
       "VALUES('new','a','INBOX',1,900," + std::string("'done',") + promotion + ")",
       {"new"}, {"promo:promotion", "code:verification", "new:promotion"}},
      {"UPDATE mail_ledger SET message_json='{}' WHERE key='plain'", {"plain"}, kept},
      {"UPDATE mail_ledger SET header_json='{}' WHERE key='plain'", {"plain"}, kept},
      {"DELETE FROM mail_visibility WHERE key='promo'", {"promo"}, kept},
      {"UPDATE mail_visibility SET kind='verification' WHERE key='promo'", {"promo"}, kept},
      {"INSERT INTO mail_visibility VALUES('plain','promotion')", {"plain"}, kept},
      // Upserts of a mail already marked, as its writers make them.
      {"INSERT INTO mail_visibility VALUES('promo','verification') ON CONFLICT(key) DO UPDATE SET "
       "kind=excluded.kind; INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid) VALUES('promo','a',"
       "'INBOX',1,901) ON CONFLICT(key) DO UPDATE SET message_json='{}'",
       {"promo"}, kept},
      // Columns visibility does not read, and mails without a done analysis.
      {"UPDATE mail_ledger SET reminded_at=5,synced_at=6", {}, kept},
      {"UPDATE mail_ledger SET analysis_state='pending' WHERE key='plain'", {}, kept},
      // A database from before the marks, and one derived by other rules.
      {"DROP TRIGGER mail_visibility_pending_kind; INSERT INTO mail_visibility VALUES('plain','promotion')", {},
       kept},
      {"INSERT INTO mail_visibility VALUES('plain','promotion'); DELETE FROM mail_visibility_pending; UPDATE "
       "mail_visibility_rules SET version=0",
       {}, kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    exec("DELETE FROM mail_ledger; DELETE FROM mail_visibility");
    add_mail("promo", kPromotion);
    add_mail("code", kCode);
    add_mail("plain", kOrdinary);
    reopen();
    ASSERT_EQ(texts("SELECT key||':'||kind FROM mail_visibility"), kept);
    ASSERT_EQ(texts("SELECT key FROM mail_visibility_pending"), std::multiset<std::string>{});
    exec(c.change);
    EXPECT_EQ(texts("SELECT key FROM mail_visibility_pending"), c.marked);
    reopen();
    EXPECT_EQ(texts("SELECT key||':'||kind FROM mail_visibility UNION ALL SELECT key||':failed' FROM mail_ledger "
                    "WHERE analysis_state='failed'"),
              c.after);
    EXPECT_EQ(texts("SELECT key FROM mail_visibility_pending"), std::multiset<std::string>{});
  }
}

TEST_F(VisibilityTest, JobOfOnlyHiddenMailIsHidden) {
  add_event("e1", "m1");
  add_mail("m1", std::nullopt);
  hide("m1", "promotion");
  EXPECT_EQ(shown(event_job("j", {"e1"})), std::nullopt);
  // A stored analysis decides over the recorded kind.
  exec("UPDATE mail_ledger SET analysis_state='done',analysis_json='" + std::string(kOrdinary) + "'");
  EXPECT_NE(shown(event_job("j", {"e1"})), std::nullopt);
}

TEST_F(VisibilityTest, JobLosingSomeMailIsShownFiltered) {
  add_event("e1", "m1");
  add_event("e2", "m2");
  add_mail("m1", kCode);
  add_mail("m2", kOrdinary);
  Job job = event_job("j", {"e1", "e2"});
  job.summary_mode = "ai";
  job.output_language = "zh";
  job.summary_event_ids = {"e2"};
  auto kept = shown(job);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->title, "邮件更新 · 已过滤");
  EXPECT_EQ(kept->text, "hello");  // the AI summary covers exactly the visible mail

  job.summary_event_ids = {"e1", "e2"};
  auto refiltered = shown(job);
  ASSERT_TRUE(refiltered);
  EXPECT_EQ(refiltered->text, "");
  EXPECT_EQ(refiltered->output_language, "");
  EXPECT_EQ(refiltered->wait_reason, "邮件内容已过滤，等待重新整理；原文已保留");
  EXPECT_EQ(refiltered->summary_mode, "filtered");

  job.kind = "briefing";
  EXPECT_EQ(shown(job)->title, "t");
}

// An event without its own mail key stands for the mails its job announced.
TEST_F(VisibilityTest, MixedKindsOfAnEventWithoutMailKey) {
  add_event("e1", std::nullopt);
  event_job("j", {"e1"});
  add_mail("m1", std::nullopt, "j");
  add_mail("m2", std::nullopt, "j");
  hide("m1", "promotion");
  EventRecord event;
  event.id = "e1";
  event.source_id = "src";
  EXPECT_EQ(event_visibility_kind(db(), event).value(), "mixed");
  EXPECT_TRUE(is_event_visible(db(), event).value());
  EXPECT_TRUE(is_event_visibility_mixed(db(), event).value());
  hide("m2", "promotion");
  EXPECT_EQ(event_visibility_kind(db(), event).value(), "promotion");
  EXPECT_FALSE(is_event_visible(db(), event).value());

  // A job is shown by the mails of each of its events' jobs: none for an
  // event no mail names, however many it has.
  add_event("e2", std::nullopt);
  auto quiet = shown(event_job("k", {"e2"}));
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->title, "t");
  EXPECT_FALSE(quiet->wait_reason);
  EXPECT_EQ(shown(event_job("j", {"e1"})), std::nullopt);
  auto both = shown(event_job("b", {"e2", "e1"}));
  ASSERT_TRUE(both);
  EXPECT_EQ(both->title, "邮件更新 · 已过滤");
}

// Asked for the events of every listed job: the events' jobs come from
// their index one by one and lead to their mails, with no list of them
// built for each event and no mail read that is not one of theirs.
TEST_F(VisibilityTest, AnEventsMailsAreReadThroughItsJobsIndexes) {
  for (const char* sql : {kEventMailKindsSql, kUnkeyedEventsMailSql}) {
    SCOPED_TRACE(sql);
    auto plan = sqlite::query_column_texts(db(), std::string("EXPLAIN QUERY PLAN ") + sql, 3);
    ASSERT_TRUE(plan) << plan.error().message();
    auto has = [&plan](std::string_view part) {
      return std::ranges::any_of(*plan, [part](const std::string& line) { return line.find(part) != line.npos; });
    };
    EXPECT_TRUE(has("USING COVERING INDEX job_event_links_event (event_id=?)"));
    EXPECT_TRUE(has("INDEX mail_ledger_notification (notification_job=?)"));
    for (std::string_view built : {"LIST SUBQUERY", "TEMP B-TREE", "MATERIALIZE", "SCAN l", "SCAN job_event_links"}) {
      EXPECT_FALSE(has(built)) << built;
    }
  }
}

// Asked for every listed job: its events in one statement that the ids lead,
// each found by its key, in the order of the ids (a missing one left out, a
// repeated one repeated).
TEST_F(VisibilityTest, AJobsEventsAreReadByTheirIdsInTheirOrder) {
  auto plan = sqlite::query_column_texts(db(), std::string("EXPLAIN QUERY PLAN ") + kEventsOfIdsSql, 3);
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_EQ(plan->size(), 2u);
  EXPECT_TRUE(plan->at(0).starts_with("SCAN i VIRTUAL TABLE")) << plan->at(0);
  EXPECT_EQ(plan->at(1), "SEARCH e USING INDEX sqlite_autoindex_events_1 (id=?)");

  for (const char* id : {"e1", "e2", "e3"}) add_event(id, std::nullopt);
  const std::vector<std::string> ids{"e3", "missing", "e1", "e3"};
  auto events = load_event_for_visibility(db(), ids);
  ASSERT_TRUE(events) << events.error().message();
  std::vector<std::string> read;
  for (const EventRecord& event : *events) read.push_back(event.id);
  EXPECT_EQ(read, (std::vector<std::string>{"e3", "e1", "e3"}));
  EXPECT_EQ(events->front().title, "subject e3");
  EXPECT_TRUE(load_event_for_visibility(db(), {}).value().empty());
}

// A recorded kind outside the table is returned as it was stored and hides
// nothing.
TEST_F(VisibilityTest, ARecordedKindOutsideTheTableHidesNothing) {
  add_event("e1", "m1");
  add_mail("m1", std::nullopt);
  hide("m1", "hidden");
  EventRecord event;
  event.id = "e1";
  event.source_id = "src";
  event.mail_identity = "m1";
  auto kind = event_visibility_kind(db(), event);
  ASSERT_TRUE(kind && *kind);
  EXPECT_FALSE((*kind)->known());
  EXPECT_EQ((*kind)->text(), "hidden");
  EXPECT_TRUE(is_event_visible(db(), event).value());
  EXPECT_FALSE(is_event_visibility_mixed(db(), event).value());
  EXPECT_NE(shown(event_job("j", {"e1"})), std::nullopt);
}

TEST_F(VisibilityTest, ExpiryAndKindsThatAreNotFiltered) {
  Job failed = make_job("f", "failed");
  failed.expires_at = kNow;
  failed.wait_reason = "w";
  EXPECT_EQ(shown(failed)->status, "expired");
  EXPECT_EQ(shown(failed)->wait_reason, std::nullopt);
  failed.handled = true;
  EXPECT_EQ(shown(failed)->status, "failed");

  add_event("e1", "m1");
  hide("m1", "promotion");
  Job speak = make_job("s");
  speak.event_ids = {"e1"};
  EXPECT_EQ(shown(speak), speak);
  EXPECT_EQ(shown(event_job("none", {"missing"}))->title, "t");  // no stored event: unchanged
}

TEST_F(VisibilityTest, WebhookBatchTakesItsMembersEarliestExpiry) {
  exec("INSERT INTO external_batches(id,source_id,state,first_at,last_at,due_at,source_json,priority,request_count) "
       "VALUES('b','src','collecting',0,0,0,'{}','normal',1)");
  exec("INSERT INTO external_batch_members(batch_id,event_id,content_hash,repetitions,expires_at) "
       "VALUES('b','e','h1',1,500),('b','f','h2',1,900)");
  Job batch = make_job("b");
  batch.kind = "webhook_batch";
  batch.expires_at = 700;
  EXPECT_EQ(shown(batch)->expires_at, 500);
  batch.replay_of = "x";
  EXPECT_EQ(shown(batch)->expires_at, 700);
}

TEST_F(VisibilityTest, DisplayNames) {
  struct Case {
    const char* text;
    const char* name;
  };
  for (const Case& c : std::vector<Case>{{"\"Alice B\" <a@example.com>", "Alice B"},
                                         {"  <a@example.com> ", "<a@example.com>"},
                                         {" bob@example.com ", "bob@example.com"},
                                         {"Carol <broken", "Carol <broken"}}) {
    EXPECT_EQ(display_name_of(c.text), c.name) << c.text;
  }
  EXPECT_EQ(split_sender_line("发件人：Alice <a@x>\nrest\nmore"), (std::pair<std::string, std::string>{"Alice", "rest\nmore"}));
  EXPECT_EQ(split_sender_line("no sender"), std::nullopt);
}

// The jobs marked as a mail bearing on their events, and how each job is
// shown with the marks and with every job marked (the full lookups).
class VisibilityMarksTest : public VisibilityTest {
 protected:
  void job_of(const std::string& id, std::vector<std::string> events, const std::string& kind = "event") {
    Job job = make_job(id);
    job.kind = kind;
    job.title = "t " + id;
    job.event_ids = std::move(events);
    store(job);
  }
  // Each job as the list shows it (read from its row, with its mark), and
  // as apply_mail_visibility and the codes check answer for it alone.
  std::map<std::string, std::string> answers() {
    std::map<std::string, std::string> out;
    for (const std::string& text : texts("SELECT data FROM jobs")) {
      auto job = domain::json::from_text<Job>(text);
      EXPECT_TRUE(job.has_value());
      if (!job) continue;
      JobEvents events;
      EXPECT_TRUE(events.read_mark(db(), *job).has_value());
      auto listed = apply_mail_visibility(db(), *job, kNow, events);
      auto alone = apply_mail_visibility(db(), *job, kNow);
      auto codes = db_messages::speech_holds_codes_back(db(), *job);
      EXPECT_TRUE(listed && alone && codes);
      if (!listed || !alone || !codes) continue;
      auto form = [](const std::optional<Job>& shown) {
        return shown ? domain::json::to_text(*shown) : std::string("hidden");
      };
      out[job->id] = form(*listed) + " | " + form(*alone) + " | codes " + (*codes ? "held" : "spoken");
    }
    return out;
  }
  // The answers with every event and job marked, so that each is decided
  // by the full lookups.
  std::map<std::string, std::string> answers_with_every_mark() {
    exec("SAVEPOINT every; INSERT OR IGNORE INTO event_mail_marks SELECT id FROM events; INSERT OR IGNORE INTO "
         "job_mail_marks SELECT id FROM jobs");
    auto out = answers();
    exec("ROLLBACK TO every; RELEASE every");
    return out;
  }
};

// For each change that can bring a mail to bear on a job's events, the
// jobs marked after it, and every job shown, searched and masked as the
// full lookups decide.
TEST_F(VisibilityMarksTest, MarksFollowEveryChangeThatBringsAMailToAJob) {
  struct Case {
    std::string name;
    std::function<void()> change;
    std::multiset<std::string> marked;
  };
  const std::multiset<std::string> base{"mail"};
  const std::vector<Case> cases = {
      {"nothing", [] {}, base},
      {"a mail arrives naming a job", [&] { add_mail("k2", kOrdinary, "other"); }, {"mail", "other", "brief"}},
      {"a hidden mail arrives naming a job",
       [&] {
         add_mail("k2", kOrdinary, "other");
         exec("INSERT INTO mail_visibility VALUES('k2','promotion')");
       },
       {"mail", "other", "brief"}},
      {"a stored mail comes to name a job",
       [&] {
         add_mail("k2", kOrdinary, std::nullopt);
         exec("UPDATE mail_ledger SET notification_job='plain' WHERE key='k2'");
       },
       {"mail", "plain", "brief"}},
      {"a member joins a briefing",
       [&] {
         add_mail("k2", kOrdinary, "other");
         job_of("brief", {"n1", "n2", "n3"}, "briefing");
         job_of("brief2", {"n3", "n2"}, "briefing");
       },
       {"mail", "other", "brief", "brief2"}},
      {"a job comes after the mail naming it",
       [&] {
         add_mail("k2", kOrdinary, "late");
         add_event("n9", std::nullopt, "notification");
         job_of("late", {"n9"});
       },
       {"mail", "late"}},
      {"an event naming a mail comes after the job listing it",
       [&] {
         job_of("early", {"m9"});
         add_event("m9", "k9", "mail");
       },
       {"mail", "early"}},
      {"an event of an SMS source", [&] {
         add_event("s1", std::nullopt, "sms");
         job_of("sms", {"s1"});
       },
       {"mail", "sms"}},
      {"an event stored without its source's kind",
       [&] {
         add_event("u1", std::nullopt, "");
         job_of("old", {"u1"});
       },
       {"mail", "old"}},
      {"an event comes to name a mail",
       [&] { exec("UPDATE events SET data=json_set(data,'$.mail_identity','k5') WHERE id='n1'"); },
       {"mail", "plain", "brief"}},
      {"changes no mail bears on",
       [&] {
         exec("UPDATE events SET data=json_set(data,'$.handled',json('true')); UPDATE mail_ledger SET reminded_at=5");
         job_of("plain", {"n1", "n3"});
       },
       base},
      // A mark outlives its reason; it only costs the full lookups.
      {"the mail goes, the member leaves",
       [&] {
         add_mail("k2", kOrdinary, "other");
         exec("DELETE FROM mail_ledger WHERE key='k2'");
         job_of("brief", {"n1"}, "briefing");
       },
       {"mail", "other", "brief"}},
      {"the mail's job and event are removed",
       [&] { exec("DELETE FROM jobs WHERE id='mail'; DELETE FROM events WHERE id='m1'"); },
       {}},
      // A history from before the marks: the start fills them.
      {"a start on a history without them",
       [&] {
         for (const std::string& name :
              texts("SELECT name FROM sqlite_master WHERE type='trigger' AND name LIKE '%mail_marks%'")) {
           exec("DROP TRIGGER " + name);
         }
         exec("DROP TABLE event_mail_marks; DROP TABLE job_mail_marks");
         add_mail("k2", kOrdinary, "other");
         reopen();
       },
       {"mail", "other", "brief"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM jobs; DELETE FROM events; DELETE FROM mail_ledger; DELETE FROM mail_visibility; DELETE FROM "
         "event_mail_marks; DELETE FROM job_mail_marks");
    add_event("n1", std::nullopt, "notification");
    add_event("n2", std::nullopt, "notification");
    add_event("n3", std::nullopt, "notification");
    add_event("m1", "k1", "mail");
    add_mail("k1", kOrdinary, "mail");
    job_of("plain", {"n1"});
    job_of("other", {"n2"});
    job_of("mail", {"m1"}, "mail_notice");
    job_of("brief", {"n1", "n2"}, "briefing");
    job_of("brief2", {"n3"}, "briefing");
    c.change();
    EXPECT_EQ(texts("SELECT job_id FROM job_mail_marks"), c.marked);
    EXPECT_EQ(texts("SELECT event_id FROM event_mail_marks WHERE event_id NOT IN (SELECT id FROM events)"),
              std::multiset<std::string>{});
    EXPECT_EQ(answers(), answers_with_every_mark());
  }
}

}  // namespace
}  // namespace vurn::storage::db_mail
