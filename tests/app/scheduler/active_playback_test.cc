/*
 * Drives single worker passes over the job on the player and checks what each leaves in three
 * places: the stored job, the shared delivery state and the fake audio output. The fixture first
 * brings the three into agreement, then a test disturbs one of them, by ending the sound, pausing,
 * changing the source or moving the clock, and runs deliver_active_job again. Direct calls to
 * interrupt_current_item and finish_playback cover endings that do not come from a pass. A second
 * fixture puts a timeline briefing on the player, whose right to go on depends on the rows of the
 * originals it was made from. A pass is given the state revision read just before it in most
 * tests.
 */
#include "app/scheduler/active_playback.h"

#include <gtest/gtest.h>

#include "app/playback/fake_audio_output.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/app_core.h"
#include "app/playback/playback_fixture.h"
#include "app/playback/player_actions.h"
#include "domain/model/event_record.h"
#include "platform/audio/wav.h"
#include "storage/stores/briefings/members.h"
#include "storage/stores/briefings/return_briefing.h"
#include "storage/stores/briefings/validation.h"
#include "storage/stores/jobs/delivery_job.h"
#include "storage/stores/meta/values.h"
#include "storage/stores/notifications/policy.h"
#include "support/test_clock.h"

namespace vurn::app::scheduler {
namespace {

using domain::model::Job;
using playback::silence_wav;

// Helpers for a job that is already sounding. The job row, DeliveryState and the fake output have
// to agree before a pass, or the pass would react to the mismatch and not to what the test
// changed.
class ActivePlaybackTest : public playback::testing::PlaybackTest {
 protected:
  // A job of `parts` speech parts on the player, its part `index` loaded.
  Job playing(const std::string& id, std::size_t parts = 1, std::uint64_t index = 0) {
    Job j = job(id, "playing");
    j.speech.key = "plan-" + id;
    // With parts = 2 this gives keys "k0" and "k1" under the plan key "plan-<id>".
    for (std::size_t i = 0; i < parts; ++i) j.speech.parts.push_back({"片段" + std::to_string(i), "k" + std::to_string(i)});
    j.speech.next = index;
    store(j);
    put_on_player(j, index);
    with_state([&](core::DeliveryState& s) {
      // The play request and the release are set here so that tests can see when they are dropped:
      // a finished part keeps the request, a completed job clears both.
      s.play_request = id;
      s.released_jobs.insert(id);
      return 0;
    });
    return j;
  }
  // What the speech start does for the stored job's part `index`.
  void put_on_player(Job j, std::uint64_t index) {
    // The job is taken by value, so these edits reach the store but not the caller's copy.
    // Clearing wait_reason matters when a queued job is put back for its next part.
    j.status = "playing";
    j.wait_reason.reset();
    store(j);
    EXPECT_TRUE(core().audio.play_bytes(silence_wav(200), std::nullopt, 1.0F));
    EXPECT_TRUE(core().audio.play(false));
    with_state([&](core::DeliveryState& s) {
      s.player.job_id = j.id;
      s.player.status = "playing";
      // The run names the plan key and the part index, which ties the sound on the output to one
      // part of one job.
      s.active_run = core::ActiveRun{j.speech.key, index};
      return 0;
    });
  }
  // Reads settings and revision right before the call, so the pass works on current state. Tests
  // of a stale revision call the functions directly instead.
  Result<void> pass(const std::string& id, bool locked = false) {
    auto settings = run(core().settings.copy());
    EXPECT_TRUE(settings.has_value());
    const auto revision = with_state([](core::DeliveryState& s) { return s.state_revision; });
    return run(deliver_active_job(core(), id, *settings, revision, context(locked)));
  }
  // Marks the fake's sound as used up without touching the job or the state; the next pass has to
  // notice the end by itself.
  void part_ends() { sound_->with([](auto& s) { s.sound_left = false; return 0; }); }
  std::optional<std::string> meta(const std::string& key) {
    // A failed read gives "<error>" while a missing key stays nullopt, so the two cannot be
    // confused in an expectation.
    return on_db([key](storage::sqlite::Connection& c) { return storage::db::read_meta(c, key); }).value_or("<error>");
  }
};

// "gone" is never inserted and "off" is inserted with enabled = false. Both must end alike: the
// job goes back to the queue with the source reason, the player is emptied and the backlog is
// marked in the meta table.
TEST_F(ActivePlaybackTest, AJobOfAMissingOrDisabledSourceIsHeldAndTheBacklogMarked) {
  for (const bool deleted : {true, false}) {
    SCOPED_TRACE(deleted);
    Job j = playing(deleted ? "orphan" : "disabled-source");
    j.source_id = deleted ? "gone" : "off";
    store(j);
    if (!deleted) {
      domain::model::Source off;
      off.id = "off";
      off.name = "关";
      off.kind = "local";
      off.enabled = false;
      ASSERT_TRUE(on_db([text = domain::json::to_text(off)](storage::sqlite::Connection& c) {
        return c.execute("INSERT OR REPLACE INTO sources(id,data) VALUES('off',?1)", text);
      }));
    }
    ASSERT_EQ(error_of(pass(j.id)), "<ok>");
    EXPECT_EQ(stored(j.id).status, "queued");
    EXPECT_EQ(stored(j.id).wait_reason, kSourceDisabledReason);
    with_state([](core::DeliveryState& s) {
      EXPECT_FALSE(s.player.job_id.has_value());
      EXPECT_EQ(s.player.status, "idle");
      return 0;
    });
    EXPECT_EQ(meta("backlog_pending"), "true");
  }
}

// Here the output, the job and the player status are paused but DeliveryState::paused stays false,
// so the session lock is what keeps the pass from resuming.
TEST_F(ActivePlaybackTest, APausedPlayerStaysPausedWhileLockedAndResumesAfterUnlock) {
  Job j = playing("paused");
  ASSERT_TRUE(core().audio.stop());
  store([&] { Job p = j; p.status = "paused"; return p; }());
  with_state([](core::DeliveryState& s) { s.player.status = "paused"; return 0; });

  // Two passes, because the first must not leave something behind that makes the second one start
  // the sound.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(error_of(pass(j.id, /*locked=*/true)), "<ok>");
  EXPECT_EQ(stored(j.id).status, "paused");
  EXPECT_FALSE(sound_->with([](auto& s) { return s.playing_player.has_value(); }));

  ASSERT_EQ(error_of(pass(j.id, /*locked=*/false)), "<ok>");
  EXPECT_EQ(stored(j.id).status, "playing");
  EXPECT_TRUE(sound_->with([](auto& s) { return s.playing_player.has_value(); }));
  with_state([](core::DeliveryState& s) { EXPECT_EQ(s.player.status, "playing"); return 0; });
}

// The opposite start from the test above: just the paused flag is set while the sound runs, and
// one pass must carry it to the output, the job and the player status.
TEST_F(ActivePlaybackTest, AManualPauseStopsTheAudioAndPausesTheJob) {
  Job j = playing("manual");
  with_state([](core::DeliveryState& s) { s.paused = true; return 0; });
  ASSERT_EQ(error_of(pass(j.id)), "<ok>");
  EXPECT_EQ(stored(j.id).status, "paused");
  EXPECT_FALSE(sound_->with([](auto& s) { return s.playing_player.has_value(); }));
  with_state([](core::DeliveryState& s) { EXPECT_EQ(s.player.status, "paused"); return 0; });
}

TEST_F(ActivePlaybackTest, AJobExpiresAtItsExactMillisecond) {
  constexpr std::int64_t kThen = 1'700'000'000'000;  // in the past, so the store agrees
  // The limit is inclusive. With now = kThen, a job expiring at kThen + 1 has one millisecond left
  // and plays on; one expiring at kThen is already expired and leaves the player.
  for (const std::int64_t expires : {kThen + 1, kThen}) {
    Job j = playing("expiring-" + std::to_string(expires - kThen));
    j.expires_at = expires;
    store(j);
    auto settings = run(core().settings.copy());
    ASSERT_TRUE(settings.has_value());
    playback::ActionContext at_then = context();
    // A frozen clock is needed to hit the boundary exactly; with a running one the one-millisecond
    // margin would be gone before the pass looked.
    at_then.now_ms = [] { return kThen; };
    ASSERT_EQ(error_of(run(deliver_active_job(core(), j.id, *settings, 0, at_then))), "<ok>");
    EXPECT_EQ(stored(j.id).status, expires == kThen ? "expired" : "playing");
    with_state([&](core::DeliveryState& s) {
      EXPECT_EQ(s.player.job_id.has_value(), expires != kThen);
      return 0;
    });
  }
}

TEST_F(ActivePlaybackTest, APartStillPlayingChangesNothing) {
  Job j = playing("speaking");
  ASSERT_EQ(error_of(pass(j.id)), "<ok>");
  EXPECT_EQ(stored(j.id).status, "playing");
  with_state([&](core::DeliveryState& s) {
    EXPECT_EQ(s.player.job_id, j.id);
    EXPECT_TRUE(s.active_run.has_value());
    // The pass does record what it saw on the output, with finished still false, even though the
    // job and the run stay as they were.
    EXPECT_TRUE(s.last_output.has_value() && !s.last_output->finished);
    return 0;
  });
}

// speech.next counts finished parts and is also the index of the part to play. It goes 0 to 1 at
// the first end, where the job is queued for the rest, and 1 to 2 at the second, where it equals
// the number of parts and the job is completed.
TEST_F(ActivePlaybackTest, APartEndQueuesTheNextPartAndTheLastOneCompletesTheJob) {
  Job j = playing("two-parts", 2, 0);
  part_ends();
  ASSERT_EQ(error_of(pass(j.id)), "<ok>");
  Job after = stored(j.id);
  EXPECT_EQ(after.status, "queued");
  EXPECT_EQ(after.wait_reason, "等待下一语音片段");
  EXPECT_EQ(after.speech.next, 1U);
  with_state([&](core::DeliveryState& s) {
    EXPECT_FALSE(s.player.job_id.has_value());
    EXPECT_EQ(s.play_request, j.id);  // kept until the job is complete
    return 0;
  });

  // Undoes part_ends(), so the second part begins with sound left to play.
  sound_->with([](auto& s) { s.sound_left = true; return 0; });
  // Takes the stored job, not the local j, whose speech.next is still 0; storing j again would
  // undo the first part's progress.
  put_on_player(stored(j.id), 1);
  part_ends();
  ASSERT_EQ(error_of(pass(j.id)), "<ok>");
  after = stored(j.id);
  EXPECT_EQ(after.status, "completed");
  EXPECT_EQ(after.delivery_mode, "audio");
  EXPECT_EQ(after.speech.next, 2U);
  with_state([&](core::DeliveryState& s) {
    EXPECT_FALSE(s.play_request.has_value());
    EXPECT_FALSE(s.released_jobs.contains(j.id));
    EXPECT_FALSE(s.active_run.has_value());
    return 0;
  });
}

// In these statuses the sound that ended was not this job's speech, so the end must not be
// credited to it: the status stays, next stays 0 and no delivery mode is written. The player still
// lets go of the job.
TEST_F(ActivePlaybackTest, AJobWhoseSpeechIsNotOnTheOutputIsNotCompletedByTheOutputsEnd) {
  for (const char* status : {"failed", "queued", "synthesizing", "interrupted"}) {
    SCOPED_TRACE(status);
    Job j = playing(std::string("elsewhere-") + status);
    part_ends();
    // The status changes behind the player's back: DeliveryState still names this job as playing
    // when the pass runs.
    j.status = status;
    store(j);
    ASSERT_EQ(error_of(pass(j.id)), "<ok>");
    const Job after = stored(j.id);
    EXPECT_EQ(after.status, status);
    EXPECT_EQ(after.speech.next, 0U);
    EXPECT_EQ(after.delivery_mode, std::nullopt);
    with_state([](core::DeliveryState& s) {
      EXPECT_FALSE(s.player.job_id.has_value());
      return 0;
    });
  }
}

TEST_F(ActivePlaybackTest, APartEndAfterTheUserMovedOnWritesNothing) {
  Job j = playing("old");
  part_ends();
  // No job "newer" is stored; the different id on the player is enough to show that the old job's
  // end no longer counts.
  with_state([](core::DeliveryState& s) { s.player.job_id = "newer"; return 0; });
  ASSERT_EQ(error_of(pass(j.id)), "<ok>");
  EXPECT_EQ(stored(j.id).status, "playing");
  EXPECT_EQ(stored(j.id).speech.next, 0U);
  with_state([](core::DeliveryState& s) { EXPECT_EQ(s.player.job_id, "newer"); return 0; });
}

// When the session is locked or the output muted, the job returns to the queue with a wait reason
// and no error. Otherwise it fails and the message passed in becomes its error. In each case the
// player and the play request are cleared.
TEST_F(ActivePlaybackTest, AnInterruptionIsResumableOnlyWhenLockedOrMuted) {
  struct Case {
    const char* name;
    bool session_locked;
    bool muted;
    const char* status;
    std::optional<std::string> wait;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"unlocked", false, false, "failed", std::nullopt, "Audio worker is unavailable"},
      {"locked", true, false, "queued", "播放已中断，等待恢复", std::nullopt},
      {"muted", false, true, "queued", "播放已中断，等待恢复", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Job j = playing(std::string("interrupted-") + c.name);
    // The revision is read in the same with_state call that sets muted, so it belongs to exactly
    // the state the interruption will meet.
    const auto revision = with_state([&](core::DeliveryState& s) {
      s.muted = c.muted;
      return s.state_revision;
    });
    ASSERT_EQ(error_of(run(interrupt_current_item("Audio worker is unavailable", core(), j.id, revision,
                                                  context(c.session_locked)))),
              "<ok>");
    Job after = stored(j.id);
    EXPECT_EQ(after.status, c.status);
    EXPECT_EQ(after.wait_reason, c.wait);
    EXPECT_EQ(after.error, c.error);
    with_state([&](core::DeliveryState& s) {
      // The interruption counts as one state change, so a caller still holding the former revision
      // can be recognised as out of date.
      EXPECT_EQ(s.state_revision, revision + 1);
      EXPECT_FALSE(s.player.job_id.has_value());
      EXPECT_FALSE(s.play_request.has_value());
      // All cases share one core, so a mute left on would change the outcome of a case added after
      // this one.
      s.muted = false;
      return 0;
    });
  }
}

// A lock or an absence that ends the item after its sound played to its end,
// before the worker recorded that end, leaves what was heard heard: the part
// is recorded and the job completed once every part has been; only a part
// still sounding, or those after it, wait with the reason.
TEST_F(ActivePlaybackTest, EndingTheItemAfterItsSoundPlayedOutKeepsWhatWasHeard) {
  struct Case {
    const char* name;
    std::size_t parts;
    bool played_out;
    const char* status;
    std::optional<std::string> wait;
    // Parts recorded as heard: with two parts and the first played out, next is 1 and the job
    // waits for the second; a part cut off while sounding leaves it at 0.
    std::uint64_t next;
  };
  constexpr const char* kReason = "等待你回来后继续播报";
  const Case cases[] = {
      {"the whole text heard", 1, true, "completed", std::nullopt, 1},
      {"the first of two parts heard", 2, true, "queued", kReason, 1},
      {"still sounding", 1, false, "queued", kReason, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Job j = playing(std::string("ended-") + c.name, c.parts);
    if (c.played_out) sound_->end_sound();
    // As a lock ends it: the sound stopped first, then the item.
    core().audio.interrupt();
    // finish_playback comes after the interrupt, so it has to tell a sound that had run out from
    // one just cut off, although the output is silent in both cases.
    ASSERT_EQ(error_of(run(playback::finish_playback(core(), kReason))), "<ok>");
    const Job after = stored(j.id);
    EXPECT_EQ(after.status, c.status);
    EXPECT_EQ(after.wait_reason, c.wait);
    EXPECT_EQ(after.speech.next, c.next);
    // The worker's look at the output afterwards changes nothing more.
    ASSERT_EQ(error_of(pass(j.id)), "<ok>");
    // Compares whole jobs, so a part counted twice or a rewritten reason fails here even if the
    // status is still right.
    EXPECT_EQ(stored(j.id), after);
    with_state([&](core::DeliveryState& s) {
      EXPECT_FALSE(s.player.job_id.has_value());
      if (c.played_out) {
        EXPECT_FALSE(s.active_run.has_value());  // its part recorded once
      }
      return 0;
    });
  }
}

TEST_F(ActivePlaybackTest, AnInterruptionLeavesANewerItemAndAnEndedJobAlone) {
  Job j = playing("current");
  const auto revision = with_state([](core::DeliveryState& s) { return s.state_revision; });
  // A revision one ahead of the one read does not match the state, so the call returns success and
  // leaves the job playing. Being out of date is not an error.
  ASSERT_EQ(error_of(run(interrupt_current_item("boom", core(), j.id, revision + 1, context()))), "<ok>");
  EXPECT_EQ(stored(j.id).status, "playing");

  Job cancelled = j;
  cancelled.status = "cancelled";
  store(cancelled);
  // Now the revision is the one read at the start and the job is still the player's, so it is the
  // stored "cancelled" that must hold the call back. "boom" may not appear as its error either.
  ASSERT_EQ(error_of(run(interrupt_current_item("boom", core(), j.id, revision, context()))), "<ok>");
  EXPECT_EQ(stored(j.id).status, "cancelled");
  EXPECT_FALSE(stored(j.id).error.has_value());
}

// A wait text belongs to a job that still waits: the queued one takes it and nullopt removes it
// again, while the completed one ignores it.
TEST_F(ActivePlaybackTest, TheWaitTextChangesOnlyWaitingJobs) {
  store(job("waiting", "queued"));
  store(job("spoken", "completed"));
  run(store_job_change(core().db, "waiting", std::string("等一下")));
  run(store_job_change(core().db, "spoken", std::string("等一下")));
  EXPECT_EQ(stored("waiting").wait_reason, "等一下");
  EXPECT_FALSE(stored("spoken").wait_reason.has_value());
  run(store_job_change(core().db, "waiting", std::nullopt));
  EXPECT_FALSE(stored("waiting").wait_reason.has_value());

  // This text ends the job instead of making it wait: it becomes the error of a failed job, since
  // a job with nothing to speak would gain nothing from waiting.
  run(store_delivery_update(core(), "waiting", "没有可播报文本"));
  EXPECT_EQ(stored("waiting").status, "failed");
  EXPECT_EQ(stored("waiting").error, "没有可播报文本");
}

// A return-timeline briefing "b" on the player over the queued, summarised
// originals "o1" and "o2" of the summarising source "src", with the text
// their summaries give; the core runs on a clock the test moves.
class PlayingTimelineBriefingTest : public ActivePlaybackTest {
 protected:
  static constexpr std::chrono::milliseconds kLife{60'000};  // of the first original, from its making

  void SetUp() override {
    // The clock must be in place before the base set-up, which starts the core; assigned later,
    // the core would already be running without it.
    clock_ = time_;
    ActivePlaybackTest::SetUp();
  }

  // Rows are made in the order they depend on each other: source, events, originals, the text
  // drawn from those originals, then the briefing and its member rows. first_original edits "o1"
  // before it is stored, and an empty function leaves it as it is.
  void build(const std::function<void(Job&)>& first_original) {
    // The originals and the briefing take the core's own output language, so a language mismatch
    // cannot be what ends the briefing.
    const std::string language = run(core().settings.copy()).value().output_language;
    domain::model::Source src;
    src.id = "src";
    src.name = "构建";
    src.kind = "webhook";
    src.enabled = true;
    src.summary_enabled = true;
    ASSERT_TRUE(on_db([text = domain::json::to_text(src)](storage::sqlite::Connection& c) {
      return c.execute("INSERT INTO sources(id,data) VALUES('src',?1)", text);
    }));
    std::vector<Job> originals;
    for (const char* id : {"o1", "o2"}) {
      domain::model::EventRecord event;
      event.id = std::string(id) + "-e";
      event.source_id = "src";
      event.title = "标题";
      event.body = "正文";
      event.created_at = id == std::string("o1") ? 1000 : 2000;
      ASSERT_TRUE(on_db([event](storage::sqlite::Connection& c) {
        return c.execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,'src',?2,?3)", event.id,
                         event.created_at, domain::json::to_text(event));
      }));
      Job original = job(id, "queued", "event");
      original.source_id = "src";
      original.text = std::string("摘要") + id;
      original.output_language = language;
      original.summary_mode = "ai";
      original.event_ids = {event.id};
      // originals is empty only on the first turn of the loop, so the edit reaches "o1" and never
      // "o2".
      if (originals.empty() && first_original) first_original(original);
      store(original);
      originals.push_back(original);
    }
    // The text comes from the same function over the same originals, not from a literal, so the
    // briefing starts out matching its members.
    auto text = on_db([originals, language](storage::sqlite::Connection& c) {
      return storage::db_briefings::timeline_text(c, originals, language);
    });
    ASSERT_TRUE(text && *text) << (text ? "no text" : text.error().message());
    // playing() puts a plain job "b" on the player; the fields set below turn its stored row into
    // a briefing. The player refers to it by id, so it needs no second start.
    Job b = playing("b");
    b.kind = "briefing";
    b.summary_mode = "timeline";
    b.output_language = language;
    b.text = **text;
    // The events are listed newest first, o2 (2000) before o1 (1000), while the member rows below
    // run o1, o2.
    b.event_ids = {"o2-e", "o1-e"};
    store(b);
    ASSERT_TRUE(on_db([](storage::sqlite::Connection& c) {
      // No column names are given, so these values rely on the column order of briefing_members.
      return c.execute("INSERT INTO briefing_members VALUES('b','o1','timeline:ep',0),('b','o2','timeline:ep',1)");
    }));
  }
  // Like pass() for "b", but with the time taken from time_, so advancing that clock is seen by
  // the next call.
  Result<void> tick() {
    auto settings = run(core().settings.copy());
    EXPECT_TRUE(settings.has_value());
    const auto revision = with_state([](core::DeliveryState& s) { return s.state_revision; });
    playback::ActionContext now = context();
    now.now_ms = [t = time_] { return t->now_ms(); };
    return run(deliver_active_job(core(), "b", *settings, revision, now));
  }
  std::optional<std::string> on_player() {
    return with_state([](core::DeliveryState& s) { return s.player.job_id; });
  }
  void sql(std::string statement) {
    ASSERT_TRUE(on_db([statement](storage::sqlite::Connection& c) { return c.execute_batch(statement); }));
  }

  // Set by its initialiser, so it already exists when SetUp hands it to clock_.
  std::shared_ptr<vurn::testing::TestClock> time_ = std::make_shared<vurn::testing::TestClock>(kNow);
};

// Two endings are told apart. Where the briefing has gone stale it is cancelled with the stale
// reason and loses all its member rows; in the other cases the pass takes it off the player but
// leaves its row and the remaining member rows as they were.
TEST_F(PlayingTimelineBriefingTest, AChangeToAMemberEndsTheBriefingOnTheNextPass) {
  struct Case {
    const char* name;
    std::function<void()> change;
    // What the pass after the change leaves: the briefing's row (status, wait
    // text), the first original's status (none: no row) and the members
    // left; the player is cleared.
    const char* status;
    std::optional<std::string> wait;
    const char* first;
    int members;
  };
  // Wraps an edit of "o1" into load, change and store. The load happens when the case runs, since
  // the row does not exist yet while the table of cases is built.
  const auto member = [this](std::function<void(Job&)> edit) {
    return [this, edit] {
      Job o1 = stored("o1");
      edit(o1);
      store(o1);
    };
  };
  const char* stale = storage::db_briefings::kBriefingStaleReason;
  const Case cases[] = {
      {"deleted", member([](Job& j) { j.deleted = true; }), "playing", std::nullopt, "queued", 2},
      {"its row removed", [this] { sql("DELETE FROM jobs WHERE id='o1'"); }, "playing", std::nullopt, "", 1},
      {"expired on the clock", [this] { time_->advance(kLife); }, "cancelled", stale, "queued", 0},
      {"status changed", member([](Job& j) { j.status = "completed"; }), "cancelled", stale, "completed", 0},
      {"handled", member([](Job& j) { j.handled = true; }), "cancelled", stale, "queued", 0},
      {"summary rewritten", member([](Job& j) { j.text = "另一个摘要"; }), "playing", std::nullopt, "queued", 2},
      {"its event handled",
       [this] { sql("UPDATE events SET data=json_set(data,'$.handled',json('true')) WHERE id='o1-e'"); }, "cancelled",
       stale, "queued", 0},
      {"its source disabled",
       [this] { sql("UPDATE sources SET data=json_set(data,'$.enabled',json('false')) WHERE id='src'"); },
       "playing", std::nullopt, "queued", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case reuses the same ids, and build() uses plain INSERTs that would collide with rows
    // left from the case before.
    sql("DELETE FROM briefing_members; DELETE FROM jobs; DELETE FROM events; DELETE FROM sources WHERE id='src'");
    // The expiry is worked out from the clock's present time because the clock is never set back.
    // The "expired on the clock" case advances it by 60,000 ms, so an expiry fixed before the loop
    // would already have passed for the cases after it.
    build([expiry = time_->now_ms() + kLife.count()](Job& o1) { o1.expires_at = expiry; });
    // Several quiet passes first show that the briefing plays on by itself, so the ending below
    // can only come from the change.
    for (int pass = 0; pass < 3; ++pass) ASSERT_EQ(error_of(tick()), "<ok>");
    ASSERT_EQ(on_player(), "b");
    ASSERT_EQ(stored("b").status, "playing");

    c.change();
    ASSERT_EQ(error_of(tick()), "<ok>");
    EXPECT_EQ(on_player(), std::nullopt);
    const Job b = stored("b");
    EXPECT_EQ(b.status, c.status);
    EXPECT_EQ(b.wait_reason, c.wait);
    // An empty string means the row itself was removed, so there is no status to look up.
    if (*c.first != '\0') {
      EXPECT_EQ(stored("o1").status, c.first);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM briefing_members"), c.members);
  }
}

TEST_F(PlayingTimelineBriefingTest, AnUnchangedBriefingIsNotReadAgainOnTheNextPass) {
  build({});
  ASSERT_EQ(error_of(tick()), "<ok>");
  // Taken after the first pass, which may still have something to record; only the second has to
  // be free of writes.
  const std::uint64_t changes = core().db.change_count();
  ASSERT_EQ(error_of(tick()), "<ok>");
  EXPECT_EQ(core().db.change_count(), changes);  // a pass that plays on writes nothing
  ASSERT_EQ(on_player(), "b");

  // With the database thread held, the pass's checks of the briefing are
  // answered all the same: neither reads its members again.
  auto shown = run(storage::db_jobs::delivery_job(core().db, "b"));
  ASSERT_TRUE(shown && *shown);
  std::promise<void> release;
  std::promise<void> answered;
  // A shared future, since both the posted task and the check further down look at it.
  auto held = release.get_future().share();
  // This task occupies the database thread until release is set, so a check that went back to the
  // members would have to wait behind it.
  ASSERT_TRUE(core().db.post([held](storage::sqlite::Connection&) {
    held.wait();
    return Result<void>{};
  }));
  // The opener frees the database thread once both answers are in, or after ten seconds. A check
  // that does read again thus gets its answer late and fails the test through while_held, instead
  // of hanging it.
  std::thread opener([&release, done = answered.get_future()]() mutable {
    done.wait_for(std::chrono::seconds(10));
    release.set_value();
  });
  auto valid = run(storage::db_briefings::validate_briefing(core().db, "b"));
  auto policy = run(storage::db_notifications::notification_policy_for(core().db, **shown));
  // A zero wait only samples the state: not ready means the thread was still held when both
  // answers came. It must come before answered is set, which lets the opener release it.
  const bool while_held = held.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  answered.set_value();
  // Joined before the expectations, so the thread is finished with release before that local goes
  // out of scope.
  opener.join();
  EXPECT_TRUE(while_held);
  EXPECT_EQ(valid, Result<bool>(true));
  EXPECT_EQ(policy, Result<bool>(true));
}

}  // namespace
}  // namespace vurn::app::scheduler
