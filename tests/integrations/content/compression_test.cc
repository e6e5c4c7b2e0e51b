/*
 * Tests the step that shortens a drafted spoken summary when it is longer than its target, from
 * the comparison of draft and answer up to whole runs against scripted model replies. A run first
 * makes the fragment request and then, if needed, one compression request, whose result is kept in
 * the content_steps table. The tests follow three outcomes: a usable answer replaces the draft, a
 * passing failure or a lost number keeps the draft, and a key failure, configuration failure or
 * stop ends the run with nothing stored for that step. Requests and stored rows are counted to
 * show which path was taken.
 */
#include "integrations/content/compression.h"

#include "domain/content/utf8_text.h"
#include "pipeline_fixture.h"
#include "storage/stores/jobs/load_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vurn::integrations::content::testing {
namespace {

TEST(PreservesConstraintsTest, NumbersNegationsAndConditions) {
  struct Case {
    std::string reference;
    std::string candidate;
    bool kept;
  };
  // Numbers must match in both directions: one that disappears or one that is new refuses the
  // candidate. Grouping is ignored, so 1,200 equals 1200, but 3.5 and 3,5 differ. A negation may
  // be reworded or added but not dropped, and a condition such as "before" must survive.
  const std::vector<Case> cases = {
      {"会议 14:00 开始", "会议下午 2 点开始", false},
      {"付款 1,200 元。", "付款 1200 元", true},
      {"3.5 kg", "3,5 kg", false},
      {"请带 2 份文件", "请带 2 份文件和 3 支笔", false},
      {"今天不开会", "今天开会", false},
      {"今天开会", "今天不开会", true},
      {"Do not pay unless asked.", "Never pay, only when asked.", true},
      {"Pay before Friday.", "Pay on Friday.", false},
      {"Version 2.", "version 2", true},
  };
  for (const auto& c : cases) EXPECT_EQ(preserves_constraints(c.reference, c.candidate), c.kept) << c.reference;
}

TEST(CompressionPromptTest, PiecesInTheirOrder) {
  // The unlisted code "fr" gets the Chinese wording and its target of 180 characters.
  const std::string zh = compression_system_prompt("fr", "");
  EXPECT_TRUE(zh.starts_with("Write concise natural speech, not an audit report."));
  EXPECT_THAT(zh, ::testing::HasSubstr("deadlines. The output language is Chinese (中文). Write summary"));
  EXPECT_THAT(zh, ::testing::HasSubstr("from its signature. Compress only the supplied draft;"));
  EXPECT_THAT(zh, ::testing::HasSubstr("Aim for 180 characters (30-60 seconds)."));
  EXPECT_TRUE(zh.ends_with("Return JSON with summary."));
  // The style text is inserted as it stands between two sentences, so it must bring its own
  // leading space; an empty one leaves the sentences joined normally.
  const std::string en = compression_system_prompt("en", " Style preference: X.");
  EXPECT_THAT(en, ::testing::HasSubstr("in natural English regardless"));
  EXPECT_THAT(en, ::testing::HasSubstr("signature. Style preference: X. Compress only"));
  EXPECT_THAT(en, ::testing::HasSubstr("Aim for 500 characters"));
}

// How the model call treats compression requests.
enum class Guard { none, sender_only, superseded };

// Wraps the real model call and acts only on compression. A request is recognised by its "draft"
// member and an answer by having neither "facts" nor "title", so fragment requests pass through
// unchanged. The arguments are taken by value because the coroutine can suspend while it still
// needs them.
boost::asio::awaitable<ContentResult<Value>> guarded(Guard guard, const storage::Database* db,
                                                     ContentModelCall inner,
                                                     domain::model::SummaryServiceConfig service, std::string system,
                                                     Value user, RequestLabels labels) {
  if (user.find("draft") != nullptr && guard == Guard::sender_only) {
    // Returning here means that the inner call is never made for the compression request.
    co_return content_stopped("通知已改为仅播报发件人，正文整理已停止");
  }
  auto answer = co_await inner(std::move(service), std::move(system), std::move(user), std::move(labels));
  if (guard == Guard::superseded && answer && answer->find("facts") == nullptr && answer->find("title") == nullptr) {
    auto replace = [](storage::sqlite::Connection& c) -> Result<void> {
      auto job = storage::db_jobs::load_job(c, "job-1");
      if (!job) return std::unexpected(job.error());
      // Another attempt id makes the running work outdated while its answer is on the way. The job
      // id is fixed, so a test using this guard must save "job-1".
      job->summary_retry.attempt_id = "attempt-2";
      return storage::db_jobs::save_job(c, *job);
    };
    auto replaced = co_await db->call(std::move(replace));
    if (!replaced) co_return content_failure(replaced.error());
  }
  // The answer is still handed back after the change, so the stop must come from the pipeline
  // noticing the new attempt.
  co_return answer;
}

class CompressionTest : public PipelineTest {
 protected:
  // One notification whose gist is its own text after a 21-character opening.
  ContentInput long_note(std::size_t gist_chars, Guard guard = Guard::none) {
    std::string body;
    // The loop adds gist_chars - 22 characters; the full stop and the 21-character opening make up
    // the rest. For 180 that is 158 + 1 + 21. The single digit 3 is the number that a compressed
    // answer has to keep.
    for (std::size_t i = 0; i + 21 + 1 < gist_chars; ++i) body += i == 10 ? "3" : "好";
    body += "。";
    ContentInput in = input("job-1", {event("note-1", "notification", "日历", "提醒", body)});
    in.chunk_bytes = 4000;
    // The database pointer is copied into the closure, since the local input is gone by the time
    // the call runs.
    in.model_call = [guard, db = in.db](domain::model::SummaryServiceConfig s, std::string sys, Value user,
                                        RequestLabels labels) {
      return guarded(guard, db, fallback_chat_call(), std::move(s), std::move(sys), std::move(user),
                     std::move(labels));
    };
    return in;
  }
  void compression_answers(test::ScriptedAnswer answer) {
    // Replies only to the compressing step; pass() leaves other requests to the fixture's usual
    // handling.
    inject([answer](const test::ChatRequest& chat, int) { return step_of(chat) == "compressing" ? answer : pass(); });
  }
  std::int64_t compressions() {
    // There is no filter on the job, so the count covers every job saved in the test.
    return query<std::int64_t>("SELECT COUNT(*) FROM content_steps WHERE step='compressing:once'");
  }
  std::string stored_compression() {
    return query<std::string>("SELECT data FROM content_steps WHERE step='compressing:once'");
  }
};

TEST_F(CompressionTest, OnlyADraftLongerThanTheTargetIsCompressed) {
  save_job("job-1");
  // Exactly 180 characters is still within the target; the second half uses 181 to cross it by
  // one.
  ASSERT_TRUE(run(summarize_content(long_note(180))));
  EXPECT_EQ(requests_.load(), 1);  // the fragment alone
  EXPECT_EQ(compressions(), 0);
  save_job("job-2");
  auto longer = long_note(181);
  longer.job_id = "job-2";
  auto outcome = run(summarize_content(longer));
  ASSERT_TRUE(outcome) << outcome.error().message();
  // The counter runs on across both jobs: one request for the first, then a fragment and a
  // compression for the second.
  EXPECT_EQ(requests_.load(), 3);
  EXPECT_EQ(compressions(), 1);
  EXPECT_TRUE(outcome->content.extended);  // the echo keeps all 181 characters
}

TEST_F(CompressionTest, AnAnswerThatKeepsTheNumbersIsSpoken) {
  save_job("job-1");
  // Keeps the 3 from the draft. Without it the answer would be refused, as the next test shows.
  compression_answers(test::chat_reply(Value(Object{{"summary", Value("日历提醒：3 件事要办。")}})));
  auto outcome = run(summarize_content(long_note(200)));
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->summary, "日历提醒：3 件事要办。");
  EXPECT_FALSE(outcome->content.extended);
  EXPECT_EQ(stored_compression(), R"({"summary":"日历提醒：3 件事要办。"})");
}

TEST_F(CompressionTest, ALostNumberOrAPassingFailureKeepsTheDraftAndStoresIt) {
  // The first answer is well formed but has lost the 3, the second is a server error and the third
  // cannot be parsed. All three end with the draft being spoken.
  const std::vector<test::ScriptedAnswer> answers = {
      test::chat_reply(Value(Object{{"summary", Value("日历提醒：有事要办。")}})),
      test::ScriptedAnswer::of(503),
      test::ScriptedAnswer::of(200, "not json"),
  };
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const std::string job = "job-" + std::to_string(i);
    // A new job for each answer, because stored steps are reused and would hide the next reply.
    save_job(job);
    compression_answers(answers[i]);
    auto in = long_note(200);
    in.job_id = job;
    auto outcome = run(summarize_content(in));
    ASSERT_TRUE(outcome) << outcome.error().message();
    const std::string draft = "来自日历的消息，这是本片段的完整口语摘要：" + in.sources[0].body;
    EXPECT_EQ(outcome->summary, draft) << i;

    // A later run finds both steps and calls nothing.
    inject({});
    const int before = requests_.load();
    auto again = run(summarize_content(in));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->summary, draft);
    // No new request proves that the draft was stored as the result of the step, so a rerun does
    // not try the compression again.
    EXPECT_EQ(requests_.load(), before) << i;
  }
}

TEST_F(CompressionTest, AKeyOrConfigurationFailureFailsTheRunAndStoresNothing) {
  // Unlike a 503, these statuses are returned to the caller instead of falling back to the draft.
  for (unsigned status : {401u, 400u}) {
    save_job("job-1");
    compression_answers(test::ScriptedAnswer::of(status));
    auto outcome = run(summarize_content(long_note(200)));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "Provider returned HTTP " + std::to_string(status));
    EXPECT_EQ(compressions(), 0);
  }
}

TEST_F(CompressionTest, AGuardEndsTheWorkWithItsOwnText) {
  save_job("job-1");
  auto outcome = run(summarize_content(long_note(200, Guard::sender_only)));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "通知已改为仅播报发件人，正文整理已停止");
  // The stopped flag sets a deliberate end apart from a failure, which would otherwise look the
  // same to the caller.
  EXPECT_TRUE(outcome.error().stopped);
  EXPECT_EQ(compressions(), 0);
}

TEST_F(CompressionTest, AnAttemptSupersededDuringTheCallStops) {
  save_job("job-1");
  auto outcome = run(summarize_content(long_note(200, Guard::superseded)));
  ASSERT_FALSE(outcome);
  // This text is not the guard's own: the guard returned a normal answer, and the run stopped
  // because the attempt had changed.
  EXPECT_EQ(outcome.error().message(), "整理任务已更新，旧步骤已停止");
  EXPECT_TRUE(outcome.error().stopped);
  EXPECT_EQ(compressions(), 0);
}

}  // namespace
}  // namespace vurn::integrations::content::testing
