/*
 * Tests apply_sender_policy_body, which turns a waiting job of a sender_only source into a short
 * announcement of who wrote and how many messages came. The fixture stores the source, two events
 * and a job with cached audio. One test checks everything a successful call rewrites; the other
 * goes through the conditions under which it must answer false and leave the job and its audio as
 * they were.
 */
#include "storage/stores/notifications/policy.h"

#include "domain/json/record.h"
#include "domain/model/event_record.h"
#include "domain/model/source.h"
#include "storage/stores/jobs/job_fixture.h"

#include <functional>
#include <string>
#include <vector>

namespace vurn::storage::db_notifications {
namespace {

using domain::model::Job;
using domain::model::Source;
namespace json = domain::json;

// Stands for the current time: a job is due if its ready_at is not later than this.
constexpr std::int64_t kNow = 1781524800000;

class SenderPolicyTest : public db_jobs::job_testing::JobStoreTest {
 protected:
  // A notification source "chat" named "聊天", its events e1 and e2 and a
  // waiting job "j" over them with cached audio.
  void SetUp() override {
    JobStoreTest::SetUp();
    add_source(true, R"({"sender_only":true})");
    for (const char* id : {"e1", "e2"}) {
      domain::model::EventRecord event;
      event.id = id;
      event.source_id = "chat";
      event.source_kind = "notification";
      event.priority = "normal";
      event.sensitivity = "normal";
      ASSERT_TRUE(db().execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,'chat',0,?2)", id,
                               json::to_text(event)));
    }
  }
  // Replaces the source "chat", so a case can switch it off or change its config. The config text
  // must be valid JSON, since value() throws on a parse error.
  void add_source(bool enabled, const char* config) {
    Source source;
    source.id = "chat";
    source.name = "聊天";
    source.kind = "notification";
    source.enabled = enabled;
    source.sensitivity = "normal";
    source.config = json::from_text<json::Value>(config).value();
    ASSERT_TRUE(db().execute("INSERT OR REPLACE INTO sources(id,data) VALUES(?1,?2)", source.id,
                             json::to_text(source)));
  }
  Job waiting() {
    Job job = db_jobs::job_testing::make_job("j", "pending_summary");
    job.kind = "event";
    job.source_id = "chat";
    // There is no event "gone" in the table. The announcement counts the two stored events, yet
    // all three ids are kept on the job.
    job.event_ids = {"e1", "e2", "gone"};
    job.text = "正文";
    job.summary_mode = "ai";
    // These values, down to the wait reason, are leftovers of an earlier attempt which the policy
    // has to reset; with defaults here the checks could not tell.
    job.summary_retry.attempts = 2;
    job.speech.next = 1;
    job.content.translation_state = "pending";
    job.error = "e";
    job.wait_reason = "w";
    return job;
  }
  void store_with_audio(const Job& job) {
    // Removing the job takes its cached audio with it, so each case starts with exactly the one
    // row inserted below.
    exec("DELETE FROM jobs");
    store(job);
    exec("INSERT INTO speech_audio(job_id,part_key,audio) VALUES('j','k',x'00')");
  }
  // True means the job was rewritten, false that the rule did not apply; an error is a third
  // outcome, not the same as false.
  Result<bool> apply(const char* language = "zh") { return apply_sender_policy_body(db(), "j", language, kNow); }
  std::size_t audio_rows() { return texts("SELECT part_key FROM speech_audio").size(); }
};

TEST_F(SenderPolicyTest, ADueJobBecomesItsSenderAnnouncement) {
  struct Case {
    const char* language;
    const char* text;
  };
  for (const Case& c : {Case{"zh", "聊天收到2条新消息。"}, Case{"en", "聊天 received 2 new notification(s)."}}) {
    SCOPED_TRACE(c.language);
    store_with_audio(waiting());
    // Compares with a result holding true, so both an error and a plain false fail here.
    ASSERT_EQ(apply(c.language), true);
    const Job job = stored("j");
    EXPECT_EQ(job.text, c.text);
    EXPECT_EQ(job.output_language, c.language);
    EXPECT_EQ(job.summary_mode, "notification_sender");
    // The ids of all the events are recorded as covered, including the one that is not stored.
    EXPECT_EQ(job.summary_event_ids, (std::vector<std::string>{"e1", "e2", "gone"}));
    // The announcement needs no summary, so the job moves on from pending_summary straight to the
    // queue.
    EXPECT_EQ(job.status, "queued");
    EXPECT_EQ(job.error, std::nullopt);
    EXPECT_EQ(job.wait_reason, std::nullopt);
    EXPECT_EQ(job.summary_retry.attempts, 0u);
    EXPECT_EQ(job.speech.next, 0u);
    EXPECT_EQ(job.content.translation_state, "not_needed");
    EXPECT_EQ(job.updated_at, kNow);
    // The audio was made from the old text and must not be played for the new one.
    EXPECT_EQ(audio_rows(), 0u);
  }
}

TEST_F(SenderPolicyTest, NothingIsWrittenWhereTheRuleDoesNotApply) {
  struct Case {
    const char* name;
    std::function<void(Job&)> job;
    std::function<void()> setup;
  };
  // Each case breaks one condition. The first marks the edge of being due: kNow + 1 is too late by
  // one millisecond. A sender_only of 1 is a number and does not count as true.
  const std::vector<Case> table = {
      {"due one millisecond later", [](Job& j) { j.ready_at = kNow + 1; }, nullptr},
      {"completed", [](Job& j) { j.status = "completed"; }, nullptr},
      {"archived", [](Job& j) { j.archived = true; }, nullptr},
      {"deleted", [](Job& j) { j.deleted = true; }, nullptr},
      {"handled", [](Job& j) { j.handled = true; }, nullptr},
      {"no stored event", [](Job& j) { j.event_ids = {"gone"}; }, nullptr},
      {"source disabled", nullptr, [this] { add_source(false, R"({"sender_only":true})"); }},
      {"sender only off", nullptr, [this] { add_source(true, R"({"sender_only":false})"); }},
      {"sender only not a boolean", nullptr, [this] { add_source(true, R"({"sender_only":1})"); }},
      {"source gone", nullptr, [this] { exec("DELETE FROM sources"); }},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // An earlier case may have disabled, changed or deleted the source, so it is put back before
    // each one.
    add_source(true, R"({"sender_only":true})");
    Job job = waiting();
    if (c.job) c.job(job);
    store_with_audio(job);
    // Source changes come after the job is stored, so the policy must go by the source as it is
    // now.
    if (c.setup) c.setup();
    // The whole stored text is compared, so even a new updated_at would be noticed.
    const std::string before = data("j");
    EXPECT_EQ(apply(), false);
    EXPECT_EQ(data("j"), before);
    EXPECT_EQ(audio_rows(), 1u);
  }
  // A job that does not exist is reported as an error, unlike one the rule merely does not cover.
  auto missing = apply_sender_policy_body(db(), "none", "zh", kNow);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "任务不存在");
}

}  // namespace
}  // namespace vurn::storage::db_notifications
