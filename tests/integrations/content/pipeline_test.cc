/*
 * Runs the whole content pipeline against the scripted model and checks what comes out of it and
 * what it leaves behind. The cases follow facts and coverage back to byte ranges of the sources,
 * count requests against stored steps to show what a second run may reuse, and search the log for
 * stages and for text that must not appear. Three short sources give the basic run of five steps,
 * on which several of the expected counts rest. A job is saved before an input for it is run.
 */
#include "integrations/content/pipeline.h"

#include "domain/content/utf8_text.h"
#include "pipeline_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vurn::integrations::content::testing {
namespace {

using ::testing::HasSubstr;

TEST_F(PipelineTest, ThreeEventsGiveASummaryWithVerbatimFactsAndCoverage) {
  save_job("job-1");
  const auto sources = three_events();
  auto outcome = run(summarize_content(input("job-1", sources)));
  ASSERT_TRUE(outcome) << outcome.error().message();
  // Three fragments, one merge of four gists, one compression.
  EXPECT_EQ(requests_.load(), 5);
  EXPECT_EQ(stored_steps("job-1"), 5);

  EXPECT_THAT(outcome->summary, HasSubstr("周会改到周五下午三点。"));
  EXPECT_THAT(outcome->summary, ::testing::Not(HasSubstr("CRITICAL ORIGINAL CONSTRAINT")));
  EXPECT_EQ(outcome->summary_event_ids, (std::vector<std::string>{"mail-1", "note-1", "tool-1"}));
  EXPECT_EQ(outcome->output_language, "zh");

  const auto& content = outcome->content;
  // The outcome says ready, while the stored job read at the end of this test still says
  // compressing: the run itself leaves its last working stage in the row.
  EXPECT_EQ(content.stage, "ready");
  EXPECT_EQ(content.input_key, "key-1");
  // The compression dropped the constraint markers: the text fits the target.
  EXPECT_LE(domain::content::char_count(outcome->summary), 180u);
  EXPECT_FALSE(content.extended);
  ASSERT_EQ(content.facts.size(), 3u);  // the tool's constraint sentence is its chunk fact already
  for (const auto& fact : content.facts) {
    const auto& body = std::find_if(sources.begin(), sources.end(), [&](const EventRecord& e) {
                         return e.id == fact.event_id;
                       })->body;
    // Offsets are bytes into the event's body, so the quote must be the exact slice from start up
    // to, but not including, end.
    EXPECT_EQ(body.substr(fact.start, fact.end - fact.start), fact.quote) << fact.event_id;
  }
  // The sender line is 12 bytes for its four full-width characters, 25 for the ASCII part and 1
  // for the line break, 38 in all; the first fact starts right after it.
  const std::size_t offset = std::string("发件人：Alice <alice@example.com>\n").size();
  EXPECT_EQ(content.facts[0].start, offset);

  ASSERT_EQ(content.coverage.size(), 3u);
  const auto& mail = content.coverage[0];
  EXPECT_EQ(mail.event_id, "mail-1");
  EXPECT_EQ(mail.total_bytes, sources[0].body.size());
  // The sender line and the rest of the mail are two ranges that meet at the offset, so together
  // they cover the body without a gap.
  EXPECT_EQ(mail.ranges, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, offset},
                                                                                {offset, sources[0].body.size()}}));
  EXPECT_TRUE(mail.complete);
  EXPECT_EQ(mail.notes, std::vector<std::string>{"附件及远程图片未读取"});
  EXPECT_EQ(content.coverage[2].ranges,
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, sources[2].body.size()}}));
  EXPECT_TRUE(content.coverage[2].notes.empty());

  ASSERT_EQ(outcome->mail_presentations.size(), 1u);
  EXPECT_EQ(outcome->mail_presentations[0].sender, "Alice <alice@example.com>");
  EXPECT_EQ(content.translation_state, "pending");
  EXPECT_EQ(content.translation_total, 1u);

  // Every request carries the attempt and its step's stage.
  const auto lines = test::CapturedLog::get().take();
  for (std::string stage : {"extracting", "merging", "compressing"}) {
    EXPECT_THAT(lines, ::testing::Contains(::testing::MatchesRegex(
                           ".* PROVIDER_REQUEST_STARTED attempt=attempt-1 request=[0-9]+ stage=" + stage + " .*")));
    EXPECT_THAT(lines, ::testing::Contains(::testing::MatchesRegex(
                           ".* CONTENT_ADMITTED stage=" + stage + " queue_ms=[0-9]+ attempt=attempt-1")));
  }

  // The run recorded its stages on the job.
  EXPECT_EQ(query<std::string>("SELECT json_extract(data,'$.content.stage') FROM jobs WHERE id='job-1'"),
            "compressing");
}

TEST_F(PipelineTest, ARunAfterAFailureRepeatsNoStoredStep) {
  // The k-th request of the first run fails (a compression that meets a
  // passing failure keeps its draft, so it meets a refused key); the second
  // run asks only for the steps that were not stored.
  for (int k = 1; k <= 5; ++k) {
    const std::string job = "job-" + std::to_string(k);
    save_job(job);
    const int before = requests_.load();
    inject([before, k](const test::ChatRequest& chat, int n) {
      // requests_ runs on across the jobs of this test, so the number is taken from the start of
      // this run. Every round makes six requests in total: for k = 3, before is 12 and request 15
      // fails.
      if (n - before != k) return pass();
      return test::ScriptedAnswer::of(step_of(chat) == "compressing" ? 401 : 503);
    });
    auto failed = run(summarize_content(input(job, three_events())));
    ASSERT_FALSE(failed) << k;
    EXPECT_EQ(failed.error().message(), k == 5 ? "Provider returned HTTP 401" : "Provider returned HTTP 503");
    EXPECT_FALSE(failed.error().stopped);
    const std::int64_t stored = stored_steps(job);
    // The steps before the failing one were kept and nothing after it was: for k = 3 two are
    // stored, and the second run makes 5 - 2 = 3 requests.
    EXPECT_EQ(stored, k - 1) << k;

    inject({});
    const int second_start = requests_.load();
    auto outcome = run(summarize_content(input(job, three_events())));
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(requests_.load() - second_start, 5 - stored) << k;
  }
  const auto lines = test::CapturedLog::get().take();
  EXPECT_THAT(lines, ::testing::Contains(HasSubstr("CONTENT_CACHE_HIT attempt=attempt-1 stage=extracting")));
}

TEST_F(PipelineTest, ANewInputKeyDropsEveryStoredStep) {
  save_job("job-1");
  ASSERT_TRUE(run(summarize_content(input("job-1", three_events()))));
  auto changed = input("job-1", three_events());
  changed.input_key = "key-2";
  const int before = requests_.load();
  ASSERT_TRUE(run(summarize_content(changed)));
  // The job, attempt and sources are unchanged, so the new key alone causes all five steps to be
  // asked again.
  EXPECT_EQ(requests_.load() - before, 5);
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM content_steps WHERE input_key='key-1'"), 0);
}

TEST_F(PipelineTest, MoreThan512FactsKeepTheirHeadAndTail) {
  // Distinct short sentences; each fragment answer quotes the first 20 that
  // start inside its own range.
  const std::vector<std::string> chars = {"山", "水", "风", "云", "花", "草", "木", "石", "金", "银", "铜",
                                          "铁", "江", "河", "湖", "海", "春", "夏", "秋", "冬", "东", "西",
                                          "南", "北", "日", "月", "星", "辰", "松", "竹", "梅", "兰"};
  std::string body;
  for (const auto& a : chars) {
    for (const auto& b : chars) {
      // A sentence is five characters of three bytes, 15 in all. The 867th is added at 12990 bytes
      // and ends the body at 13005, so the size limit stops the loops before the 1024 possible
      // pairs are used up.
      if (body.size() < 13000) body += "项目" + a + b + "。";
    }
  }
  model_ = [](const test::ChatRequest& chat) {
    if (chat.user.find("range") == nullptr) return echo_model(chat);
    const std::string text = member(chat.user, "body");
    const auto& range = chat.user.find("range")->as_array();
    const auto context_start = chat.user.find("context_range")->as_array()[0].as_unsigned();
    Array facts;
    for (std::size_t at = 0; at < text.size() && facts.size() < 20;) {
      const auto stop = text.find("。", at);
      if (stop == std::string::npos) break;
      const std::uint64_t start = context_start + at;
      // The body sent can start before the fragment's own range, and a sentence from that context
      // belongs to a neighbour; skipping it keeps it from being reported twice. With a context
      // start of 480 and a range from 510, the sentence at position 15 lies at 495 in the source
      // and is passed over.
      if (start >= range[0].as_unsigned() && start < range[1].as_unsigned()) {
        facts.push_back(Value(Object{{"quote", Value(text.substr(at, stop + 3 - at))}, {"text", Value("一项")}}));
      }
      at = stop + 3;
    }
    return Value(Object{{"facts", Value(std::move(facts))}, {"summary", Value("一段项目清单。")}});
  };
  save_job("job-1");
  auto outcome = run(summarize_content(input("job-1", {event("list-1", "notification", "清单", "清单", body)})));
  ASSERT_TRUE(outcome) << outcome.error().message();
  const auto& facts = outcome->content.facts;
  ASSERT_EQ(facts.size(), 512u);
  EXPECT_EQ(facts.front().quote, "项目山山。");
  EXPECT_EQ(facts.front().start, 0u);
  for (const auto& fact : facts) EXPECT_EQ(body.substr(fact.start, fact.end - fact.start), fact.quote);
  // Entries 255 and 256 are the middle of the 512 kept facts; the check holds the list to source
  // order there.
  EXPECT_LT(facts[255].start, facts[256].start);
  ASSERT_EQ(outcome->content.coverage.size(), 1u);
  EXPECT_FALSE(outcome->content.coverage[0].complete);
  EXPECT_EQ(outcome->content.coverage[0].notes.back(),
            "详细事实超过展示预算，已保留开头和尾部来源，其他内容请核对原文");
}

TEST_F(PipelineTest, NoProviderTextReachesTheLog) {
  save_job("job-1");
  ASSERT_TRUE(run(summarize_content(input("job-1", three_events()))));
  for (const auto& line : test::CapturedLog::get().take()) {
    // The scripted model copies its input, so this word would show up if either a source or an
    // answer were logged.
    EXPECT_THAT(line, ::testing::Not(HasSubstr("周会")));
    EXPECT_THAT(line, ::testing::Not(HasSubstr("sk-test")));
    EXPECT_THAT(line, ::testing::Not(HasSubstr("alice@")));
  }
}

}  // namespace
}  // namespace vurn::integrations::content::testing
