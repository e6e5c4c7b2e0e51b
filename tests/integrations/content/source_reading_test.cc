/*
 * Checks which parts of the sources the pipeline reads, how the coverage reports what was left
 * out, and how extraction feeds facts and gists. Expected ranges come from splitting the same text
 * with the 512 byte size that the fixture's input uses, so that the tests and the run agree on
 * chunk boundaries. What was really read is taken from the recorded requests, and what was kept
 * from the count of stored steps.
 */
#include "domain/content/text_chunk.h"
#include "pipeline_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vurn::integrations::content::testing {
namespace {

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

class SourceReadingTest : public PipelineTest {
 protected:
  // Requests of the extraction steps, by the range they read.
  std::vector<std::string> extraction_labels() {
    std::vector<std::string> labels;
    for (const auto& request : chat_.requests()) {
      auto chat = test::read_chat_request(request);
      if (!chat || step_of(*chat) != "extracting") continue;
      const auto& range = chat->user.find("range")->as_array();
      // A label reads event:start:end, so note-1:0:0 is the request for an empty body.
      labels.push_back(member(chat->user, "event_id") + ":" + std::to_string(range[0].as_unsigned()) + ":" +
                       std::to_string(range[1].as_unsigned()));
    }
    return labels;
  }
};

TEST_F(SourceReadingTest, UnreadableAndCutBodiesAreReportedInTheCoverage) {
  save_job("job-1");
  auto outcome = run(summarize_content(input(
      "job-1", {event("note-1", "notification", "日历", "提醒", ""),
                event("mail-1", "mail", "Bob", "账单", "发件人：Bob\n本月账单已出。[Body excerpt truncated.]")})));
  ASSERT_TRUE(outcome) << outcome.error().message();
  const auto& empty = outcome->content.coverage[0];
  EXPECT_FALSE(empty.complete);
  EXPECT_EQ(empty.notes, std::vector<std::string>{"正文不可用；本次仅依据标题和发件人"});
  // An empty body still gets one step with an empty range, since the title and the sender can be
  // summarised without it.
  EXPECT_EQ(empty.ranges, (Ranges{{0, 0}}));
  EXPECT_EQ(extraction_labels().front(), "note-1:0:0");
  const auto& cut = outcome->content.coverage[1];
  EXPECT_FALSE(cut.complete);
  EXPECT_EQ(cut.notes, (std::vector<std::string>{"附件及远程图片未读取", "上游正文读取受限，末尾范围未读取"}));
  // The sender line is 12 bytes for its four full-width characters, 3 for the name and 1 for the
  // line break, which gives 16.
  EXPECT_EQ(cut.ranges.front(), (std::pair<std::uint64_t, std::uint64_t>{0, 16}));
}

TEST_F(SourceReadingTest, ALongBodyAmongThreeSourcesIsReadAtItsHeadAndTail) {
  save_job("job-1");
  std::string long_body;
  // One sentence is 19 characters of three bytes, 57 in all; 240 of them make 13680 bytes, which
  // cannot fit in 21 chunks of 512.
  for (int i = 0; i < 240; ++i) long_body += "这是一段普通的说明文字，用来填充正文。";
  auto sources = three_events();
  sources[1].body = long_body;
  auto outcome = run(summarize_content(input("job-1", sources)));
  ASSERT_TRUE(outcome) << outcome.error().message();

  const auto chunks = domain::content::split_text_chunks(long_body, 512);
  ASSERT_GT(chunks.size(), 21u);
  const auto& coverage = outcome->content.coverage[1];
  EXPECT_FALSE(coverage.complete);
  EXPECT_EQ(coverage.notes, std::vector<std::string>{"超过分块处理预算；已覆盖开头和尾部，中间部分仍需核对原文"});
  Ranges expected;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // With 27 chunks, for example, 0 to 9 and 16 to 26 are expected and 10 to 15 are left out.
    if (i < 10 || i >= chunks.size() - 11) expected.emplace_back(chunks[i].start, chunks[i].end);
  }
  EXPECT_EQ(coverage.ranges, expected);  // 10 from the head, 11 from the tail
  const auto labels = extraction_labels();
  EXPECT_EQ(std::count_if(labels.begin(), labels.end(), [](const std::string& l) { return l.starts_with("note-1:"); }),
            21);
}

TEST_F(SourceReadingTest, BothStepsOfAPairRunToTheirEndAndTheFirstFailureWins) {
  std::string body;
  // Twenty sentences of 57 bytes are 1140, more than two chunks of 512 can hold, so a third chunk
  // is left for after the first pair.
  for (int i = 0; i < 20; ++i) body += "这是一段普通的说明文字，用来填充正文。";
  const auto chunks = domain::content::split_text_chunks(body, 512);
  ASSERT_EQ(chunks.size(), 3u);
  // The statuses of the first pair's two chunks (0: answered); a failing
  // first one is slow, so that the second has ended before it.
  struct Case {
    unsigned first;
    unsigned second;
    std::string error;
    std::int64_t stored;
  };
  // In the first two cases the chunk that was answered is stored although its partner failed. In
  // the third the 401 arrives first, yet the 503 of the earlier chunk is reported: the position in
  // the pair decides, not the time.
  const std::vector<Case> cases = {
      {503, 0, "Provider returned HTTP 503", 1},
      {0, 401, "Provider returned HTTP 401", 1},
      {503, 401, "Provider returned HTTP 503", 0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case c = cases[i];
    // Each case has a job of its own, so no step stored by an earlier case can be served in place
    // of a request.
    const std::string job = "job-" + std::to_string(i);
    save_job(job);
    inject([&chunks, c](const test::ChatRequest& chat, int) {
      const Value* range = chat.user.find("range");
      if (range == nullptr) return pass();
      const auto start = range->as_array()[0].as_unsigned();
      test::ScriptedAnswer answer = pass();
      if (start == chunks[0].start && c.first != 0) answer = test::ScriptedAnswer::of(c.first);
      if (start == chunks[1].start && c.second != 0) answer = test::ScriptedAnswer::of(c.second);
      if (start == chunks[0].start && answer.status != 0) answer.delay_before_head = std::chrono::milliseconds(300);
      return answer;
    });
    auto outcome = run(summarize_content(input(job, {event("note-1", "notification", "日历", "提醒", body)})));
    ASSERT_FALSE(outcome) << i;
    EXPECT_EQ(outcome.error().message(), c.error) << i;
    EXPECT_EQ(stored_steps(job), c.stored) << i;  // the third chunk never ran
  }
}

TEST_F(SourceReadingTest, ConstraintSentencesBecomeFactsAndGistsOnlyWhereMergingCouldDropThem) {
  // One source in one chunk: its constraint is a fact, but no gist of its own.
  save_job("job-1");
  auto alone = run(summarize_content(
      input("job-1", {event("tool-1", "message", "构建机器人", "构建", "构建完成。请在 5 点前合并。")})));
  ASSERT_TRUE(alone) << alone.error().message();
  const auto& facts = alone->content.facts;
  ASSERT_EQ(facts.size(), 2u);
  EXPECT_EQ(facts[1].kind, "critical_source");
  EXPECT_EQ(facts[1].quote, "请在 5 点前合并。");
  EXPECT_EQ(requests_.load(), 1);  // one gist: no merge, and it is short

  // Among two sources the constraint also goes to merging as a marked line.
  save_job("job-2");
  auto pair = input("job-2", {event("tool-1", "message", "构建机器人", "构建", "构建完成。请在 5 点前合并。"),
                              event("note-1", "notification", "日历", "提醒", "午饭。")});
  ASSERT_TRUE(run(summarize_content(pair)));
  bool marked = false;
  for (const auto& request : chat_.requests()) {
    auto chat = test::read_chat_request(request);
    if (!chat || step_of(*chat) != "merging") continue;
    for (const auto& gist : chat->user.find("facts")->as_array()) {
      // The first job made no merge request, so a match can come only from the second, though the
      // recorded requests cover both.
      marked = marked || gist.as_string() == std::string(kConstraintPrefix) + "请在 5 点前合并。";
    }
  }
  EXPECT_TRUE(marked);
}

}  // namespace
}  // namespace vurn::integrations::content::testing
