/*
 * Runs compose_timeline_briefing against a stored briefing "b" and checks both the returned
 * outcome and the rows left behind. A test builds jobs with original(), adjusts them in memory,
 * stores them together with the briefing through brief(), and then calls compose(). Results are
 * read back from the database, so they show what was persisted. Where nothing may change, a
 * snapshot from everything() taken before the call is compared with one taken after it.
 */
#include "storage/stores/briefings/composition.h"

#include "domain/json/record.h"
#include "domain/model/event_record.h"
#include "storage/stores/briefings/validation.h"
#include "storage/stores/jobs/job_fixture.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace vurn::storage::db_briefings {
namespace {

using domain::model::Job;
using domain::model::MailPresentation;
using Outcome = TimelineComposition;

// Handed in as the current time, so ready_at and updated_at can be compared exactly. The originals
// arrive at small values such as 10 or 20, far before it.
constexpr std::int64_t kNow = 1781524800000;

// A return-timeline briefing "b" over originals of a summarising webhook
// source "src" and a notification source "note" that announces senders only.
class TimelineCompositionTest : public db_jobs::job_testing::JobStoreTest {
 protected:
  // The source names matter to later assertions: "S" prefixes the summaries in the composed text,
  // and "Chat" opens the sender line. No source "gone" is inserted, which one of the reset cases
  // relies on.
  void SetUp() override {
    JobStoreTest::SetUp();
    exec(R"(INSERT INTO sources(id,data) VALUES('src','{"id":"src","name":"S","kind":"webhook","enabled":true,)"
         R"("sensitivity":"normal","summary_enabled":true,"config":{},"created_at":0}'),)"
         R"(('note','{"id":"note","name":"Chat","kind":"notification","enabled":true,"sensitivity":"normal",)"
         R"("summary_enabled":false,"config":{"sender_only":true},"created_at":0}'))");
  }

  // An original with `events` stored events "<id>-0" ... that arrived at
  // `at`, at + 1, ...; summarised in Chinese when queued.
  Job original(const std::string& id, const std::string& status, std::int64_t at, std::size_t events = 1,
               const std::string& source = "src") {
    // The events are inserted here, but the job is only returned. The caller can still change it
    // before brief() stores it.
    Job job = db_jobs::job_testing::make_job(id, status);
    job.kind = "event";
    job.source_id = source;
    job.created_at = at;
    // Only a queued original has a summary, and it contains the id, so a test can tell from the
    // briefing's text whose summary went in and in which order.
    job.text = status == "queued" ? "摘要" + id : "";
    job.output_language = "zh";
    job.summary_mode = "ai";
    job.wait_reason = "已纳入返回简报";
    // With id "a", at = 10 and events = 2 this stores "a-0" at 10 and "a-1" at 11. Both get the
    // same body, because the body is built from the job id and not from the event id.
    for (std::size_t i = 0; i < events; ++i) {
      domain::model::EventRecord event;
      event.id = id + "-" + std::to_string(i);
      event.source_id = source;
      event.title = "标题";
      event.body = "正文" + id;
      // The one place where the sender's name is stored; the sender line expected for source
      // "note" has to take it from here.
      event.conversation_id = R"({"notification_sender":"小王"})";
      event.priority = "normal";
      event.sensitivity = "normal";
      event.created_at = at + static_cast<std::int64_t>(i);
      // EXPECT and not ASSERT, since a fatal assertion returns without a value and this function
      // must return a Job.
      EXPECT_TRUE(db().execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,?2,?3,?4)", event.id,
                               source, event.created_at, domain::json::to_text(event)));
      job.event_ids.push_back(event.id);
    }
    return job;
  }
  // Stores the originals and the briefing over them.
  void brief(const std::vector<Job>& originals, const std::string& episode = "timeline:e1",
             const std::string& status = "pending_summary") {
    Job briefing = db_jobs::job_testing::make_job("b", status);
    briefing.kind = "briefing";
    briefing.source_id = "local-ui";
    briefing.text.clear();
    briefing.summary_mode = "timeline";
    briefing.wait_reason = "等待整理积累的消息";
    briefing.title = "返回简报";
    // Event ids follow the order of the list passed in, not arrival time, and the member rows
    // below number the originals the same way. A test can therefore set the two orders against
    // each other.
    for (const Job& job : originals) {
      briefing.event_ids.insert(briefing.event_ids.end(), job.event_ids.begin(), job.event_ids.end());
    }
    store(briefing);
    for (std::size_t i = 0; i < originals.size(); ++i) {
      store(originals[i]);
      ASSERT_TRUE(db().execute("INSERT INTO briefing_members VALUES('b',?1,?2,?3)", originals[i].id, episode,
                               static_cast<std::int64_t>(i)));
    }
    // A leftover audio part from an earlier text, there so that a test can see composing remove
    // it.
    exec("INSERT INTO speech_audio VALUES('b','old-part',x'00')");
  }
  // The transaction check runs for whichever outcome a test provokes, so a path that returned
  // early with a transaction still open would be noticed. On an error the failure is recorded and
  // kProceed stands in, letting the test go on.
  Outcome compose(const char* language = "zh") {
    auto outcome = compose_timeline_briefing(db(), "b", language, kNow);
    EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().message());
    EXPECT_FALSE(db().in_transaction());
    return outcome.value_or(Outcome::kProceed);
  }
  // Needed by tests that loop over cases, because SetUp runs once per test and the cases reuse the
  // same ids. The sources and meta tables are left alone.
  void reset_tables() { exec("DELETE FROM briefing_members; DELETE FROM speech_audio; DELETE FROM jobs; DELETE FROM events"); }
  std::multiset<std::string> members() { return texts("SELECT original_job_id FROM briefing_members"); }
  // The rows come back as sorted multisets, so the string does not depend on the order in which
  // the database returns them. It covers jobs and members, but not events, audio or meta.
  std::string everything() {
    std::string all;
    for (const std::string& row : texts("SELECT id||data FROM jobs")) all += row;
    for (const std::string& row : members()) all += row;
    return all;
  }
};

TEST_F(TimelineCompositionTest, ReadyOriginalsAreComposedIntoAQueuedBriefing) {
  // "a" was made first, but the event of "c" arrived first.
  Job a = original("a", "queued", 20);
  // Only "a" has a coverage entry and only "c" is extended. The briefing must end up with that
  // single entry and with the flag set, so one extended original is enough.
  domain::model::Coverage read;
  read.event_id = "a-0";
  read.total_bytes = 3;
  a.content.coverage.push_back(read);
  Job c = original("c", "queued", 10);
  c.content.extended = true;
  brief({a, c});

  EXPECT_EQ(compose(), Outcome::kChanged);
  Job briefing = stored("b");
  EXPECT_EQ(briefing.status, "queued");
  EXPECT_EQ(briefing.summary_mode, "timeline");
  EXPECT_EQ(briefing.output_language, "zh");
  const std::size_t first = briefing.text.find("S：摘要c");
  const std::size_t second = briefing.text.find("S：摘要a");
  ASSERT_NE(first, std::string::npos) << briefing.text;
  ASSERT_NE(second, std::string::npos) << briefing.text;
  // Arrival decides the order: "c" at 10 precedes "a" at 20, although "a" is member 0 and "c"
  // member 1.
  EXPECT_LT(first, second);
  EXPECT_NE(briefing.text.find("\n\n"), std::string::npos);
  EXPECT_EQ(briefing.summary_event_ids, briefing.event_ids);
  ASSERT_EQ(briefing.content.coverage.size(), 1u);
  EXPECT_EQ(briefing.content.coverage[0].event_id, "a-0");
  EXPECT_TRUE(briefing.content.extended);
  EXPECT_EQ(briefing.content.translation_state, "not_needed");
  EXPECT_EQ(briefing.ready_at, kNow);
  EXPECT_EQ(briefing.updated_at, kNow);
  EXPECT_FALSE(briefing.wait_reason);
  EXPECT_FALSE(briefing.error);
  EXPECT_TRUE(texts("SELECT part_key FROM speech_audio WHERE job_id='b'").empty());
  // The originals stay queued members, spoken through the briefing only.
  EXPECT_EQ(stored("a").status, "queued");
  EXPECT_EQ(members(), (std::multiset<std::string>{"a", "c"}));

  // The check before speaking accepts what was composed; nothing more to do.
  auto valid = validate_briefing_members_at(db(), "b", kNow);
  ASSERT_TRUE(valid) << valid.error().message();
  EXPECT_TRUE(*valid);
  const std::string before = everything();
  // The briefing is queued by now, so a repeated run must leave it and its members untouched.
  EXPECT_EQ(compose(), Outcome::kLeave);
  EXPECT_EQ(everything(), before);
}

TEST_F(TimelineCompositionTest, AnOriginalStillBeingSummarisedKeepsTheBriefingWaiting) {
  brief({original("a", "queued", 10), original("c", "pending_summary", 20)});
  const std::string before = everything();
  EXPECT_EQ(compose(), Outcome::kLeave);
  EXPECT_EQ(everything(), before);
  EXPECT_EQ(stored("b").status, "pending_summary");

  // Its summary arrives: the next run composes.
  Job c = stored("c");
  // Only the original is changed between the two runs; the briefing is not touched, so its
  // progress must come from reading the members afresh.
  c.status = "queued";
  c.text = "摘要c";
  store(c);
  EXPECT_EQ(compose(), Outcome::kChanged);
  EXPECT_EQ(stored("b").status, "queued");
}

TEST_F(TimelineCompositionTest, ASummaryInAnotherLanguageIsAskedForAgain) {
  brief({original("a", "queued", 10)});
  // The original is queued in "zh", so asking for "en" clears its text and sends it back to
  // pending_summary. That counts as kChanged even though the briefing itself keeps waiting.
  EXPECT_EQ(compose("en"), Outcome::kChanged);
  Job a = stored("a");
  EXPECT_EQ(a.status, "pending_summary");
  EXPECT_EQ(a.text, "");
  EXPECT_EQ(a.updated_at, kNow);
  EXPECT_EQ(stored("b").status, "pending_summary");
  const std::string before = everything();
  // The original is now pending, so it is waited for and not requested a second time.
  EXPECT_EQ(compose("en"), Outcome::kLeave);
  EXPECT_EQ(everything(), before);
}

TEST_F(TimelineCompositionTest, FailedOriginalsLeaveAndTheRestIsComposed) {
  for (const char* language : {"zh", "en"}) {
    SCOPED_TRACE(language);
    reset_tables();
    Job a = original("a", "queued", 10, 2);
    // Matches the requested language, otherwise the "en" round would ask for a new summary. The
    // text stays Chinese in both rounds: the recorded language counts, not the wording.
    a.output_language = language;
    brief({a, original("f", "failed", 5)});
    EXPECT_EQ(compose(language), Outcome::kChanged);
    Job briefing = stored("b");
    EXPECT_EQ(members(), std::multiset<std::string>{"a"});
    // The event of "f" leaves together with its member row. What remains is two events of one
    // original, so original_text repeats the body and the title counts 2 messages, not 1 original.
    EXPECT_EQ(briefing.event_ids, (std::vector<std::string>{"a-0", "a-1"}));
    EXPECT_EQ(briefing.original_text, "正文a\n\n正文a");
    EXPECT_EQ(briefing.title, std::string(language) == "en" ? "Return briefing · Messages: 2" : "返回简报 · 2 条消息");
    EXPECT_EQ(briefing.status, "queued");
    EXPECT_EQ(briefing.text.find("摘要f"), std::string::npos);
    EXPECT_NE(briefing.text.find("摘要a"), std::string::npos);
  }
}

TEST_F(TimelineCompositionTest, ABriefingThatFailsItsCheckIsReset) {
  struct Case {
    const char* name;
    std::vector<std::string> failed;     // originals that failed
    std::optional<std::int64_t> expiry;  // of the second original
    std::string source;                  // of the second original
  };
  // One failed original merely drops out, but here all of them failed. In the other two cases a
  // single unusable original resets the whole briefing. An expiry equal to kNow already counts as
  // expired.
  for (const Case& c : std::vector<Case>{{"every original failed", {"a", "c"}, std::nullopt, "src"},
                                         {"an original expired", {}, kNow, "src"},
                                         {"an original's source deleted", {}, std::nullopt, "gone"}}) {
    SCOPED_TRACE(c.name);
    reset_tables();
    // reset_tables() keeps meta, so without this the backlog flag set by one case would satisfy
    // the check of the next.
    exec("DELETE FROM meta WHERE key LIKE 'backlog_%'");
    Job a = original("a", "queued", 10);
    Job second = original("c", "queued", 20, 1, c.source);
    second.expires_at = c.expiry;
    for (Job* job : {&a, &second}) {
      if (std::ranges::count(c.failed, job->id) != 0) job->status = "failed";
    }
    brief({a, second});
    EXPECT_EQ(compose(), Outcome::kChanged);
    Job briefing = stored("b");
    EXPECT_EQ(briefing.status, "cancelled");
    EXPECT_EQ(briefing.wait_reason, kBriefingStaleReason);
    EXPECT_TRUE(members().empty());
    EXPECT_EQ(texts("SELECT value FROM meta WHERE key='backlog_pending'"), std::multiset<std::string>{"true"});
  }
}

TEST_F(TimelineCompositionTest, SenderOnlyOriginalsGetTheirSenderLineWithoutASummary) {
  // A pending original normally holds the briefing back. This one belongs to the sender-only
  // source, so its line is built from stored data and the briefing is queued in the same run. The
  // 2 in the line is its number of events.
  brief({original("a", "queued", 10), original("n", "pending_summary", 20, 2, "note")});
  EXPECT_EQ(compose(), Outcome::kChanged);
  Job n = stored("n");
  EXPECT_EQ(n.status, "queued");
  EXPECT_EQ(n.summary_mode, "notification_sender");
  EXPECT_EQ(n.text, "Chat收到来自小王的2条新消息。");
  EXPECT_EQ(n.summary_event_ids, n.event_ids);
  EXPECT_EQ(n.content.translation_state, "not_needed");
  Job briefing = stored("b");
  EXPECT_EQ(briefing.status, "queued");
  EXPECT_NE(briefing.text.find("Chat收到来自小王的2条新消息。"), std::string::npos) << briefing.text;

  // Once prepared, a sender line is left as it is.
  Job pending = stored("b");
  // A queued briefing would be left at once and prove nothing, so it is set back to pending to
  // make compose look at its members again.
  pending.status = "pending_summary";
  store(pending);
  const std::string before = data("n");
  compose();
  EXPECT_EQ(data("n"), before);
}

TEST_F(TimelineCompositionTest, MailPresentationsOfSingleEventOriginalsTakeTheirEvent) {
  Job one = original("a", "queued", 10);
  auto presentation = [](std::string event_id, std::string title) {
    MailPresentation p;
    p.event_id = std::move(event_id);
    p.title = std::move(title);
    return p;
  };
  // An empty event id is filled in only where the original has exactly one event: "t1" becomes
  // "a-0". "t2" keeps the id it already has, and "t3" stays empty because three events could be
  // meant.
  one.mail_presentations = {presentation("", "t1"), presentation("x", "t2")};
  Job three = original("c", "queued", 20, 3);
  three.mail_presentations = {presentation("", "t3")};
  brief({one, three});
  EXPECT_EQ(compose(), Outcome::kChanged);
  std::vector<std::pair<std::string, std::string>> got;
  for (const MailPresentation& p : stored("b").mail_presentations) got.emplace_back(p.event_id, p.title);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"a-0", "t1"}, {"x", "t2"}, {"", "t3"}}));
}

TEST_F(TimelineCompositionTest, OtherBriefingsAreLeftAsTheyAre) {
  struct Case {
    const char* name;
    const char* episode;
    const char* status;
    bool handled;
    Outcome outcome;
  };
  // brief() sets summary_mode to "timeline" in all three cases, so it is the episode "ep", without
  // the "timeline:" prefix, that yields kProceed.
  for (const Case& c : std::vector<Case>{{"ordinary briefing", "ep", "pending_summary", false, Outcome::kProceed},
                                         {"handled", "timeline:e", "pending_summary", true, Outcome::kLeave},
                                         {"already queued", "timeline:e", "queued", false, Outcome::kLeave}}) {
    SCOPED_TRACE(c.name);
    reset_tables();
    // The failed original would be dropped by a composing run, so any unwanted work shows up in
    // the snapshot.
    brief({original("f", "failed", 5), original("a", "queued", 10)}, c.episode, c.status);
    // Done before the snapshot is taken, so this edit is not mistaken for a change by compose.
    // json('true') stores a JSON boolean instead of a string.
    if (c.handled) exec("UPDATE jobs SET data=json_set(data,'$.handled',json('true')) WHERE id='b'");
    const std::string before = everything();
    EXPECT_EQ(compose(), c.outcome);
    EXPECT_EQ(everything(), before);
  }
}

}  // namespace
}  // namespace vurn::storage::db_briefings
