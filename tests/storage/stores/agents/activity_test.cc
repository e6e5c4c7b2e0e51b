/*
 * Records agent signals in a database and checks what each leaves behind: the JSON answer, the job
 * to be spoken or captioned, and the activity row. A test builds a signal, recorded() derives its
 * identity and stores it at a fixed time, the answer's job id leads to the job, and flags() reads
 * the row's state. Signals share one client, project and session unless a test changes them, so
 * later signals act on what earlier ones left and their order matters.
 */
#include "storage/stores/agents/activity.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/model/job.h"
#include "domain/model/source.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "support/service_connection_fixture.h"

namespace vurn::storage::db_agents {
namespace {

namespace json = domain::json;
using domain::agent::Client;
using domain::agent::Kind;
using domain::agent::Route;
using domain::model::Job;
using domain::model::Preferences;
using domain::model::Signal;

// Passed as the current time of recording, so ready and expiry times can be checked to the
// millisecond.
constexpr std::int64_t kNow = 1'781'524'800'000;

std::string hex(char c) { return std::string(64, c); }

// The event letter alone makes the event id, so two calls with the same letter claim to be the
// same event whatever else differs. Without a turn the field stays unset.
Signal signal(Kind kind, std::optional<char> turn, char event, std::int64_t at = kNow) {
  Signal s;
  s.client = Client::codex;
  s.kind = kind;
  s.project = "shop";
  s.project_id = hex('a');
  s.session = hex('b');
  if (turn) s.turn = hex(*turn);
  s.event_id = hex(event);
  s.occurred_at = at;
  return s;
}

class AgentActivityTest : public db_fixture::ServiceConnectionTest {
 protected:
  void SetUp() override {
    ServiceConnectionTest::SetUp();
    // Jobs are stored under this source. Without it a signal that needs a job can't be recorded,
    // which the test that deletes it relies on.
    const auto source = domain::model::local_ui_source(kNow);
    auto added = db().execute("INSERT INTO sources(id,data) VALUES(?1,?2)", source.id, json::to_text(source));
    ASSERT_TRUE(added.has_value()) << added.error().message();
  }

  Result<AgentRecording> deliver(const Signal& s, std::optional<std::string> text = std::nullopt,
                                 Preferences prefs = Preferences{}, bool captions_only = false) {
    AgentDeliveryInput in{s, std::move(text), std::move(prefs), true, captions_only};
    // The identity is taken from in, not from the arguments, because text has been moved from by
    // then.
    return record_agent_signal(db(), in, agent_event_identity(in.signal, in.text), kNow);
  }
  AgentRecording recorded(const Signal& s, std::optional<std::string> text = std::nullopt,
                          Preferences prefs = Preferences{}, bool captions_only = false) {
    auto out = deliver(s, std::move(text), std::move(prefs), captions_only);
    EXPECT_TRUE(out.has_value()) << out.error().message();
    return out ? *out : AgentRecording{};
  }
  static std::optional<std::string> job_of(const AgentRecording& r) {
    const json::Value* id = r.answer.find("job_id");
    if (!id || !id->is_string()) return std::nullopt;
    return id->as_string();
  }
  Job job(const std::string& id) {
    auto loaded = db_jobs::load_job(db(), id);
    EXPECT_TRUE(loaded.has_value()) << loaded.error().message();
    return loaded ? *loaded : Job{};
  }
  // Gives -1 on a failed query, so an error can't pass for a count of zero.
  std::int64_t count(const std::string& sql) { return db().query_row<std::int64_t>(sql).value_or(-1); }
  // pending, closed, dismissed of the activity of `s`.
  std::string flags(const Signal& s) {
    // The identity is derived again without text, so this helper is for signals that were
    // delivered without one.
    const std::string id = agent_event_identity(s, std::nullopt).id;
    auto row = db().query_row<std::tuple<std::int64_t, std::int64_t, std::int64_t>>(
        "SELECT pending, closed, dismissed FROM agent_activity WHERE id=?1", id);
    if (!row) return "none";
    auto [p, c, d] = *row;
    return std::to_string(p) + std::to_string(c) + std::to_string(d);
  }
};

TEST_F(AgentActivityTest, TheSameTurnTwiceIsRecordedAndSpokenOnce) {
  const AgentRecording first = recorded(signal(Kind::finished, 't', '1'));
  EXPECT_EQ(json::to_text(first.answer).substr(0, 27), R"({"accepted":true,"job_id":")");
  const auto job_id = job_of(first);
  ASSERT_TRUE(job_id);
  const Job spoken = job(*job_id);
  // aaaaaa is the first six characters of the project id, while the title carries the project's
  // name.
  EXPECT_EQ(spoken.text, "Codex · aaaaaa finished this turn.");
  EXPECT_EQ(spoken.title, "Codex · shop");
  EXPECT_EQ(spoken.source_name, "Codex · shop");
  EXPECT_EQ(spoken.source_id, "local-ui");
  EXPECT_EQ(spoken.kind, "speak");
  EXPECT_EQ(spoken.status, "queued");

  // The same delivery again, and another event ending the same turn.
  const AgentRecording again = recorded(signal(Kind::finished, 't', '1'));
  EXPECT_EQ(json::to_text(again.answer), R"({"accepted":true,"duplicate":true,"job_id":")" + *job_id + "\"}");
  // A new event id, so no duplicate, but finished has closed turn t. The turn decides, not the
  // time: the permission below is newer still and is refused as well.
  const AgentRecording later = recorded(signal(Kind::finished, 't', '2', kNow + 10));
  EXPECT_EQ(json::to_text(later.answer), R"({"accepted":false,"stale":true})");
  const AgentRecording asks = recorded(signal(Kind::permission, 't', '3', kNow + 20));
  EXPECT_EQ(json::to_text(asks.answer), R"({"accepted":false,"stale":true})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_activity"), 1);
}

TEST_F(AgentActivityTest, AnotherContentUnderAKnownIdentityConflicts) {
  recorded(signal(Kind::finished, 't', '1'));
  // Each case keeps event id 1 but changes the kind, changes the turn or drops the turn. Turn t is
  // already finished, yet the first case is a conflict and not stale, so the identity has to be
  // compared before staleness is judged.
  const Signal cases[] = {signal(Kind::cancelled, 't', '1'), signal(Kind::finished, 'u', '1'),
                          signal(Kind::finished, std::nullopt, '1')};
  for (const Signal& s : cases) {
    auto out = deliver(s);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), "Conflicting agent event identity");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_activity"), 1);
}

TEST_F(AgentActivityTest, APermissionWaitsAndANewTurnSettlesIt) {
  const Signal asks = signal(Kind::permission, 'a', '1');
  const AgentRecording asked = recorded(asks);
  const auto job_id = job_of(asked);
  ASSERT_TRUE(job_id);
  const Job waiting = job(*job_id);
  EXPECT_EQ(waiting.priority, "urgent");
  // Ready 1.5 seconds after recording, and expired after 15 minutes (900,000 ms).
  EXPECT_EQ(waiting.ready_at, kNow + 1500);
  EXPECT_EQ(waiting.expires_at, kNow + 900'000);
  EXPECT_EQ(flags(asks), "100");

  const Signal next = signal(Kind::started, 'b', '2', kNow + 1000);
  const AgentRecording started = recorded(next);
  // A start in turn b settles what turn a left waiting; superseded names the job that was
  // cancelled by it.
  EXPECT_EQ(started.superseded, std::vector<std::string>{*job_id});
  EXPECT_EQ(json::to_text(started.answer), R"({"accepted":true,"job_id":null})");
  EXPECT_EQ(flags(asks), "010");  // turn a closed, resolved, not dismissed
  EXPECT_EQ(flags(next), "000");
  EXPECT_EQ(job(*job_id).status, "cancelled");
  // A late answer of turn a is stale now.
  EXPECT_EQ(json::to_text(recorded(signal(Kind::answered, 'a', '3', kNow + 2000)).answer),
            R"({"accepted":false,"stale":true})");
}

TEST_F(AgentActivityTest, AnEndedSessionLeavesOnlyItsFailuresPending) {
  const Signal failed = signal(Kind::failed, 'a', '1');
  const Signal input = signal(Kind::input, 'b', '2', kNow + 1);
  const auto failed_job = job_of(recorded(failed));
  const auto input_job = job_of(recorded(input));
  ASSERT_TRUE(failed_job && input_job);
  const AgentRecording ended = recorded(signal(Kind::ended, std::nullopt, '3', kNow + 2));
  // The end withdraws the open question but not the failure, whose row stays pending and whose job
  // stays queued.
  EXPECT_EQ(ended.superseded, std::vector<std::string>{*input_job});
  EXPECT_EQ(flags(failed), "110");
  EXPECT_EQ(flags(input), "010");
  EXPECT_EQ(job(*failed_job).status, "queued");
  // An ended event is never stale.
  EXPECT_EQ(recorded(signal(Kind::ended, std::nullopt, '4', kNow - 5)).answer.find("accepted")->as_bool(), true);
}

TEST_F(AgentActivityTest, AStartWithoutATurnSettlesTheWholeSession) {
  const Signal failed = signal(Kind::failed, 'a', '1');
  const Signal asks = signal(Kind::permission, std::nullopt, '2', kNow + 1);
  const auto failed_job = job_of(recorded(failed));
  const auto asks_job = job_of(recorded(asks));
  ASSERT_TRUE(failed_job && asks_job);
  const AgentRecording started = recorded(signal(Kind::started, std::nullopt, '3', kNow + 2));
  // Unlike an end, a start without a turn also settles the failure. The ids are compared as sets,
  // so the order of the superseded jobs is left open.
  EXPECT_EQ(std::set<std::string>(started.superseded.begin(), started.superseded.end()),
            (std::set<std::string>{*failed_job, *asks_job}));
  EXPECT_EQ(flags(failed), "010");
  EXPECT_EQ(flags(asks), "000");  // no turn: resolved, but not closed
}

TEST_F(AgentActivityTest, WhatIsAnnouncedAndHow) {
  Preferences quiet_completion;
  quiet_completion.announce_completion = false;
  Preferences captions;
  captions.rules.push_back({hex('a'), "", Route::captions});
  Preferences quiet;
  quiet.rules.push_back({hex('a'), "", Route::quiet});

  // Accepted with a null job id means recorded but not announced. The next signals use turns of
  // their own, since this one closes turn t.
  EXPECT_EQ(json::to_text(recorded(signal(Kind::finished, 't', '1'), std::nullopt, quiet_completion).answer),
            R"({"accepted":true,"job_id":null})");
  EXPECT_EQ(json::to_text(recorded(signal(Kind::input, 'u', '2'), std::nullopt, quiet).answer),
            R"({"accepted":true,"job_id":null})");

  Signal test = signal(Kind::test, std::nullopt, '3');
  test.client = Client::vurn;
  test.project = "VURN";
  const Job caption = job(*job_of(recorded(test)));
  EXPECT_EQ(caption.kind, "caption_test");
  EXPECT_TRUE(caption.caption_only);
  EXPECT_EQ(caption.title, "VURN");
  EXPECT_EQ(caption.priority, "normal");
  EXPECT_EQ(caption.expires_at, kNow + 60'000);
  EXPECT_EQ(flags(test), "000");

  // Captions come from a project rule or from the captions_only argument; with neither of them, an
  // input job is not caption-only.
  EXPECT_TRUE(job(*job_of(recorded(signal(Kind::input, 'v', '4'), std::nullopt, captions))).caption_only);
  EXPECT_TRUE(job(*job_of(recorded(signal(Kind::input, 'w', '5'), std::nullopt, {}, true))).caption_only);
  EXPECT_FALSE(job(*job_of(recorded(signal(Kind::input, 'x', '6')))).caption_only);
}

TEST_F(AgentActivityTest, AReportIsSpokenPerProject) {
  Signal report = signal(Kind::report, std::nullopt, '1');
  Signal other = report;
  // The same event id and text in another project is a report of its own, neither a duplicate nor
  // a conflict.
  other.project_id = hex('c');
  const Job first = job(*job_of(recorded(report, "Build passed")));
  EXPECT_TRUE(job_of(recorded(other, "Build passed")));
  EXPECT_EQ(first.text, "Build passed");
  EXPECT_EQ(first.expires_at, kNow + 86'400'000);
  // Both signals carry the same session, so two stored sessions show that reports are kept apart
  // by project.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT session) FROM agent_activity"), 2);
}

TEST_F(AgentActivityTest, DismissalResolvesOnlyPendingActivity) {
  const Signal asks = signal(Kind::permission, 'a', '1');
  const auto job_id = job_of(recorded(asks));
  ASSERT_TRUE(job_id);
  const std::string id = agent_event_identity(asks, std::nullopt).id;
  auto dismissed = dismiss_agent_activity(db(), id, kNow);
  ASSERT_TRUE(dismissed.has_value());
  // The returned id is the job that was cancelled. The flags 001 then mean no longer pending, not
  // closed, dismissed.
  EXPECT_EQ(*dismissed, job_id);
  EXPECT_EQ(flags(asks), "001");
  EXPECT_EQ(job(*job_id).status, "cancelled");
  // Dismissing a second time and dismissing an unknown id both succeed with an empty result
  // instead of an error.
  for (const std::string& again : {id, hex('9')}) {
    auto none = dismiss_agent_activity(db(), again, kNow);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(*none);
  }

  // A job that already completed is left alone.
  const Signal input = signal(Kind::input, 'b', '2');
  const auto input_job = job_of(recorded(input));
  Job done = job(*input_job);
  done.status = "completed";
  ASSERT_TRUE(db_jobs::save_job_at(db(), done, kNow));
  // The row is still dismissed, but the result is empty because no job was cancelled.
  auto untouched = dismiss_agent_activity(db(), agent_event_identity(input, std::nullopt).id, kNow);
  ASSERT_TRUE(untouched.has_value());
  EXPECT_FALSE(*untouched);
  EXPECT_EQ(flags(input), "001");
  EXPECT_EQ(job(*input_job).status, "completed");
}

TEST_F(AgentActivityTest, AFailedStepKeepsNothing) {
  // With its source gone the job can't be stored. The activity row must not stay behind alone, so
  // both writes have to succeed or fail as one.
  exec("DELETE FROM sources WHERE id='local-ui'");
  const Signal asks = signal(Kind::permission, 'a', '1');
  auto out = deliver(asks);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_activity"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs"), 0);
}

TEST_F(AgentActivityTest, TheTableComesToAnExistingDatabaseAndKeepsItsRows) {
  recorded(signal(Kind::started, 'a', '1'));
  reopen();
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_activity"), 1);
  // A database made before the table existed gets it on its next start.
  exec("DROP TABLE agent_activity");
  reopen();
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE tbl_name='agent_activity' AND type='index' AND name IN "
                  "('agent_session','agent_recent','agent_job','agent_checks')"),
            4);
  // The same event as at the start, accepted without a duplicate mark because its row went with
  // the old table.
  EXPECT_EQ(json::to_text(recorded(signal(Kind::started, 'a', '1')).answer), R"({"accepted":true,"job_id":null})");
}

}  // namespace
}  // namespace vurn::storage::db_agents
