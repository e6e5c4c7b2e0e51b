/*
 * Checks how a check-and-speak request opens a refresh round over the stored sources. Sources go
 * straight into the database, the action runs with a locked or unlocked session, and the tests
 * then read the round, the refresh generation and the check request from the shared state. A round
 * with nothing pending is finished within the call; otherwise it stays running, and a second
 * request leaves it alone.
 */
#include "app/actions/playback_actions.h"

#include <gtest/gtest.h>

#include <string>

#include "app/playback/job_actions.h"
#include "app/playback/playback_fixture.h"
#include "domain/json/record.h"
#include "domain/model/source.h"

namespace vurn::app::actions {
namespace {

class CheckAndSpeakTest : public playback::testing::PlaybackTest {
 protected:
  // The id is stored twice, as the row's key and inside the JSON record, and both must agree.
  void add_source(const std::string& id, const std::string& kind, bool enabled = true) {
    domain::model::Source source;
    source.id = id;
    source.name = id;
    source.kind = kind;
    source.enabled = enabled;
    auto text = domain::json::to_text(source);
    auto done = on_db([id, text](storage::sqlite::Connection& c) {
      return c.execute("INSERT INTO sources(id,data) VALUES(?1,?2)", id, text);
    });
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }
  Result<void> check(bool locked = false) {
    return run(check_and_speak({core().db, core().settings, core().delivery, core().refresh}, context(locked)));
  }
  // Returns a copy taken through with_state, so a test can compare an earlier round with a later
  // one.
  core::RefreshRound refresh() {
    return with_state([](core::DeliveryState& s) { return s.refresh; });
  }
};

TEST_F(CheckAndSpeakTest, SourcesNoWorkerChecksEndTheRefreshAtOnce) {
  add_source("hook", "webhook");
  add_source("here", "local");
  add_source("apps", "notification");
  const auto generation = core().refresh.generation.load();
  ASSERT_EQ(error_of(check()), "<ok>");
  const auto round = refresh();
  EXPECT_FALSE(round.running);
  EXPECT_EQ(round.completed_at, kNow);
  EXPECT_TRUE(round.pending.empty());
  EXPECT_EQ(round.results.at("hook"), kWebhookCheckedText);
  EXPECT_EQ(round.results.at("apps"), kNotificationsOffText);
  // A local source gets no result at all, unlike the webhook and notification sources, which get a
  // fixed text.
  EXPECT_EQ(round.results.count("here"), 0U);
  EXPECT_EQ(round.id.size(), 36U);
  EXPECT_EQ(core().refresh.generation.load(), generation + 1);
  EXPECT_TRUE(with_state([](core::DeliveryState& s) { return s.check_requested; }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM meta WHERE key='backlog_pending' AND value='true'"), 1);
}

TEST_F(CheckAndSpeakTest, ARunningRefreshIsNotRestarted) {
  add_source("inbox", "mail");
  add_source("old-inbox", "mail", false);
  add_source("hook", "webhook");
  with_state([](core::DeliveryState& s) {
    s.muted = true;
    return 0;
  });
  ASSERT_EQ(error_of(check()), "<ok>");
  const auto first = refresh();
  EXPECT_TRUE(first.running);
  // The disabled mailbox is left out and the webhook already has its result, which leaves one
  // source to wait for.
  EXPECT_EQ(first.pending, (std::set<std::string>{"inbox"}));
  EXPECT_EQ(first.results.at("hook"), kWebhookCheckedText);
  EXPECT_FALSE(with_state([](core::DeliveryState& s) { return s.check_requested; }));
  const auto generation = core().refresh.generation.load();

  ASSERT_EQ(error_of(check()), "<ok>");
  // The same id and an unmoved generation together show that no new round replaced the first.
  EXPECT_EQ(refresh().id, first.id);
  EXPECT_EQ(core().refresh.generation.load(), generation);
}

TEST_F(CheckAndSpeakTest, ALockedSessionChangesNothing) {
  EXPECT_EQ(error_of(check(true)), playback::kUnlockComputerText);
  // An empty id means no round was ever opened, so the refusal comes before any state is written.
  EXPECT_TRUE(refresh().id.empty());
  EXPECT_EQ(core().refresh.generation.load(), 0U);
}

}  // namespace
}  // namespace vurn::app::actions
