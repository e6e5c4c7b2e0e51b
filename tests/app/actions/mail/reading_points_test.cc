/*
 * Checks how reading points of a mail job are prepared, from the key and the size limits of their
 * input to the states in which a run can end. The fixture stores a job with its mail event, asks
 * for preparation and then polls the stored job, because the run goes on after the request was
 * accepted. A refused request shows in the returned error, a failed run only in the job's reading
 * state. The last test covers retrying a full translation, which resets the job's stored state in
 * a similar way.
 */
#include "app/actions/mail/reading_points.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/actions/mail/full_translation.h"
#include "app/playback/playback_fixture.h"
#include "app/scheduler/summary_attempt.h"
#include "domain/json/record.h"
#include "runtime/timer.h"

namespace vurn::app::actions {
namespace {

namespace json = domain::json;
using domain::model::Fact;
using domain::model::Job;
using namespace std::chrono_literals;

// The key is 64 lowercase hex digits and the same for equal input. Each case changes one input on
// fresh copies of the job and settings, so a difference can come only from that input.
TEST(ReadingInputKeyTest, EveryInputChangesTheKey) {
  Job job;
  job.text = "text";
  job.content.input_key = "input";
  job.content.facts = {Fact{"e1", 0, 4, "quote", "fact", "fact"}};
  domain::model::Settings settings;
  settings.summary.model = "m";
  const std::string key = reading_input_key(job, settings, "");
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(reading_input_key(job, settings, ""), key);
  struct Case {
    const char* name;
    std::function<void(Job&, domain::model::Settings&, std::string&)> change;
  };
  // The base URL case adds no more than a space, so the key follows the setting as it is written,
  // without trimming.
  const Case cases[] = {
      {"API key set", [](Job&, domain::model::Settings&, std::string& hash) { hash = "abc"; }},
      {"fact text", [](Job& j, domain::model::Settings&, std::string&) { j.content.facts[0].text = "other"; }},
      {"job text", [](Job& j, domain::model::Settings&, std::string&) { j.text = "other"; }},
      {"input key", [](Job& j, domain::model::Settings&, std::string&) { j.content.input_key = "other"; }},
      {"output language", [](Job&, domain::model::Settings& s, std::string&) { s.output_language = "en"; }},
      {"base url", [](Job&, domain::model::Settings& s, std::string&) { s.summary.base_url += " "; }},
      {"model", [](Job&, domain::model::Settings& s, std::string&) { s.summary.model = "n"; }},
      {"context tokens", [](Job&, domain::model::Settings& s, std::string&) { s.summary.context_tokens = 4096; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Job changed = job;
    domain::model::Settings changed_settings = settings;
    std::string hash;
    c.change(changed, changed_settings, hash);
    EXPECT_NE(reading_input_key(changed, changed_settings, hash), key);
  }
}

// The sizes fit a chunk of the context tokens less 3072, held between 512 and 4000: 3585 gives
// 513, 4096 gives 1024, and 16384 stops at 4000. The budget is twice the chunk, held between 1024
// and 9000, so 4600 gives 9000 instead of 9200. 3584 and 3585 lie on the two sides of the lower
// bound.
TEST(ReadingInputKeyTest, BudgetsFromTheContextSize) {
  struct Case {
    std::uint32_t context_tokens;
    std::size_t chunk_bytes;
    std::size_t budget;
  };
  for (const Case& c : {Case{16384, 4000, 8000}, Case{3000, 512, 1024}, Case{3584, 512, 1024}, Case{3585, 513, 1026},
                        Case{4096, 1024, 2048}}) {
    SCOPED_TRACE(c.context_tokens);
    EXPECT_EQ(scheduler::chunk_budget(c.context_tokens), c.chunk_bytes);
    EXPECT_EQ(key_points_budget(c.chunk_bytes), c.budget);
  }
  EXPECT_EQ(key_points_budget(4600), 9000u);
  EXPECT_EQ(key_points_budget(0), 1024u);
}

// Stops the core before the base class takes it down, since a run started by a test may still be
// going.
class ReadingActionsTest : public playback::testing::PlaybackTest {
 protected:
  void TearDown() override {
    if (core_) run(core_->begin_stop());
    PlaybackTest::TearDown();
  }
  // A job of one mail event whose body holds `body`, with `facts`.
  void store_mail_job(const std::string& id, const std::string& body, std::vector<Fact> facts) {
    // The event id comes from the job id, so "links" gets the event "ev-links" and each job of a
    // test needs an id of its own.
    domain::model::EventRecord event;
    event.id = "ev-" + id;
    event.source_id = "local-ui";
    event.source_kind = "mail";
    event.priority = "normal";
    event.sensitivity = "normal";
    event.title = "标题";
    event.body = body;
    auto added = on_db([event](storage::sqlite::Connection& c) {
      return c.execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,'local-ui',0,?2)", event.id,
                       json::to_text(event));
    });
    // A failed assertion leaves only this helper, not the test that called it; the job is then not
    // stored.
    ASSERT_TRUE(added.has_value()) << added.error().message();
    Job mail = job(id, "completed", "event");
    mail.event_ids = {event.id};
    // Facts are given with an empty event id and get the real one here, before they move into the
    // job.
    for (Fact& fact : facts) fact.event_id = event.id;
    mail.content.facts = std::move(facts);
    store(mail);
  }
  // Waits up to 200 times 10 ms, about two seconds, for the run to leave "pending". If it does
  // not, "pending" is returned, so that the caller's comparison fails and the test does not hang.
  std::string reading_state(const std::string& id) {
    for (int i = 0; i < 200; ++i) {
      const std::string state = stored(id).content.reading.state;
      if (state != "pending") return state;
      run(runtime::sleep_for(10ms));
    }
    return "pending";
  }
  // Success means only that the request was accepted, also when there was nothing to start. How
  // the run ended has to be read from the stored job.
  Result<void> prepare(const std::string& id, bool retry = false, KeyPointsTiming timing = {}) {
    const router::ActionCall call{&core(), &core().db, nullptr};
    return run(prepare_reading_points(call, id, retry, timing));
  }
};

TEST_F(ReadingActionsTest, FactsThatAreOnlyLinksOrFootersEndReadyWithoutPoints) {
  const std::string footer = "Thanks.\n\n© 2026 Example Inc. All rights reserved.\nPrivacy Policy | Terms of Service\nUnsubscribe";
  const auto copyright = footer.find("©");
  const std::string copyright_line = "© 2026 Example Inc. All rights reserved.";
  store_mail_job("links", "发件人：A\nhttps://example.com/a",
                 {Fact{"", 0, 0, "https://example.com/a", "https://example.com/a", "fact"}});
  store_mail_job("footer", footer,
                 {Fact{"", copyright, copyright + copyright_line.size(), copyright_line, "版权声明", "fact"}});
  store_mail_job("none", "发件人：A\n正文", {});
  for (const char* id : {"links", "footer", "none"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(prepare(id)) << id;
    EXPECT_EQ(reading_state(id), "ready");
    const Job done = stored(id);
    EXPECT_TRUE(done.content.reading.points.empty());
    EXPECT_EQ(done.content.reading.version, "reading-v1");
    // A finished run leaves no token behind.
    EXPECT_EQ(done.content.reading.token, std::nullopt);
    EXPECT_EQ(done.content.reading.language, run(core().settings.copy())->output_language);
    // Ready: asked again, with or without retry, nothing starts.
    ASSERT_TRUE(prepare(id, true));
    EXPECT_EQ(stored(id).content.reading, done.content.reading);
  }
}

TEST_F(ReadingActionsTest, RunsEndFailedWithTheirText) {
  store_mail_job("missing", "发件人：A\n正文", {Fact{"", 0, 1, "x", "y", "fact"}});
  Job missing = stored("missing");
  // Changed after storing, because the helper writes a valid event id into each fact.
  missing.content.facts[0].event_id = "ev-gone";  // an event the job no longer has
  store(missing);
  // One item of B + 1 bytes: B is 8,000 at the default context size.
  store_mail_job("large", "发件人：A\n正文", {Fact{"", 0, 0, std::string(4000, 'q'), std::string(3873, 't'), "fact"}});
  store_mail_job("slow", "发件人：A\n正文", {});
  struct Case {
    const char* id;
    KeyPointsTiming timing;
    const char* error;
  };
  KeyPointsTiming no_time;
  // With no time at all, even a job without facts fails, though it would otherwise end ready. The
  // retry at the end of the test runs the same job with the default timing and succeeds, so time
  // was the only cause.
  no_time.budget = 0ms;
  for (const Case& c : {Case{"missing", {}, kReadingSourcesMissingText}, Case{"large", {}, kReadingItemTooLargeText},
                        Case{"slow", no_time, kReadingTimeBudgetText}}) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(prepare(c.id, false, c.timing));
    EXPECT_EQ(reading_state(c.id), "failed");
    EXPECT_EQ(stored(c.id).content.reading.error, c.error);
    // Failed: begun again only with retry.
    ASSERT_TRUE(prepare(c.id));
    EXPECT_EQ(stored(c.id).content.reading.state, "failed");
  }
  ASSERT_TRUE(prepare("slow", true));
  EXPECT_EQ(reading_state("slow"), "ready");
}

// Both refusals come back from the request at once, with a text of their own each: one for a job
// that replays another, one for an id that does not exist.
TEST_F(ReadingActionsTest, RefusedRequestsKeepTheJob) {
  store_mail_job("replay", "发件人：A\n正文", {});
  Job replay = stored("replay");
  replay.replay_of = "other";
  store(replay);
  auto refused = prepare("replay");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "原记录不可用");
  auto missing = prepare("nobody");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "任务不存在");
}

TEST_F(ReadingActionsTest, AWaitingRunHoldsTheCoreUntilItEnds) {
  // A summary attempt in flight: the run's AI step waits for it to end.
  Job attempt = job("attempt", "pending_summary", "event");
  // The id of an unfinished attempt, on a different job, is what holds the run back.
  attempt.summary_retry.attempt_id = "a1";
  store(attempt);
  store_mail_job("waits", "发件人：A\n正文", {Fact{"", 0, 1, "正", "正文", "fact"}});
  // The run has to own a share of the core while it waits, or the core could go away beneath it.
  // The count of owners makes that share visible.
  const long before = core_.use_count();
  KeyPointsTiming timing;
  // A short poll, so the 50 ms below cover several looks at the attempt and its end is noticed
  // quickly.
  timing.summary_poll = 10ms;
  ASSERT_TRUE(prepare("waits", false, timing));
  run(runtime::sleep_for(50ms));
  EXPECT_EQ(stored("waits").content.reading.state, "pending");
  EXPECT_GT(core_.use_count(), before);

  // Without the id the attempt counts as ended, and the waiting run goes on to its own end.
  attempt.summary_retry.attempt_id.reset();
  store(attempt);
  EXPECT_EQ(reading_state("waits"), "failed");
  // The final state can be stored a moment before the run lets go of the core, so the count is
  // polled and not checked just once.
  for (int i = 0; i < 200 && core_.use_count() != before; ++i) run(runtime::sleep_for(10ms));
  EXPECT_EQ(core_.use_count(), before);
}

// A retry clears the failure and sets a new ready time, but keeps the key and the two parts
// already done, so finished work is not thrown away. The second round starts from a job that is
// pending already and must give the same result.
TEST_F(ReadingActionsTest, TranslationRetryResetsTheStateUnlessAPassHoldsIt) {
  store_mail_job("t", "发件人：A\n正文", {});
  Job job = stored("t");
  job.content.translation_state = "failed";
  job.content.translation_attempts = 3;
  job.content.translation_error = "boom";
  job.content.translation_key = "tk";
  job.content.translation_done = 2;
  store(job);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(run(retry_full_translation(mail::mail_services(core()), nullptr, "t")));
    const Job reset = stored("t");
    EXPECT_EQ(reset.content.translation_state, "pending");
    EXPECT_EQ(reset.content.translation_attempts, 0u);
    EXPECT_EQ(reset.content.translation_error, std::nullopt);
    EXPECT_GT(reset.content.translation_ready_at, 0);
    EXPECT_EQ(reset.content.translation_key, "tk");
    EXPECT_EQ(reset.content.translation_done, 2u);
  }
  job = stored("t");
  // A claim marks the job as held by a translation pass. Resetting it then would change the state
  // under that pass, so the retry is refused; comparing the job's whole JSON shows that not one
  // field was touched.
  job.content.translation_claim = "claim";
  store(job);
  const std::string before = json::to_text(stored("t"));
  auto held = run(retry_full_translation(mail::mail_services(core()), nullptr, "t"));
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error().message(), "全文正在翻译，请稍候");
  EXPECT_EQ(json::to_text(stored("t")), before);
  auto missing = run(retry_full_translation(mail::mail_services(core()), nullptr, "nobody"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "任务不存在");
}

}  // namespace
}  // namespace vurn::app::actions
