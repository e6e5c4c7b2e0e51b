// The user-interface snapshot over a real core: its frame, the masking while
// the history is locked, the live-state and list sections and the
// provider and credential members.

#include "app/snapshot/build_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/core/secrets/calendar_link.h"
#include "app/core/secrets/credential_status.h"
#include "app/core/core_harness.h"
#include "app/snapshot/credentials.h"
#include "domain/model/speech_settings_for_site.h"
#include "app/snapshot/records.h"
#include "app/snapshot/sections.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/minimax/minimax_site.h"
#include "domain/model/agent.h"
#include "domain/model/automation.h"
#include "domain/model/event_record.h"
#include "domain/model/mail_config.h"
#include "platform/clock/local_time.h"
#include "platform/clock/wall_clock.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/meta/service_markers.h"
#include "storage/stores/meta/values.h"
#include "integrations/speech/speech_credentials.h"
#include "support/test_job.h"

namespace vurn::app::snapshot {
namespace {

namespace json = domain::json;
using domain::model::Job;
using domain::model::Settings;

// Fixture that opens a core for each test and gives three ways to arrange its state: the delivery
// lock, the settings lock and the database. A test sets up state through these, builds a snapshot
// and compares JSON. Tests that need other launch values or another document close the core and
// open it again, which leaves context_ as it was.
class SnapshotTest : public core::testing::CoreHarness {
 protected:
  void SetUp() override {
    CoreHarness::SetUp();
    ASSERT_TRUE(open_with());
    // The same id goes with every build made here, so a test can unlock the history for these
    // builds by filing an entry under it.
    context_.connection_id = "conn-1";
    context_.alive = std::make_shared<std::atomic<bool>>(true);
  }
  // Runs the snapshot coroutine to its end. A failure is recorded with its message and gives an
  // empty object, so the test goes on to its own checks. A test passes a clock when its expected
  // values hang on the exact instant.
  json::Value build(bool full_lists, SnapshotClock clock = {}) {
    auto built = run(build_snapshot(snapshot_services(*core_), full_lists, &context_, std::move(clock)));
    EXPECT_TRUE(built) << built.error().message();
    return built ? std::move(*built) : json::Value(json::Object{});
  }
  // Counterpart of build() for snapshots expected to fail: gives the error's text, or "built" on
  // success, so that an unexpected success reads clearly in the comparison.
  std::string failure(bool full_lists) {
    auto built = run(build_snapshot(snapshot_services(*core_), full_lists, &context_));
    return built ? "built" : built.error().message();
  }
  // Applies a change to the live delivery state while holding its lock. The coroutine is a named
  // lambda because captures live in the lambda object, not in the coroutine frame; body and change
  // must both outlive the run.
  template <class Change>
  void change_delivery(Change change) {
    auto body = [&](core::AppCore& c) -> boost::asio::awaitable<void> {
      auto state = co_await c.delivery.lock();
      // EXPECT and not ASSERT: a failed ASSERT leaves by a plain return, which a coroutine may not
      // contain. The check on the next line therefore has to guard the use of state itself.
      EXPECT_TRUE(state);
      if (state) change(**state);
    };
    run(body(*core_));
  }
  // As change_delivery, but for the settings under their own lock. The two hold separate mute
  // flags, so a test that changes one leaves the other alone.
  template <class Change>
  void change_settings(Change change) {
    auto body = [&](core::AppCore& c) -> boost::asio::awaitable<void> {
      auto guard = co_await core::await_settings_lock(c.settings);
      EXPECT_TRUE(guard);
      if (guard) change(*guard->settings);
    };
    run(body(*core_));
  }
  // Saves the jobs in one database call and stops at the first error. A job whose id is already
  // stored takes the place of the earlier one, which tests use to mark a stored job deleted or
  // handled.
  void store(std::vector<Job> jobs) {
    auto saved = on_db([jobs = std::move(jobs)](storage::sqlite::Connection& c) -> Result<void> {
      for (const Job& job : jobs) {
        if (auto ok = storage::db_jobs::save_job(c, job); !ok) return ok;
      }
      return {};
    });
    ASSERT_TRUE(saved) << saved.error().message();
  }
  // Writes the row directly. The id, source and time stand both in columns and in the JSON of the
  // data column, so both are filled from the one record and cannot disagree.
  void add_event(const std::string& id, std::int64_t at, std::string body = "body") {
    domain::model::EventRecord e;
    e.id = id;
    e.source_id = "local-ui";
    e.source_kind = "local";
    e.priority = "normal";
    e.sensitivity = "normal";
    e.created_at = at;
    e.body = std::move(body);
    auto done = on_db([e](storage::sqlite::Connection& c) {
      return c.execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,?2,?3,?4)", e.id, e.source_id,
                       e.created_at, json::to_text(e));
    });
    ASSERT_TRUE(done) << done.error().message();
  }
  // Creation and last change get the same time here; a test that tells the two apart sets
  // updated_at afterwards.
  static Job job(std::string id, std::int64_t at, std::vector<std::string> events = {}) {
    Job j = vurn::testing::test_job(std::move(id));
    j.source_id = "local-ui";
    j.text = "text";
    j.created_at = at;
    j.updated_at = at;
    j.event_ids = std::move(events);
    return j;
  }
  void set_meta(std::string key, std::string value) {
    ASSERT_TRUE(run(storage::db::set_meta_value(core_->db, std::move(key), std::move(value))));
  }
  // Gives the member names in the order the object yields them. The expected lists are in byte
  // order, where an underscore sorts before a letter: "agent_checks" comes before "agents".
  static std::vector<std::string> keys(const json::Value& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.as_object()) out.push_back(key);
    return out;
  }
  // Each item must carry an id: the result of find is dereferenced without a check.
  static std::vector<std::string> ids(const json::Value& list) {
    std::vector<std::string> out;
    for (const json::Value& item : list.as_array()) out.push_back(item.find("id")->as_string());
    return out;
  }

  control::RequestContext context_;
};

// Three jobs, each with its own event, and one of them named as the sample. That lets one set of
// rows show what the paged mode leaves out and what the full mode lists.
TEST_F(SnapshotTest, TheTwoModesDifferInJobsRunsContractAndCounts) {
  add_event("e-sample", 1);
  add_event("e-other", 2);
  add_event("e-third", 3);
  store({job("sample", 1, {"e-sample"}), job("other", 2, {"e-other"}), job("third", 3, {"e-third"})});
  set_meta("sample_job_id", "sample");

  const json::Value paged = build(false);
  // The exact list catches a member that is added as well as one that is lost. There is no
  // agent_return here, as that member appears only while the presence state is "present".
  EXPECT_EQ(keys(paged),
            (std::vector<std::string>{"agent_checks", "agents", "automation_runs", "automations", "calendar_ics_host",
                                      "capabilities", "caption_time_picker", "configuration", "counts", "diagnostics",
                                      "events", "history_lock", "jobs", "local_clock", "minimax_credentials",
                                      "onboarding", "playback", "presence", "query_contract", "quiet_until", "refresh",
                                      "secret_origins", "secret_revisions", "secret_status", "settings",
                                      "settings_revision", "shortcut_error", "sources", "summary_readiness",
                                      "tts_billing_blocked", "usage_7d"}));
  EXPECT_EQ(*paged.find("query_contract"), json::Value("paged-v1"));
  // The counts cover the three stored jobs although the paged list below carries a single row, so
  // a reader can't derive them from the list.
  EXPECT_EQ(json::to_text(*paged.find("counts")), R"({"queued":3,"total":3,"unspoken":3})");
  EXPECT_EQ(ids(*paged.find("jobs")), std::vector<std::string>{"sample"});
  EXPECT_EQ(paged.find("jobs")->as_array()[0].find("event_ids"), nullptr);  // a list row
  EXPECT_EQ(ids(*paged.find("events")), std::vector<std::string>{"e-sample"});
  // Seven days are listed although this test stored no usage.
  EXPECT_EQ(paged.find("usage_7d")->find("days")->as_array().size(), 7u);
  // The calendar address is held back from the settings; a client gets its host through
  // calendar_ics_host instead.
  EXPECT_EQ(paged.find("settings")->find("calendar_ics_url"), nullptr);

  const json::Value full = build(true);
  EXPECT_EQ(full.find("query_contract"), nullptr);
  EXPECT_EQ(full.find("counts"), nullptr);
  // Newest first by creation time: 3, 2, 1. The events below follow the same order.
  EXPECT_EQ(ids(*full.find("jobs")), (std::vector<std::string>{"third", "other", "sample"}));
  EXPECT_NE(full.find("jobs")->as_array()[0].find("event_ids"), nullptr);  // the whole job
  EXPECT_EQ(ids(*full.find("events")), (std::vector<std::string>{"e-third", "e-other", "e-sample"}));

  // A sample job that yields no row brings no events either.
  Job gone = job("sample", 1, {"e-sample"});
  // The row stays stored under the same id with the flag set. It drops out of the list and the
  // counts, which go from 3 to 2, though sample_job_id still names it.
  gone.deleted = true;
  store({gone});
  const json::Value without = build(false);
  EXPECT_EQ(json::to_text(*without.find("jobs")), "[]");
  EXPECT_EQ(json::to_text(*without.find("events")), "[]");
  EXPECT_EQ(json::to_text(*without.find("counts")), R"({"queued":2,"total":2,"unspoken":2})");
}

// Both modes list the stored runs (the paged one the newest only), their
// texts read whole from the records the store returned.
TEST_F(SnapshotTest, AutomationRunsAreListedInBothModes) {
  for (int n = 1; n <= 2; ++n) {
    // The rule's id and name are too long for the buffer that std::string keeps inside itself, so
    // their characters lie in separately allocated memory. A view kept past the life of its record
    // would point to freed storage.
    const domain::model::AutomationRun r{.id = "run-" + std::to_string(n),
                                         .operation_id = std::nullopt,
                                         .state = "completed",
                                         .event_id = std::nullopt,
                                         .rule_version = std::nullopt,
                                         .rule_id = "rule-with-an-id-longer-than-a-short-string",
                                         .rule_name = "Log each message, with a long enough name",
                                         .event = "message.received",
                                         .started_at = n,
                                         .finished_at = n,
                                         .success = true,
                                         .output = "logged",
                                         .error = std::nullopt};
    // r is captured by reference, which holds because on_db hands back its result before this turn
    // of the loop ends.
    auto body = [&r, n](storage::sqlite::Connection& c) {
      return c.execute("INSERT INTO automation_runs(id,created_at,data) VALUES(?1,?2,?3)", r.id, n, json::to_text(r));
    };
    ASSERT_TRUE(on_db(body));
  }
  const json::Value paged = build(false);
  // Of the runs created at 1 and 2, the paged mode gives just the later one.
  EXPECT_EQ(ids(*paged.find("automation_runs")), std::vector<std::string>{"run-2"});
  EXPECT_EQ(*paged.find("automation_runs")->as_array()[0].find("rule_name"),
            json::Value("Log each message, with a long enough name"));
  const json::Value full = build(true);
  EXPECT_EQ(ids(*full.find("automation_runs")), (std::vector<std::string>{"run-2", "run-1"}));
}

TEST_F(SnapshotTest, PagedEventsStayBoundedWhenTheHistoryHoldsMoreThanTheContentLimit) {
  // One event body of 1,048,576 bytes. Seventeen of them make 17,825,792 bytes, above the
  // 16,777,216 of the limit below.
  const std::string mebibyte(1 << 20, 'x');
  std::vector<Job> jobs;
  for (int i = 0; i < 17; ++i) {
    const std::string id = "e" + std::to_string(i);
    add_event(id, i, mebibyte);
    jobs.push_back(job("j" + std::to_string(i), i, {id}));
  }
  store(std::move(jobs));
  const std::size_t limit = 16u << 20;
  // No job here is named as the sample, completed or playing, so the paged list has no reason to
  // carry a row, and no event body comes along. The text stays under one mebibyte however much is
  // stored.
  EXPECT_LT(json::to_text(build(false)).size(), std::size_t{1} << 20);
  const json::Value full = build(true);
  // The full mode isn't cut at the limit: all 17 events come back and the text is larger than 16
  // MiB.
  EXPECT_EQ(full.find("events")->as_array().size(), 17u);
  EXPECT_GT(json::to_text(full).size(), limit);
}

TEST_F(SnapshotTest, ALockedHistoryMasksEverySectionThatWouldRevealIt) {
  // Without the lock this job would show in both modes: as a stored job in the full one, and as
  // the sample and the playing job in the paged one. An empty list below is therefore the work of
  // the lock.
  store({job("j", 1)});
  set_meta("sample_job_id", "j");
  // The first three values must come through a locked snapshot; caption_mode is set away from its
  // default so that a leak of the user's choice would show.
  change_settings([](domain::model::Settings& s) {
    s.theme = "dark";
    s.output_language = "en";
    s.speech.volume = 0.85F;
    s.caption_mode = "never";
  });
  change_delivery([](core::DeliveryState& s) {
    // A lock made from a stored hash starts out locked, as the history_lock member checked below
    // confirms. No password is needed for this test.
    s.history_lock = core::HistoryLock::from_stored_hash("$argon2id$stored");
    s.player.job_id = "j";
    s.player.status = "playing";
    s.presence.next_meeting_title = "Planning";
    s.presence.next_meeting_start_ms = 5;
    s.api_running = true;
    s.muted = true;
  });
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "get_snapshot" : "workspace.get");
    const json::Value s = build(full);
    // These members vanish when locked, while the lists below stay and are empty. A client has to
    // handle both forms.
    for (const char* absent : {"agents", "agent_checks", "agent_return", "caption_time_picker"}) {
      EXPECT_EQ(s.find(absent), nullptr) << absent;
    }
    for (const char* list : {"jobs", "events", "sources", "automations", "automation_runs"}) {
      EXPECT_EQ(json::to_text(*s.find(list)), "[]") << list;
    }
    struct Masked {
      const char* member;
      const char* text;
    };
    // The counts appear as zeros in both modes here, though an unlocked full snapshot has no
    // counts member. Diagnostics shrink to the single api_running flag.
    for (const Masked& m : {Masked{"onboarding", "{}"}, Masked{"minimax_credentials", "{}"},
                            Masked{"calendar_ics_host", "null"},
                            Masked{"counts", R"({"queued":0,"total":0,"unspoken":0})"},
                            Masked{"diagnostics", R"({"api_running":true})"},
                            Masked{"history_lock", R"({"enabled":true,"locked":true})"}}) {
      EXPECT_EQ(json::to_text(*s.find(m.member)), m.text) << m.member;
    }
    EXPECT_EQ(json::to_text(*s.find("refresh")), R"({"results":{},"running":false})");
    // The live state still holds "j" and a meeting titled "Planning"; the masking is done on what
    // is shown and leaves the state itself alone, so unlocking brings the values back.
    EXPECT_TRUE(s.find("playback")->find("job_id")->is_null());
    EXPECT_TRUE(s.find("presence")->find("next_meeting_title")->is_null());
    EXPECT_TRUE(s.find("presence")->find("next_meeting_start_ms")->is_null());
    const json::Value& settings = *s.find("settings");
    EXPECT_EQ(*settings.find("theme"), json::Value("dark"));
    EXPECT_EQ(*settings.find("output_language"), json::Value("en"));
    EXPECT_EQ(*settings.find("muted"), json::Value(true));
    EXPECT_EQ(*settings.find("speech")->find("volume"), json::Value(0.85));  // as stored, not 0.8500000238
    EXPECT_EQ(*settings.find("caption_mode"), json::Value("always"));  // a default, not the user's
    EXPECT_EQ(settings.find("calendar_ics_url"), nullptr);
    EXPECT_NE(s.find("usage_7d"), nullptr);
    EXPECT_NE(s.find("configuration"), nullptr);
    EXPECT_NE(s.find("capabilities"), nullptr);
  }
  // An unlocked connection sees everything again.
  change_delivery([this](core::DeliveryState& s) {
    // The entry is filed under the connection id that the builds use, with a deadline five minutes
    // ahead on the steady clock and the lock's present generation. The lock itself stays in place.
    s.history_lock.unlocked[context_.connection_id] = {std::chrono::steady_clock::now() + std::chrono::minutes(5),
                                                      s.history_lock.generation};
  });
  const json::Value open = build(false);
  // "j" is both the sample and the playing job, yet it is listed once.
  EXPECT_EQ(ids(*open.find("jobs")), std::vector<std::string>{"j"});
  EXPECT_EQ(*open.find("playback")->find("job_id"), json::Value("j"));
  EXPECT_NE(open.find("agents"), nullptr);
}

TEST_F(SnapshotTest, TheReturnSummaryCoversAnAwayWindowEndedLessThanAnHourAgo) {
  struct Case {
    std::int64_t ended_ago;
    bool summary;
  };
  // The two cases lie one millisecond apart, on either side of an hour: 3,599,999 ms still gives a
  // summary, 3,600,000 ms doesn't.
  for (const Case c : {Case{3'599'999, true}, Case{3'600'000, false}}) {
    SCOPED_TRACE(c.ended_ago);
    // The time is read once and handed to the snapshot as its clock. With a running clock, the
    // millisecond that separates the cases would be lost before the snapshot was built.
    const std::int64_t now = platform::unix_now_ms();
    const std::int64_t end = now - c.ended_ago;
    // The away window is one minute long, from end - 60,000 to end. The summary's age is counted
    // from its end, the moment of return.
    change_delivery([end](core::DeliveryState& s) {
      s.presence.state = "present";
      s.last_absence_start = end - 60'000;
      s.returned_at = end;
    });
    const json::Value s = build(false, [now] { return now; });
    // While the user is present the member exists in both cases; an expired window makes it null.
    // It is missing altogether only in the "away" case at the end.
    ASSERT_NE(s.find("agent_return"), nullptr);
    if (c.summary) {
      EXPECT_EQ(json::to_text(*s.find("agent_return")),
                R"({"pending":0,"returned_at":)" + std::to_string(end) + R"(,"total":0})");
    } else {
      EXPECT_TRUE(s.find("agent_return")->is_null());
    }
  }
  // Not present: no member at all.
  change_delivery([](core::DeliveryState& s) { s.presence.state = "away"; });
  EXPECT_EQ(build(false).find("agent_return"), nullptr);
}

TEST_F(SnapshotTest, PlaybackShowsTheStoredMuteAndSettingsTheDeliveryFlag) {
  // The two mute flags are set against each other so that a mix-up shows: playback must give the
  // stored true, and the settings section the delivery state's false.
  change_settings([](domain::model::Settings& s) { s.muted = true; });
  change_delivery([](core::DeliveryState& s) {
    s.muted = false;
    s.player.job_id = "no-such-job";  // the lookup fails: the id stays
    s.player.status = "paused";
  });
  const json::Value s = build(false);
  EXPECT_EQ(*s.find("playback")->find("muted"), json::Value(true));
  // The paused flag follows from the player's status "paused"; nothing here sets it apart.
  EXPECT_EQ(*s.find("playback")->find("paused"), json::Value(true));
  EXPECT_EQ(*s.find("settings")->find("muted"), json::Value(false));
  EXPECT_EQ(*s.find("playback")->find("job_id"), json::Value("no-such-job"));
}

// Quiet hours in force at the snapshot's clock say until when, by the
// service's local time; the clock section gives the offset in force then.
TEST_F(SnapshotTest, QuietHoursInForceAndTheLocalOffsetAreThoseOfTheServicesClock) {
  constexpr std::int64_t kNow = 1798741800000;
  // Formats an instant by the platform's local time, so the expected texts hold in whatever zone
  // the test runs. The buffer needs six bytes for "HH:MM" and its terminator; a failed conversion
  // gives "00:00".
  const auto hhmm = [](std::int64_t ms) {
    const auto local = platform::local_date_time(ms);
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", local ? local->hour : 0, local ? local->minute : 0);
    return std::string(text);
  };
  const SnapshotClock clock = [] { return kNow; };
  change_settings([&](domain::model::Settings& s) {
    s.quiet_schedule_enabled = true;
    // Quiet hours from a minute before the clock to an hour after it. On a machine set to UTC that
    // is 18:29 to 19:30 around 18:30, so quiet_until gives "19:30".
    s.quiet_start = hhmm(kNow - 60'000);
    s.quiet_end = hhmm(kNow + 3'600'000);
  });
  json::Value s = build(false, clock);
  EXPECT_EQ(*s.find("quiet_until"), json::Value(hhmm(kNow + 3'600'000)));
  EXPECT_EQ(*s.find("local_clock")->find("offset_seconds"), json::Value(platform::local_reading(kNow)->offset_seconds));
  // With the start moved to a minute after the clock (18:31 in UTC) the same clock lies outside
  // the hours, and the member is null, here in the full mode.
  change_settings([&](domain::model::Settings& s) { s.quiet_start = hhmm(kNow + 60'000); });
  EXPECT_EQ(*build(true, clock).find("quiet_until"), json::Value());
}

TEST_F(SnapshotTest, AReplayPlayingShowsAsItsOriginal) {
  Job replay = job("replay", 2);
  replay.replay_of = "original";
  store({job("original", 1), replay});
  // No sample job is named, so the one row in the paged list comes from the playing job. The
  // replay's own id shows neither there nor in the playback section.
  change_delivery([](core::DeliveryState& s) { s.player.job_id = "replay"; });
  const json::Value s = build(false);
  EXPECT_EQ(*s.find("playback")->find("job_id"), json::Value("original"));
  EXPECT_EQ(ids(*s.find("jobs")), std::vector<std::string>{"original"});
}

// The last heard message is the one the replay shortcut replays: the newest
// completed original with words by when it last changed, not the newest
// created; the paged list carries its row, a locked history hides it.
TEST_F(SnapshotTest, TheLastHeardMessageIsNamedAndListed) {
  // Tells a member that is null from one that is missing: with nothing heard, or a locked history,
  // the member must be there and be null.
  const auto last_heard = [](const json::Value& s) {
    const json::Value* id = s.find("playback")->find("last_completed_job_id");
    return id ? *id : json::Value("absent");
  };
  EXPECT_EQ(last_heard(build(false)), json::Value());
  // By last change the order is replay (70), blank (60), sample (50), signal (20), waiting (30 but
  // not completed). The replay is no original and the blank one has no words, so "sample" wins
  // although it was created first.
  Job sample = job("sample", 1);
  sample.status = "completed";
  sample.updated_at = 50;
  Job signal = job("signal", 10);
  signal.status = "completed";
  signal.updated_at = 20;
  Job waiting = job("waiting", 30);
  Job blank = job("blank", 40);
  blank.status = "completed";
  blank.updated_at = 60;
  blank.text = "  ";
  Job replay = job("replay", 45);
  replay.status = "completed";
  replay.updated_at = 70;
  replay.replay_of = "signal";
  store({sample, signal, waiting, blank, replay});
  // The job named "signal" is made the onboarding sample, and the one called "sample" is the last
  // heard. The paged list must therefore hold both, each for its own reason.
  set_meta("sample_job_id", "signal");
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "get_snapshot" : "workspace.get");
    const json::Value s = build(full);
    EXPECT_EQ(last_heard(s), json::Value("sample"));
    const std::vector<std::string> listed = ids(*s.find("jobs"));
    EXPECT_NE(std::find(listed.begin(), listed.end(), "sample"), listed.end());
  }
  EXPECT_EQ(ids(*build(false).find("jobs")), (std::vector<std::string>{"sample", "signal"}));
  change_delivery([](core::DeliveryState& s) { s.history_lock = core::HistoryLock::from_stored_hash("$argon2id$x"); });
  EXPECT_EQ(last_heard(build(false)), json::Value());
}

TEST_F(SnapshotTest, WithoutAConfigurationStoreEverySnapshotFails) {
  // The store is taken from a core that is already open, so the failure comes from building the
  // snapshot and not from the start.
  core_->db.set_config_store(nullptr);
  EXPECT_EQ(failure(false), kConfigurationUnavailableText);
  EXPECT_EQ(failure(true), kConfigurationUnavailableText);
}

TEST_F(SnapshotTest, ConfigurationListsOnlyNonBlankOverridesWithTheirOrigin) {
  close();
  // The document is written while the core is closed, so that the next open reads it. The host is
  // blank on purpose and must not be listed as an override.
  env_.write_document("VURN_API_PORT=18123\nVURN_API_HOST=\"   \"\n");
  ASSERT_TRUE(open_with({{"VURN_SUMMARY_MODEL", "m"}}));
  const json::Value s = build(false);
  const json::Value& configuration = *s.find("configuration");
  // The summary model comes from the process and the port from the document. The entries aren't
  // sorted by variable: summary.model stands before server.port.
  EXPECT_EQ(json::to_text(*configuration.find("overrides")),
            R"([{"field":"summary.model","origin":"process_env","variable":"VURN_SUMMARY_MODEL"},)"
            R"({"field":"server.port","origin":"env_file","variable":"VURN_API_PORT"}])");
  EXPECT_EQ(*configuration.find("store"), json::Value("files"));
  EXPECT_EQ(*configuration.find("env_storage"), json::Value("windows_dpapi"));
  EXPECT_EQ(*configuration.find("config_path"), json::Value(data_dir().string() + "/config.toml"));
  EXPECT_EQ(json::to_text(*s.find("diagnostics")->find("api_addresses")), "[]");
}

TEST(SnapshotIntegerTest, OnlySignedDecimalsThatFitAreIntegers) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // Both ends of the 64-bit range are accepted, and one past the upper end gives no value instead
  // of wrapping. A sign needs digits after it, and the whole text must be used up, so "12a" and "
  // 1" are refused.
  const Case cases[] = {
      {"-42", -42},  {"+7", 7}, {"0", 0}, {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      {"+", {}},     {"-", {}}, {"", {}}, {"12a", {}},  {" 1", {}},          {"9223372036854775808", {}},
      {"1.5", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_meta_integer(c.text), c.value) << c.text;
}

TEST_F(SnapshotTest, SourcesGetTheirLastReceiptAndMailCredentialState) {
  domain::model::Source hook;
  hook.id = "hook";
  hook.kind = "webhook";
  hook.config = json::Value(json::Object{{"token_mode", json::Value("stored")}});
  // A copy with another id, so the two webhooks differ just in the stored receipt.
  domain::model::Source silent = hook;
  silent.id = "silent";
  domain::model::Source mail;
  mail.id = "mail-1";
  mail.kind = "mail";
  mail.config = json::Value();  // null: the default mail configuration
  // The receipt is found by this prefix followed by the source's id.
  set_meta("source_last_received:hook", "-42");
  set_meta("source_last_received:silent", "12a");
  const storage::Environment* env = core_->environment().get();
  // The captures by reference are fine since the call returns its result here; the environment
  // pointer is borrowed from the open core and must not outlive it.
  auto sources = on_db([&](storage::sqlite::Connection& c) { return completed_sources(c, env, {hook, silent, mail}); });
  ASSERT_TRUE(sources) << sources.error().message();
  ASSERT_EQ(sources->size(), 3u);
  EXPECT_EQ(json::to_text(*(*sources)[0].find("config")), R"({"last_received_at":-42,"token_mode":"stored"})");
  // An unreadable receipt shows as null and doesn't fail the list. The members the configuration
  // already had, such as token_mode, are kept beside the added one.
  EXPECT_EQ(json::to_text(*(*sources)[1].find("config")), R"({"last_received_at":null,"token_mode":"stored"})");
  // A mail source gets the credential members and no last_received_at. A null configuration is
  // enough for that.
  EXPECT_EQ(json::to_text(*(*sources)[2].find("config")),
            R"({"credential_origin":"missing","credential_unavailable":false,"password_configured":false})");
}

TEST_F(SnapshotTest, AMailTestCountsOnlyForTheConfigurationItWasMadeWith) {
  domain::model::Source mail;
  mail.id = "m";
  mail.kind = "mail";
  domain::model::MailConfig config;
  config.id = "m";
  config.host = "imap.example.com";
  config.username = "me";
  mail.config = json::to_value(config);
  // The mark of a passed test is a fingerprint of the configuration, not a plain flag. That is
  // what lets a later edit void the test without anybody clearing the mark.
  const std::string fingerprint =
      domain::model::mail_config_fingerprint(mail, [](const domain::model::MailConfig&) { return std::string(); });
  set_meta("mail_test:m", fingerprint);
  const storage::Environment* env = core_->environment().get();
  auto tested_with = [&](const domain::model::Source& source) {
    return on_db([&](storage::sqlite::Connection& c) { return mail_tested(c, env, {source}); });
  };
  auto tested = tested_with(mail);
  ASSERT_TRUE(tested);
  EXPECT_EQ(json::to_text(*tested), R"({"m":true})");
  // Just the host changes and the stored mark stays as it was; the fingerprints now differ, and
  // the source counts as untested.
  config.host = "imap.other.example.com";
  mail.config = json::to_value(config);
  tested = tested_with(mail);
  ASSERT_TRUE(tested);
  EXPECT_EQ(json::to_text(*tested), R"({"m":false})");
}

TEST(SnapshotRecordsTest, CountsLeaveOutZeroFailuresAndSmsCountsWriteANullFailure) {
  storage::JobCounts counts;
  counts.queued = 2;
  counts.unspoken = 3;
  counts.total = 4;
  // active and next_expiry are set but never written in either of the texts below: they are not
  // part of this section.
  counts.active = 3;
  counts.next_expiry = 9;
  EXPECT_EQ(json::to_text(queue_counts_value(counts)), R"({"queued":2,"total":4,"unspoken":3})");
  counts.failed = 1;
  counts.interrupted = 1;
  counts.agent_pending = 5;
  EXPECT_EQ(json::to_text(queue_counts_value(counts)),
            R"({"agent_pending":5,"failed":1,"interrupted":1,"queued":2,"total":4,"unspoken":3})");

  SmsCounts sms;
  sms.excluded = 1;
  sms.skipped = 2;
  // The text form keeps an order of its own, starting with "excluded", while the value form sorts
  // its members. Code that compares the two as strings would see a difference in equal counts.
  EXPECT_EQ(sms_counts_text(sms),
            R"({"excluded":1,"classified":0,"unsupported":0,"failed":0,"last_failure":null,"skipped":2})");
  EXPECT_EQ(json::to_text(sms_counts_value(sms)),
            R"({"classified":0,"excluded":1,"failed":0,"last_failure":null,"skipped":2,"unsupported":0})");

  EXPECT_EQ(json::to_text(permissions_value(Permissions{})),
            R"({"accessibility":true,"camera":"unknown","full_disk_access":"not_required",)"
            R"("full_disk_detail":"Windows notification access is requested separately when that source is enabled.",)"
            R"("input_monitoring":true,"settings_available":false})");

  core::PresenceState presence;
  // JSON has no infinity, so an unbounded idle time must be written as null; a finite 2.5 is kept
  // as it is.
  presence.idle_seconds = std::numeric_limits<double>::infinity();
  const json::Value shown = presence_status_value(presence);
  EXPECT_TRUE(shown.find("idle_seconds")->is_null());
  EXPECT_TRUE(shown.find("identity_expires_at")->is_null());
  EXPECT_TRUE(shown.find("next_meeting_title")->is_null());
  presence.idle_seconds = 2.5;
  EXPECT_EQ(*presence_status_value(presence).find("idle_seconds"), json::Value(2.5));

  domain::model::PlayerState player;
  EXPECT_EQ(json::to_text(playback_progress_value(player)),
            R"({"duration_ms":null,"elapsed_ms":0,"job_id":null,"status":"idle"})");
}

TEST(SnapshotCredentialsTest, SpeechSettingsMapToTheirMinimaxSlot) {
  const std::string cn(domain::MINIMAX_CN_ENDPOINT);
  const std::string global(domain::MINIMAX_GLOBAL_ENDPOINT);
  struct Case {
    std::optional<std::string> original;
    std::string base;
    std::string_view slot;
  };
  // No recorded original, or a base equal to it, gives the plain "minimax" slot. Otherwise the
  // base decides: the two known endpoints have slots of their own and the rest is custom. So the
  // CN endpoint gives "minimax" with no original but "minimax_cn" beside a custom one.
  const Case cases[] = {
      {std::nullopt, cn, "minimax"},
      {std::nullopt, "https://custom.example.com/v1/t2a_v2", "minimax"},
      {"https://custom.example.com/v1/t2a_v2", "https://custom.example.com/v1/t2a_v2", "minimax"},
      {"https://custom.example.com/v1/t2a_v2", cn, "minimax_cn"},
      {cn, global, "minimax_global"},
      {cn, "https://other.example.com/v1/t2a_v2", "minimax_custom"},
      {cn, cn + "/", "minimax_custom"},  // byte for byte
  };
  for (const Case& c : cases) {
    domain::model::SpeechSettings speech;
    speech.original_endpoint = c.original;
    speech.base_url = c.base;
    EXPECT_EQ(minimax_credential_slot(speech), c.slot) << c.base;
  }
}

TEST(SnapshotCredentialsTest, SiteSwitchesKeepTheUsersEndpoint) {
  domain::model::SpeechSettings speech;
  speech.base_url = "https://mine.example.com/v1/t2a_v2";
  speech.voice_id = "voice";
  // The first switch moves the user's address into original_endpoint and puts the site's endpoint
  // in base_url, which turns the slot from "minimax" to "minimax_cn".
  auto cn = speech_settings_for_site(speech, "cn");
  ASSERT_TRUE(cn);
  EXPECT_EQ(cn->base_url, domain::MINIMAX_CN_ENDPOINT);
  EXPECT_EQ(cn->original_endpoint, "https://mine.example.com/v1/t2a_v2");
  EXPECT_EQ(minimax_credential_slot(*cn), "minimax_cn");
  // Starts from the switched settings and not the first ones: a second switch must keep the user's
  // address and not record the CN endpoint as the original.
  auto global = speech_settings_for_site(*cn, "global");
  ASSERT_TRUE(global);
  EXPECT_EQ(global->base_url, domain::MINIMAX_GLOBAL_ENDPOINT);
  auto back = speech_settings_for_site(*global, "original");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->base_url, "https://mine.example.com/v1/t2a_v2");
  EXPECT_EQ(back->original_endpoint, "https://mine.example.com/v1/t2a_v2");
  EXPECT_EQ(back->voice_id, "voice");
  EXPECT_EQ(minimax_credential_slot(*back), "minimax");
  auto unknown = speech_settings_for_site(speech, "eu");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "Unknown MiniMax site");
}

TEST(SnapshotCredentialsTest, MissingPartsAndReadinessFollowTheSummaryConfiguration) {
  auto words = [](const std::vector<std::string_view>& parts) { return std::vector<std::string>(parts.begin(), parts.end()); };
  domain::model::SummarySettings summary;
  // Three faults at once show the order of the parts: service, model, key. The address fails for
  // its ftp scheme, the model for being blank, and the key because the second argument says none
  // is configured.
  summary.base_url = "ftp://files.example.com/v1";
  summary.model = " ";
  EXPECT_EQ(words(provider_missing_parts(summary, false)), (std::vector<std::string>{"service", "model", "key"}));
  summary.base_url = "https://ai.example.com/v1";
  summary.model = "   ";
  EXPECT_EQ(words(provider_missing_parts(summary, true)), std::vector<std::string>{"model"});
  summary.model = "m";
  EXPECT_TRUE(provider_missing_parts(summary, true).empty());

  // Only the JSON value true counts as configured.
  struct Case {
    const char* configured;
    bool counts;
  };
  for (const Case c : {Case{"true", true}, Case{R"("true")", false}, Case{"1", false}, Case{"null", false}}) {
    // The value goes into the status as raw JSON text, which lets the cases tell true from the
    // string "true" and the number 1.
    const json::Value status = *json::parse(std::string(R"({"summary":{"configured":)") + c.configured +
                                            R"(,"origin":"env_file","revision":3}})");
    EXPECT_EQ(slot_configured(status, "summary"), c.counts) << c.configured;
  }
  EXPECT_FALSE(slot_configured(json::Value(json::Object{}), "summary"));

  domain::model::Settings settings;
  settings.summary.base_url = "ftp://files.example.com/v1";
  settings.summary.model = "m";
  // The string "true" is used again, so the key counts as missing although an origin and a
  // revision are given. Readiness thus lists service and key, but not the model, which is set.
  const json::Value status = *json::parse(R"({"summary":{"configured":"true","origin":"env_file","revision":3}})");
  const CredentialSections sections = credential_sections(status, settings, core::CalendarLink{});
  EXPECT_EQ(json::to_text(sections.summary_readiness), R"({"missing":["service","key"],"ready":false})");
  EXPECT_EQ(json::to_text(sections.secret_origins),
            R"({"calendar_ics":null,"minimax":null,"summary":"env_file","summary_fallback":null,"tts_openai":null})");
  // Origin and revision are passed on even for a slot that doesn't count as configured; the status
  // below is false for the same slot.
  EXPECT_EQ(*sections.secret_revisions.find("summary"), json::Value(3));
  EXPECT_EQ(*sections.secret_status.find("summary"), json::Value(false));
}

TEST_F(SnapshotTest, TheCalendarLinkInForceAndTheHostShown) {
  struct Case {
    const char* name;
    std::string document;
    platform::LaunchSnapshot launch;
    std::string legacy;
    std::optional<std::string> link;
    bool suppressed;
    std::optional<std::string> host;
  };
  // The launch value comes first, then the document, then the legacy link in the settings. A
  // document value that is present but blank still counts: it hides the legacy link unless a
  // launch value stands before it. Hosts are shown in lower case, without the port, and an IPv6
  // address keeps its brackets.
  const std::vector<Case> cases = {
      {"legacy link alone", "", {}, "https://Legacy.Example.com/a.ics", "https://Legacy.Example.com/a.ics", false,
       "legacy.example.com"},
      {"blank document value hides it", "VURN_CALENDAR_ICS_URL=\"  \"\n", {}, "https://legacy.example.com/a.ics",
       std::nullopt, true, std::nullopt},
      {"the stored link wins", "VURN_CALENDAR_ICS_URL=webcal://Calendar.Example.com/a.ics\n", {},
       "https://legacy.example.com/a.ics", "webcal://Calendar.Example.com/a.ics", false, "calendar.example.com"},
      {"launch value before the blank document", "VURN_CALENDAR_ICS_URL=\n",
       {{"VURN_CALENDAR_ICS_URL", "https://[::1]:8443/c.ics"}}, "", "https://[::1]:8443/c.ics", false, "[::1]"},
      {"a refused link shows no host", "VURN_CALENDAR_ICS_URL=http://calendar.example.com/a.ics\n", {}, "",
       "http://calendar.example.com/a.ics", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    close();
    // Written for each case, also when empty, so that the value of the case before doesn't carry
    // over into the next open.
    env_.write_document(c.document);
    ASSERT_TRUE(open_with(c.launch));
    domain::model::Settings settings;
    settings.calendar_ics_url = c.legacy;
    const core::CalendarLink got =
        core::calendar_link_in_force(core_->db.config_store().get(), core_->environment().get(), settings);
    EXPECT_EQ(got.link, c.link);
    EXPECT_EQ(got.legacy_suppressed, c.suppressed);
    EXPECT_EQ(core::calendar_link_host(got.link), c.host);
    // secret_status.calendar_ics follows the slot, then the unsuppressed legacy link.
    const json::Value none = *json::parse(R"({"calendar_ics":{"configured":false}})");
    EXPECT_EQ(*credential_sections(none, settings, got).secret_status.find("calendar_ics"),
              json::Value(!c.suppressed && !c.legacy.empty()));
  }
  // Without a configuration store the blank document value never hides the legacy link.
  close();
  env_.write_document("VURN_CALENDAR_ICS_URL=\"  \"\n");
  ASSERT_TRUE(open_with());
  domain::model::Settings settings;
  settings.calendar_ics_url = "https://legacy.example.com/a.ics";
  // The environment still holds the blank value; leaving out the store is the one difference from
  // the suppressed case above.
  const core::CalendarLink plain = core::calendar_link_in_force(nullptr, core_->environment().get(), settings);
  EXPECT_FALSE(plain.legacy_suppressed);
  EXPECT_EQ(plain.link, "https://legacy.example.com/a.ics");
}

TEST_F(SnapshotTest, CredentialStatesShowAMissingCustomEndpointAsUnconfigured) {
  auto states = run(core::credential_states(*core_));
  ASSERT_TRUE(states) << states.error().message();
  EXPECT_EQ(json::to_text(*states->find("minimax_custom")), R"({"configured":false,"origin":"missing","revision":0})");
  // This name is not a credential slot and must not appear among the states.
  EXPECT_EQ(states->find("_mail_changed"), nullptr);
  for (const char* slot : {"calendar_ics", "minimax", "minimax_cn", "minimax_global", "summary", "summary_fallback",
                           "tts_openai"}) {
    EXPECT_NE(states->find(slot), nullptr) << slot;
  }
  const json::Value s = build(false);
  EXPECT_EQ(keys(*s.find("minimax_credentials")),
            (std::vector<std::string>{"minimax", "minimax_cn", "minimax_custom", "minimax_global"}));
  EXPECT_EQ(json::to_text(*s.find("minimax_credentials")->find("minimax_custom")),
            R"({"configured":false,"origin":"missing","revision":0})");
}

// The start records every credential the snapshot shows, each MiniMax
// site's key included: a snapshot after it, with the same values and
// settings, changes no row, and shows the revision of the value the start
// saw (a new key at a start is a new revision).
TEST_F(SnapshotTest, ASnapshotAfterTheStartChangesNoRow) {
  build(false);  // the job counters kept, every value seen once
  struct Case {
    const char* key;
    std::uint64_t revision;
  };
  // The key goes from none to "key-global" (revision 2), stays the same over another start (still
  // 2) and is then removed (3). Removal counts as a change as much as a new value does.
  for (const Case& c : {Case{"key-global", 2}, Case{"key-global", 2}, Case{"", 3}}) {
    SCOPED_TRACE(c.key);
    close();
    platform::LaunchSnapshot launch;
    // For the empty case the launch values stay empty: the variable is missing, not present with a
    // blank value.
    if (*c.key) launch = {{"VURN_MINIMAX_GLOBAL_API_KEY", c.key}};
    ASSERT_TRUE(open_with(std::move(launch)));
    // Read after the open, so the rows the start itself changes don't count. Both modes are then
    // built before the count is compared.
    const std::uint64_t started = core_->db.change_count();
    const json::Value paged = build(false);
    build(true);
    EXPECT_EQ(core_->db.change_count(), started);
    const json::Value* global = paged.find("minimax_credentials")->find("minimax_global");
    EXPECT_EQ(global->find("revision")->as_unsigned(), c.revision);
    EXPECT_EQ(global->find("configured")->as_bool(), *c.key != '\0');
  }
}

// The voice tests are checked inside the snapshot's one database job, with
// their keys read before it.
TEST_F(SnapshotTest, EachConfiguredMinimaxSiteShowsWhetherItsVoiceTestPassed) {
  close();
  ASSERT_TRUE(open_with({{"VURN_MINIMAX_GLOBAL_API_KEY", "key-global"}}));
  Settings pointed;
  change_settings([&](Settings& s) {
    s.speech.provider = "minimax";
    s.speech.original_endpoint = std::string(domain::MINIMAX_CN_ENDPOINT);
    s.speech.base_url = std::string(domain::MINIMAX_GLOBAL_ENDPOINT);
    // Keeps a copy of the live settings, from which the voice test's key and signature are worked
    // out further down without taking the lock again.
    pointed = s;
  });
  // The member has three outcomes that matter here: true, false, and missing for a site that has
  // no key.
  auto verified = [](const json::Value& snapshot, const char* slot) {
    const json::Value* member = snapshot.find("minimax_credentials")->find(slot)->find("verified");
    return member ? json::to_text(*member) : std::string("absent");
  };
  json::Value s = build(false);
  EXPECT_EQ(verified(s, "minimax_global"), "false");
  EXPECT_EQ(verified(s, "minimax_cn"), "absent");  // no key for it
  EXPECT_EQ(json::to_text(*s.find("onboarding")->find("voice_tested")), "false");

  // The mark is made from the settings as they are for the global site, so it belongs to the same
  // site whose "verified" member is checked.
  auto global = domain::model::speech_settings_for_site(pointed.speech, "global");
  ASSERT_TRUE(global) << global.error().message();
  pointed.speech = *global;
  auto key = integrations::speech::voice_test_key(pointed);
  ASSERT_TRUE(key) << key.error().message();
  // The signature is made from the speech settings and the text of the key, so the mark speaks for
  // that pair and not merely for the site.
  set_meta(*key, integrations::speech::sign_voice_test(pointed.speech, "key-global"));
  s = build(false);
  EXPECT_EQ(verified(s, "minimax_global"), "true");
  EXPECT_EQ(verified(s, "minimax_cn"), "absent");
  EXPECT_EQ(json::to_text(*s.find("onboarding")->find("voice_tested")), "true");
}

// A read that fails inside the snapshot's job fails the snapshot with the
// text it fails with alone.
TEST_F(SnapshotTest, ACredentialReadThatFailsFailsTheSnapshotWithItsOwnText) {
  change_settings([](Settings& s) {
    s.speech.provider = "minimax";
    s.speech.base_url = "not an address";
  });
  // The error is taken from the read run alone and compared with the snapshot's, so the test
  // doesn't depend on the wording. It must fail here first, or there would be no text to compare.
  auto alone = run(core::credential_states(*core_));
  ASSERT_FALSE(alone);
  EXPECT_EQ(failure(false), alone.error().message());
  EXPECT_EQ(failure(true), alone.error().message());
}

// The counters' first step runs in the snapshot's job; a count it does not
// finish goes on in steps of its own.
TEST_F(SnapshotTest, CountsThatTakeMoreThanOneStepAreWhole) {
  std::vector<Job> jobs;
  for (int i = 0; i < 450; ++i) jobs.push_back(job("j" + std::to_string(i), 1000 + i));
  store(std::move(jobs));
  // A count cut off after its first step would come out below 450, in one of the three numbers at
  // least.
  EXPECT_EQ(json::to_text(*build(false).find("counts")), R"({"queued":450,"total":450,"unspoken":450})");
}

TEST_F(SnapshotTest, AgentChecksHoldAtMostEightRowsInTheFixedKeyOrder) {
  using domain::agent::Client;
  using domain::agent::Kind;
  struct Row {
    const char* id;
    Client client;
    Kind kind;
  };
  // Newest first in insertion; every check key once, an MCP caller besides.
  const Row rows[] = {
      {"copilot", Client::copilot, Kind::finished}, {"mcp", Client::mcp, Kind::finished},
      {"gemini", Client::gemini, Kind::finished},   {"open_code", Client::open_code, Kind::finished},
      {"cursor", Client::cursor, Kind::finished},   {"codex", Client::codex, Kind::finished},
      {"claude", Client::claude, Kind::finished},   {"report", Client::codex, Kind::report},
      {"test", Client::vurn, Kind::test},
  };
  std::int64_t at = platform::unix_now_ms();
  for (const Row& row : rows) {
    domain::model::Signal signal;
    signal.client = row.client;
    signal.kind = row.kind;
    signal.project = "proj";
    signal.project_id = "p1";
    signal.session = std::string("s-") + row.id;
    signal.event_id = row.id;
    // Counts back one millisecond per row from the present, which gives each row its own time and
    // keeps them all recent.
    signal.occurred_at = --at;
    // Inserted directly into the table; the id, session and time columns repeat the values in the
    // JSON and are filled from the same signal.
    auto done = on_db([signal, id = std::string(row.id)](storage::sqlite::Connection& c) {
      return c.execute(
          "INSERT INTO agent_activity(id,session,occurred_at,pending,closed,dismissed,job_id,data,fingerprint) "
          "VALUES(?1,?2,?3,0,0,0,NULL,?4,'f')",
          id, signal.session, signal.occurred_at, json::to_text(signal));
    });
    ASSERT_TRUE(done) << done.error().message();
  }
  const json::Value s = build(false);
  EXPECT_EQ(ids(*s.find("agent_checks")),
            (std::vector<std::string>{"test", "report", "claude", "codex", "cursor", "open_code", "gemini", "copilot"}));
  // The agents section has all nine rows, the MCP caller included; just the checks leave it out.
  EXPECT_EQ(s.find("agents")->as_array().size(), 9u);
}

TEST_F(SnapshotTest, AStartOverWaitingJobsMarksTheBacklog) {
  store({job("waiting", 1)});
  // Both marks are removed before the core is closed, so a mark found after the next open must
  // have been set by that start.
  ASSERT_TRUE(on_db([](storage::sqlite::Connection& c) {
    return c.execute("DELETE FROM meta WHERE key IN ('backlog_pending','backlog_episode')");
  }));
  close();
  ASSERT_TRUE(open_with());
  auto marked = run(storage::db::is_backlog_pending(core_->db));
  ASSERT_TRUE(marked) << marked.error().message();
  EXPECT_TRUE(*marked);

  // Nothing active (the job handled): no mark.
  Job handled = job("waiting", 1);
  handled.handled = true;
  store({handled});
  // Needed a second time: the start above has just set the mark, and left in place it would hide
  // whether the next start sets one.
  ASSERT_TRUE(on_db([](storage::sqlite::Connection& c) {
    return c.execute("DELETE FROM meta WHERE key IN ('backlog_pending','backlog_episode')");
  }));
  close();
  ASSERT_TRUE(open_with());
  marked = run(storage::db::is_backlog_pending(core_->db));
  ASSERT_TRUE(marked);
  EXPECT_FALSE(*marked);
}

}  // namespace
}  // namespace vurn::app::snapshot
