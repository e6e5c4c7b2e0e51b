/*
 * Runs rounds of mail body translation against a test database and a scripted chat, and checks
 * what is asked, what is stored and how a round ends. The fixture saves a job that is already
 * claimed and running, builds the input from the stored copy and records each chat request before
 * answering it. A round sends the body chunk by chunk, and its progress, error and final text are
 * read back from the job. The claim ties a round to the job: it is released when a round completes
 * or fails, and a round with a different claim leaves the job alone.
 */
#include "integrations/content/mail_translation.h"

#include "domain/json/record.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "support/service_db_fixture.h"
#include "support/test_job.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vurn::integrations::content {
namespace {

using domain::json::Object;
using domain::json::Value;
using domain::model::EventRecord;
using domain::model::Job;
using namespace std::chrono_literals;

// `count` lines of 1,024 bytes ("L001 xxx…\n"): one chunk each at 1,024 bytes.
std::string numbered_lines(int count) {
  std::string body;
  for (int i = 1; i <= count; ++i) {
    char head[16];
    std::snprintf(head, sizeof head, "L%03d ", i);
    body += head;
    // Five bytes of label, 1,018 of filler and the line feed make 1,024, so chunk borders fall
    // exactly between lines and the first four bytes of a chunk name it.
    body += std::string(1018, 'x');
    body += '\n';
  }
  return body;
}

class MailTranslationTest : public storage::db_fixture::ServiceDbTest {
 protected:
  void store_job(const std::string& claim) {
    // Saves the state a round expects to find: running, first attempt, held by the given claim,
    // with a presentation whose body is still empty.
    Job job = vurn::testing::test_job("j", "completed");
    job.event_ids = {"e1"};
    job.content.input_key = "input-1";
    job.content.translation_key = "tk-1";
    job.content.translation_state = "running";
    job.content.translation_attempts = 1;
    job.content.translation_claim = claim;
    job.content.translation_started_at = 1;
    job.mail_presentations = {{"e1", "标题", "Alice", ""}};
    auto saved = on_db([job](storage::sqlite::Connection& c) { return storage::db_jobs::save_job(c, job); });
    // An ASSERT in a helper only leaves the helper, so the calling test carries on after a failed
    // save.
    ASSERT_TRUE(saved) << saved.error().message();
  }
  Job stored() {
    auto job = on_db([](storage::sqlite::Connection& c) { return storage::db_jobs::load_job(c, "j"); });
    EXPECT_TRUE(job) << job.error().message();
    // After a failed load an empty job is returned, so later checks fail instead of reading a
    // missing value.
    return job.value_or(Job{});
  }

  // One round over a mail event with `body`; the chat answers with `reply`.
  std::expected<void, ProviderError> round(const std::string& body, std::size_t chunk_bytes,
                                           const std::string& claim = "claim-1") {
    // The job is saved with the same claim that the input carries below, so rounds started here
    // always own their job.
    store_job(claim);
    EventRecord event;
    event.id = "e1";
    event.source_kind = "mail";
    event.title = "标题";
    // The sender line is put in front of every body, yet the recorded chunks begin with the text
    // after it.
    event.body = "发件人：Alice <alice@example.com>\n" + body;
    TranslationRound input;
    input.job = stored();
    // Set only on the copy in the input; the stored job does not receive this chunk size.
    input.job.content.chunk_bytes = chunk_bytes;
    input.events = {event};
    input.claim = claim;
    input.output_language = "zh";
    input.may_continue = [this]() -> boost::asio::awaitable<bool> { co_return may_continue_.load(); };
    input.service = []() -> boost::asio::awaitable<ServiceCheck> { co_return domain::model::SummaryServiceConfig{}; };
    input.chat = [this](domain::model::SummaryServiceConfig, std::string prompt, Value payload,
                        RequestLabels labels) -> boost::asio::awaitable<ChatResult> {
      const std::string core = payload.find("core")->as_string();
      // Recorded before the scripted failure below, so a failing request is counted too.
      cores_.push_back(core.substr(0, 4));
      prompts_.push_back(prompt);
      stages_.push_back(labels.stage_or(""));
      // Compares the start of the chunk, so "L010" picks out the tenth numbered line.
      if (fail_at_ && core.starts_with(*fail_at_)) {
        co_return ChatResult(std::unexpect, ProviderError{std::nullopt, "busy", ProviderErrorKind::Unavailable});
      }
      co_return Value(Object{{"text", Value(reply_(core))}});
    };
    input.summary_poll = 10ms;
    return run(translate_mail_body(db(), std::move(input)));
  }

  std::atomic<bool> may_continue_{true};
  std::function<std::string(const std::string&)> reply_ = [](const std::string& core) { return "译文：" + core; };
  std::optional<std::string> fail_at_;
  // These lists grow across rounds within a test; clear them before counting the requests of a
  // later round.
  std::vector<std::string> cores_;
  std::vector<std::string> prompts_;
  std::vector<std::string> stages_;
};

TEST_F(MailTranslationTest, ALongBodyIsTranslatedAtItsHeadAndTailWithOneMarker) {
  ASSERT_TRUE(round(numbered_lines(130), 1024));
  std::vector<std::string> expected;
  for (int i = 1; i <= 130; ++i) {
    // Of 130 chunks, 64 are taken from the head and 64 from the tail, which leaves out exactly the
    // two in the middle.
    if (i == 65 || i == 66) continue;
    char head[16];
    std::snprintf(head, sizeof head, "L%03d", i);
    expected.push_back(head);
  }
  EXPECT_EQ(cores_, expected);
  ASSERT_FALSE(prompts_.empty());
  EXPECT_TRUE(prompts_[0].starts_with(" Translate ALL presentation prose"));
  EXPECT_NE(prompts_[0].find(" 目标语言：中文。完整翻译每个段落，不做摘要。 Translate ONLY the supplied core text"),
            std::string::npos);
  EXPECT_EQ(stages_[0], "translation");
  const Job job = stored();
  EXPECT_EQ(job.content.translation_state, "partial");
  EXPECT_FALSE(job.content.translation_scope_complete);
  EXPECT_EQ(job.content.translation_done, 128u);
  // The total counts the 128 selected chunks and not the 130 in the body, so done equals total
  // although the state is only partial.
  EXPECT_EQ(job.content.translation_total, 128u);
  EXPECT_EQ(job.content.translation_claim, std::nullopt);
  const std::string& body = job.mail_presentations[0].body;
  const std::string marker = "\n[中间正文超出翻译预算，未覆盖，请核对原文。]\n";
  const auto at = body.find(marker);
  ASSERT_NE(at, std::string::npos);
  // Two chunks are missing next to each other, but the gap gets a single marker.
  EXPECT_EQ(body.find(marker, at + 1), std::string::npos);
  EXPECT_LT(body.find("L064"), at);
  EXPECT_GT(body.find("L067"), at);
  EXPECT_EQ(body.find("L065"), std::string::npos);
}

TEST_F(MailTranslationTest, AFailedRoundIsResumedFromItsFailingChunk) {
  fail_at_ = "L010";
  auto failed = round(numbered_lines(12), 1024);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "busy");
  Job job = stored();
  EXPECT_EQ(job.content.translation_state, "retry");
  EXPECT_EQ(job.content.translation_error, "busy");
  EXPECT_EQ(job.content.translation_done, 9u);
  // Nine finished chunks and the failing tenth; the round does not go on to L011.
  EXPECT_EQ(cores_.size(), 10u);
  cores_.clear();
  fail_at_.reset();
  // The saved job is replaced under a new claim with no translated text in it, so the nine earlier
  // chunks come from what the failed round kept.
  ASSERT_TRUE(round(numbered_lines(12), 1024, "claim-2"));
  EXPECT_EQ(cores_, (std::vector<std::string>{"L010", "L011", "L012"}));
  job = stored();
  EXPECT_EQ(job.content.translation_state, "completed");
  EXPECT_TRUE(job.content.translation_scope_complete);
  EXPECT_EQ(job.content.translation_error, std::nullopt);
  // The finished body also holds the first round's text, which this round never requested.
  EXPECT_NE(job.mail_presentations[0].body.find("译文：L001"), std::string::npos);
}

TEST_F(MailTranslationTest, RefusedChunksEndTheRoundWithTheirText) {
  struct Case {
    const char* name;
    std::string body;
    std::size_t chunk_bytes;
    std::function<std::string(const std::string&)> reply;
    bool may_continue;
    std::string error;
    // Zero means the round is refused before the chat is called; one means that the answer itself
    // was refused.
    std::size_t requests;
  };
  auto keep = [](const std::string& core) { return "译文：" + core; };
  // Links must come back letter for letter, so /Invoice turned into /invoice is refused just like
  // a missing link. The oversized case raises the chunk size to 5,000 so that its 4,600 bytes stay
  // in one piece; at 1,024 they would be split below the limit.
  const Case cases[] = {
      {"a link whose letter case changed", "Pay at https://pay.example.com/Invoice now.", 1024,
       [](const std::string&) { return std::string("在 https://pay.example.com/invoice 付款。"); }, true,
       kTranslationLinksChangedText, 1},
      {"a dropped link", "Pay at https://pay.example.com/x now.", 1024,
       [](const std::string&) { return std::string("付款。"); }, true, kTranslationLinksChangedText, 1},
      {"a blank answer", "Hello there.", 1024, [](const std::string&) { return std::string("  "); }, true,
       kTranslationAnswerInvalidText, 1},
      {"a chunk over 4,500 bytes", std::string(4600, 'y'), 5000, keep, true, kTranslationChunkTooLargeText, 0},
      {"a source turned sender-only", "Hello there.", 1024, keep, false, kTranslationChangedText, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, requests from earlier cases would be added to the count.
    cores_.clear();
    reply_ = c.reply;
    may_continue_ = c.may_continue;
    auto failed = round(c.body, c.chunk_bytes);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, c.error);
    EXPECT_EQ(cores_.size(), c.requests);
    const Job job = stored();
    EXPECT_EQ(job.content.translation_error, c.error);
    // The claim is released on a refusal as well, so the job does not stay held by a round that
    // has ended.
    EXPECT_EQ(job.content.translation_claim, std::nullopt);
  }
}

TEST_F(MailTranslationTest, ATruncatedExcerptEndsPartial) {
  ASSERT_TRUE(round("The first part of the mail.\n[Body excerpt truncated.]", 1024));
  const Job job = stored();
  // The only chunk is translated, but the source says that it was cut short, so the result cannot
  // count as completed.
  EXPECT_EQ(job.content.translation_state, "partial");
  EXPECT_EQ(job.content.translation_done, 1u);
}

TEST_F(MailTranslationTest, ARoundOfAnotherClaimChangesNothing) {
  // Built by hand because round() would save the same claim that it passes, and this test needs
  // the two to differ.
  store_job("claim-1");
  TranslationRound input;
  input.job = stored();
  input.claim = "claim-old";
  input.output_language = "zh";
  EventRecord event;
  event.id = "e1";
  event.source_kind = "mail";
  event.body = "发件人：A\nHello.";
  input.events = {event};
  input.may_continue = []() -> boost::asio::awaitable<bool> { co_return true; };
  input.service = []() -> boost::asio::awaitable<ServiceCheck> { co_return domain::model::SummaryServiceConfig{}; };
  int requests = 0;
  input.chat = [&](domain::model::SummaryServiceConfig, std::string, Value, RequestLabels)
      -> boost::asio::awaitable<ChatResult> {
    ++requests;
    co_return Value(Object{{"text", Value("x")}});
  };
  // A lost claim is reported as success and not as an error: no chat request is made and the job
  // keeps running for its owner.
  EXPECT_TRUE(run(translate_mail_body(db(), std::move(input))));
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(stored().content.translation_state, "running");
}

}  // namespace
}  // namespace vurn::integrations::content
