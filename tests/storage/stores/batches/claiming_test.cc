/*
 * Checks how a batch of collected messages is claimed once it is due and then merged into one job.
 * Each test stores a source row, files messages with add(), and drives claim() and merge() with
 * times it picks itself. A claim moves the batch to processing under a claim string; the merge
 * takes a request built from that claim and leaves the batch done, with a job under the batch's
 * own id. States that these calls would not reach at the wanted moment are written into the rows
 * with SQL between the steps.
 */
#include "storage/stores/batches/claiming.h"

#include "domain/json/record.h"
#include "support/automation_rule.h"
#include "storage/stores/batches/collecting.h"
#include "support/service_db_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vurn::storage::db_external_batches {
namespace {

namespace json = domain::json;
using domain::model::EventRecord;
using domain::model::Job;
using domain::model::Source;

// Messages of one source that come close together share a batch, so a test that needs several
// batches side by side gives each source its own id.
Source hook(std::string id = "hook") {
  Source s;
  s.id = std::move(id);
  s.name = "Build";
  s.kind = "webhook";
  s.enabled = true;
  s.sensitivity = "normal";
  s.summary_enabled = true;
  s.config.set("debounce_enabled", json::Value(true));
  s.config.set("debounce_seconds", json::Value(5));
  return s;
}

class ClaimingTest : public db_fixture::ServiceDbTest {
 protected:
  // Replaces the whole row. Storing a changed copy under the same id is how a test alters a source
  // while a batch filed with the earlier copy is still open.
  void store(const Source& source) {
    auto body = [source](sqlite::Connection& c) {
      return c.execute("INSERT OR REPLACE INTO sources(id,data) VALUES(?1,?2)", source.id, json::to_text(source));
    };
    auto done = on_db(std::move(body));
    ASSERT_TRUE(done) << done.error().message();
  }
  // Files a message; the batch id.
  std::string add(const Source& source, std::string text, std::int64_t now,
                  std::optional<std::int64_t> expires_at = std::nullopt) {
    EventRecord event;
    // The number goes up with each call, also for a repeat whose event does not end up in the job.
    // That is why the first test finds ev-1 and ev-3 but no ev-2.
    event.id = "ev-" + std::to_string(++events_);
    event.source_id = source.id;
    event.source = source.name;
    // The text serves as both title and body, so a message "x" shows up in a merged text as
    // "x\nx".
    event.title = text;
    event.body = text;
    event.priority = "normal";
    event.sensitivity = "normal";
    event.created_at = now;
    // The lambda is mutable because it moves the event out of its own capture, so it can do its
    // work just once.
    auto body = [source, event = std::move(event), expires_at, now](sqlite::Connection& c) mutable {
      return add_to_external_batch(c, source, std::move(event), std::nullopt, "fp", expires_at, false, now);
    };
    auto job = on_db(std::move(body));
    EXPECT_TRUE(job) << job.error().message();
    return job ? job->id : std::string();
  }
  // An empty answer means that nothing could be claimed. An error also comes back empty, but it
  // fails the test first, so the two are not mixed up.
  std::optional<ClaimedBatch> claim(std::int64_t now) {
    auto got = run(claim_external_batch(db(), now));
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : std::nullopt;
  }
  std::optional<Job> merge(const BatchMergeRequest& request) {
    auto got = run(merge_external_batch(db(), request));
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : std::nullopt;
  }
  // Joins both columns into one string, with '-' for a NULL claim: "collecting/-" is an unclaimed
  // batch, "processing/<claim>" a claimed one.
  std::string state(const std::string& id) {
    return query<std::string>("SELECT state||'/'||COALESCE(claim,'-') FROM external_batches WHERE id='" + id + "'");
  }
  void listen_for_messages() { exec(test::message_rule_row()); }

  int events_ = 0;
};

// Batches are opened at 1000 with a 5 s interval: due at 6000.
constexpr std::int64_t kOpened = 1000;
constexpr std::int64_t kDue = 6000;

TEST_F(ClaimingTest, ADueBatchBecomesOneMergedJobWithItsDispatch) {
  Source source = hook();
  store(source);
  listen_for_messages();
  const std::string id = add(source, "a", kOpened);
  add(source, "a", kOpened + 1);
  add(source, "b", kOpened + 2);

  // The last message came at 1002, so the batch is due at 1002 + 5000 = 6002. This claim at 6001
  // is one millisecond short; the next, at exactly 6002, succeeds.
  EXPECT_FALSE(claim(kDue + 1));  // each message moved due_at on
  auto claimed = claim(kDue + 2);
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->batch_id, id);
  EXPECT_EQ(claimed->claim.size(), 36u);
  EXPECT_TRUE(claimed->summarize);
  EXPECT_FALSE(claimed->recovering);
  EXPECT_EQ(state(id), "processing/" + claimed->claim);
  EXPECT_FALSE(claim(kDue + 2));  // a processing batch is not looked at

  // A request with another claim gets an empty answer rather than an error, and the batch keeps
  // its real claim, so the rightful holder can still merge afterwards.
  BatchMergeRequest wrong = BatchMergeRequest::from(*claimed);
  wrong.claim = "another";
  EXPECT_FALSE(merge(wrong));
  EXPECT_EQ(state(id), "processing/" + claimed->claim);

  auto job = merge(BatchMergeRequest::from(*claimed));
  ASSERT_TRUE(job);
  EXPECT_EQ(job->id, id);
  EXPECT_EQ(job->kind, "webhook_batch");
  EXPECT_EQ(job->title, "Build · 等待整理");
  EXPECT_EQ(job->status, "pending_summary");
  EXPECT_EQ(job->summary_mode, "pending");
  EXPECT_EQ(job->text, "");
  // The two equal messages become one entry with a note of how often it came, and a blank line
  // parts it from the next entry.
  EXPECT_EQ(job->original_text, "a\na\n（相同消息共收到2次）\n\nb\nb");
  EXPECT_EQ(job->event_ids, (std::vector<std::string>{"ev-1", "ev-3"}));
  EXPECT_EQ(job->created_at, kOpened);
  EXPECT_EQ(job->priority, "normal");
  EXPECT_EQ(job->sensitivity, "normal");
  EXPECT_FALSE(job->error);
  EXPECT_FALSE(job->wait_reason);
  EXPECT_EQ(state(id), "done/-");
  EXPECT_EQ(query<std::string>("SELECT json_extract(data,'$.status') FROM jobs WHERE id='" + id + "'"),
            "pending_summary");
  // The pattern picks out the dispatch made for the merged batch, whose event id is built from the
  // batch id, and leaves aside rows with other event ids.
  EXPECT_EQ(query<std::string>("SELECT event_id||' '||json_extract(payload_json,'$.data.text') FROM "
                               "automation_dispatches WHERE event_id LIKE '%:batch:%'"),
            "message.received:batch:" + id + " " + job->original_text);
  EXPECT_FALSE(merge(BatchMergeRequest::from(*claimed)));  // done: nothing more
}

TEST_F(ClaimingTest, ChangedOptionsMakeACollectingBatchDueAtOnce) {
  Source source = hook();
  store(source);
  const std::string id = add(source, "a", kOpened);
  EXPECT_FALSE(claim(kDue - 1));
  EXPECT_EQ(state(id), "collecting/-");

  struct Case {
    const char* name;
    void (*change)(Source&);
    bool summarize;
  };
  const Case cases[] = {
      {"interval", [](Source& s) { s.config.set("debounce_seconds", json::Value(6)); }, true},
      {"summaries off", [](Source& s) { s.summary_enabled = false; }, false},
      {"disabled", [](Source& s) { s.enabled = false; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Source fresh = hook("hook-" + std::string(c.name));
    store(fresh);
    // The batch has to be filed before the source changes. Filed afterwards, it would carry the
    // new options and would not be due at 5999.
    const std::string batch = add(fresh, "x", kOpened);
    c.change(fresh);
    store(fresh);
    auto claimed = claim(kDue - 1);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->batch_id, batch);
    EXPECT_EQ(claimed->summarize, c.summarize);
    auto job = merge(BatchMergeRequest::from(*claimed));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->original_text, "x\nx");
  }
  EXPECT_EQ(state(id), "collecting/-");  // unchanged options: still waiting
}

TEST_F(ClaimingTest, ExpiredMembersAndDeletedSourcesEndTheirBatchAndTheNextIsClaimed) {
  Source gone = hook("gone");
  store(gone);
  const std::string orphan = add(gone, "o", kOpened - 3);
  exec("DELETE FROM sources WHERE id='gone'");
  Source source = hook();
  store(source);
  const std::string stale = add(source, "s", kOpened - 2, kDue);  // expires when it becomes due
  exec("UPDATE external_batches SET state='ready' WHERE id='" + stale + "'");
  Source other = hook("other");
  store(other);
  const std::string live = add(other, "l", kOpened);

  // The time equals the stale member's expires_at, so this also pins that a member counts as
  // expired at that very moment. One call ends both dead batches and still returns the live one.
  auto claimed = claim(kDue);
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->batch_id, live);
  EXPECT_EQ(state(orphan), "cancelled/-");
  EXPECT_EQ(state(stale), "expired/-");

  // A member that expires between the claim and the merge: no job.
  Source late = hook("late");
  store(late);
  const std::string expiring = add(late, "e", kDue, kDue + 6000);
  // Without this the batch would wait until 6000 + 5000 = 11000; as ready it can be claimed at
  // 6001.
  exec("UPDATE external_batches SET state='ready' WHERE id='" + expiring + "'");
  auto next = claim(kDue + 1);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->batch_id, expiring);
  // 1 lies before every other time used here, so the member counts as expired whichever of them
  // the merge goes by.
  exec("UPDATE external_batch_members SET expires_at=1 WHERE batch_id='" + expiring + "'");
  EXPECT_FALSE(merge(BatchMergeRequest::from(*next)));
  EXPECT_EQ(state(expiring), "expired/-");
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM jobs WHERE id='" + expiring + "'"), 0);
}

TEST_F(ClaimingTest, NotesOfARecoveredBatchAndOfASourceChangedBeforeTheMerge) {
  Source source = hook();
  store(source);
  const std::string recovered = add(source, "r", kOpened);
  exec("UPDATE external_batches SET state='recovering' WHERE id='" + recovered + "'");
  auto claimed = claim(kOpened + 1);  // recovering: due whatever due_at says
  ASSERT_TRUE(claimed);
  EXPECT_TRUE(claimed->recovering);
  EXPECT_FALSE(claimed->summarize);
  auto job = merge(BatchMergeRequest::from(*claimed));
  ASSERT_TRUE(job);
  EXPECT_EQ(job->error, "上次合并处理中断，消息已保留，等待重新整理");
  // The note stands in the error field and also at the head of the text, parted from the kept
  // messages by a blank line.
  EXPECT_EQ(job->original_text, "上次合并处理中断，消息已保留，等待重新整理\n\nr\nr");

  Source other = hook("other");
  store(other);
  const std::string changed = add(other, "c", kOpened);
  auto second = claim(kDue);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->batch_id, changed);
  ASSERT_TRUE(second->summarize);
  // The claim above still asked for a summary. Disabling the source only now shows that the merge
  // looks at the stored source again, and that the messages still become a job, with the reason
  // noted on it.
  other.enabled = false;
  store(other);
  auto merged = merge(BatchMergeRequest::from(*second));
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->error, "来源设置已更改，未采用 AI 结果，未播报原文，等待重新整理");
  EXPECT_EQ(merged->wait_reason, "来源已停用，消息已保留");
}

}  // namespace
}  // namespace vurn::storage::db_external_batches
