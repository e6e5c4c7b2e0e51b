/*
 * Drives the last stage of a delivery pass for one job, with real synthesis by the system voice
 * and a sound output the tests can look into. The playback fixture supplies the core, the stored
 * jobs and the sound; start() makes the user present and asking, then runs start_speech. A test
 * typically stores a job, starts it and compares the stored job, the cached audio and the player
 * state. A start in a locked session doubles as the way to have a part prepared and cached without
 * playing it.
 */
#include "app/scheduler/speech_start.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/core/app_core.h"
#include "app/core/providers/provider_config.h"
#include "app/playback/playback_fixture.h"
#include "app/scheduler/prefetch.h"
#include "app/scheduler/speech_start_call.h"
#include "domain/content/utf8_text.h"
#include "storage/database/database.h"
#include "storage/stores/content/speech_audio.h"
#include "storage/stores/jobs/speech_recovery.h"
#include "storage/database/step_watch.h"

namespace vurn::app::scheduler {
namespace {

using domain::model::Job;

TEST(SpeechStartTextTest, TheGreetingFollowsTheLanguageAndSalutation) {
  struct Case {
    const char* language;
    const char* salutation;
    const char* greeting;
  };
  // The salutation is trimmed: " 先生 " greets as 先生, and one of blanks alone counts as none, so no
  // comma is left hanging.
  for (const Case c : {Case{"zh", " 先生 ", "欢迎回来，先生。"}, Case{"zh", "  ", "欢迎回来。"},
                       Case{"en", "Sam", "Welcome back, Sam."}, Case{"en", "", "Welcome back."}}) {
    domain::model::Settings settings;
    settings.output_language = c.language;
    settings.salutation = c.salutation;
    EXPECT_EQ(welcome_greeting(settings), c.greeting);
  }
}

TEST(SpeechStartTextTest, TheTextKeyChangesWithVoiceTextLanguageAndCredential) {
  domain::model::Settings settings;
  // Each comparison below changes a single input against this base, so a failed line names the
  // input the key has lost.
  const std::string base = speech_text_key(settings, "你好", "fp");
  EXPECT_EQ(base.size(), 64U);
  EXPECT_NE(speech_text_key(settings, "你好！", "fp"), base);
  EXPECT_NE(speech_text_key(settings, "你好", "other"), base);
  domain::model::Settings english = settings;
  english.output_language = "en";
  EXPECT_NE(speech_text_key(english, "你好", "fp"), base);
  domain::model::Settings louder = settings;
  louder.speech.volume = 0.5F;
  EXPECT_NE(speech_text_key(louder, "你好", "fp"), base);
}

class SpeechStartTest : public playback::testing::PlaybackTest {
 protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    auto set = run(testing::use_system_voice(core()));
    ASSERT_TRUE(set.has_value()) << set.error().message();
  }

  void set_language(std::string language) {
    auto set = run([](core::AppCore& c, std::string l) -> boost::asio::awaitable<Result<void>> {
      auto guard = co_await core::await_settings_lock(c.settings);
      if (!guard) co_return std::unexpected(guard.error());
      guard->settings->output_language = l;
      co_return Result<void>{};
    }(core(), std::move(language)));
    ASSERT_TRUE(set.has_value());
  }

  // The pass's last stage for `j`, asked for by the user and present.
  Result<bool> start(const Job& j, bool locked = false) {
    // Request and presence are set on each start, so that neither can make the job wait; what is
    // left to vary is the lock.
    with_state([&](core::DeliveryState& s) {
      s.play_request = j.id;
      s.presence.state = "present";
      return 0;
    });
    // True is no proof of sound: a start put back by a locked session or interrupted by a refusing
    // cache also answers true, while blank text and a job already spoken answer false without an
    // error. The tests therefore read the stored status too.
    return run(testing::start_speech(core(), j, context(locked)));
  }
  // A job that waited after its part was prepared, started once more.
  void start_again(const Job& waiting) {
    Job again = waiting;
    // Only the reason is cleared. The prepared parts stay in the job, so the second start meets
    // the same part key.
    again.wait_reason.reset();
    store(again);
    auto started = start(again);
    ASSERT_TRUE(started.has_value()) << started.error().message();
    EXPECT_TRUE(*started);
  }
  std::optional<std::string> cached(const std::string& id, const std::string& key) {
    auto found = run(storage::db_content::cached_speech_audio(core().db, id, key));
    if (!found || !*found) return std::nullopt;
    return std::string(reinterpret_cast<const char*>((*found)->data()), (*found)->size());
  }
};

TEST_F(SpeechStartTest, ABlankTextFailsWithoutStarting) {
  Job j = job("blank");
  j.text = " \n\t ";
  store(j);
  auto started = start(j);
  ASSERT_TRUE(started.has_value()) << started.error().message();
  EXPECT_FALSE(*started);
  EXPECT_EQ(stored("blank").status, "failed");
  EXPECT_EQ(stored("blank").error, kNothingToSpeakText);
}

TEST_F(SpeechStartTest, AQueuedJobIsSynthesisedCachedAndStarted) {
  store(job("spoken"));
  auto started = start(job("spoken"));
  ASSERT_TRUE(started.has_value()) << started.error().message();
  EXPECT_TRUE(*started);
  const Job after = stored("spoken");
  EXPECT_EQ(after.status, "playing");
  ASSERT_EQ(after.speech.parts.size(), 1U);
  const auto audio = cached("spoken", after.speech.parts[0].key);
  ASSERT_TRUE(audio.has_value());
  // A WAV file opens with these four bytes, which the tests take as the mark of synthesised audio.
  EXPECT_EQ(audio->substr(0, 4), "RIFF");
  EXPECT_TRUE(sound_->with([](auto& s) { return s.playing_player.has_value(); }));
  with_state([](core::DeliveryState& s) {
    EXPECT_EQ(s.player.job_id, "spoken");
    EXPECT_EQ(s.player.status, "playing");
    EXPECT_TRUE(s.active_run.has_value() && s.active_run->part_index == 0);
    return 0;
  });
}

TEST_F(SpeechStartTest, AJobSpokenEntirelyIsCompletedWithoutSpeaking) {
  store(job("done"));
  ASSERT_TRUE(start(job("done")).value_or(false));
  Job spoken = stored("done");
  spoken.status = "queued";
  // next is the index of the part to speak, so at the size nothing is left to say: with one part,
  // next = 1.
  spoken.speech.next = spoken.speech.parts.size();
  store(spoken);
  with_state([](core::DeliveryState& s) {
    // The first start left the player on this job; idle, it cannot be what keeps the second from
    // speaking.
    s.player = domain::model::PlayerState::idle();
    return 0;
  });
  auto started = start(spoken);
  ASSERT_TRUE(started.has_value()) << started.error().message();
  EXPECT_FALSE(*started);
  EXPECT_EQ(stored("done").status, "completed");
}

TEST_F(SpeechStartTest, ALockedSessionAtTheLastCheckPutsTheJobBack) {
  store(job("locked"));
  auto started = start(job("locked"), /*locked=*/true);
  ASSERT_TRUE(started.has_value()) << started.error().message();
  EXPECT_TRUE(*started);
  EXPECT_EQ(stored("locked").status, "queued");
  EXPECT_EQ(stored("locked").wait_reason, kSessionLockedText);
  with_state([](core::DeliveryState& s) {
    EXPECT_FALSE(s.player.job_id.has_value());
    return 0;
  });
}

TEST_F(SpeechStartTest, ADamagedCachedPartIsSynthesisedAgain) {
  store(job("damaged"));
  ASSERT_TRUE(start(job("damaged"), /*locked=*/true).value_or(false));  // prepares the part, then waits
  const Job waiting = stored("damaged");
  ASSERT_EQ(waiting.speech.parts.size(), 1U);
  const std::string key = waiting.speech.parts[0].key;
  ASSERT_TRUE(run(storage::db_content::drop_speech_audio_part(core().db, "damaged", key)).has_value());
  // An MP3 file may open with ID3, so a look at the first bytes alone would take this for audio.
  const std::string junk = "ID3 not audio at all";
  ASSERT_TRUE(run(storage::db_content::store_speech_audio(
                      core().db, "damaged", key,
                      storage::sqlite::Blob(reinterpret_cast<const std::byte*>(junk.data()),
                                            reinterpret_cast<const std::byte*>(junk.data()) + junk.size())))
                  .has_value());
  start_again(waiting);
  EXPECT_EQ(stored("damaged").status, "playing");
  EXPECT_EQ(cached("damaged", key).value_or("").substr(0, 4), "RIFF");
}

TEST_F(SpeechStartTest, APrefetchedPartPlaysWhenTheCacheRefusesIt) {
  store(job("refused"));
  ASSERT_TRUE(start(job("refused"), /*locked=*/true).value_or(false));  // prepares the part, then waits
  const Job waiting = stored("refused");
  ASSERT_EQ(waiting.speech.parts.size(), 1U);
  const std::string key = waiting.speech.parts[0].key;
  const std::optional<std::string> audio = cached("refused", key);
  ASSERT_TRUE(audio.has_value());
  ASSERT_TRUE(run(storage::db_content::drop_speech_audio_part(core().db, "refused", key)).has_value());
  auto refused = run(core().db.call([](storage::sqlite::Connection& connection) -> Result<void> {
    // A temporary trigger belongs to this connection and leaves the file's schema alone. It goes
    // in after the locked start, which needed to cache its part; from here an insert into
    // speech_audio fails.
    return connection.execute_batch(
        "CREATE TEMP TRIGGER refuse_audio BEFORE INSERT ON speech_audio BEGIN SELECT RAISE(ABORT, 'disk is full'); "
        "END;");
  }));
  ASSERT_TRUE(refused.has_value()) << refused.error().message();
  // A prefetch of the part that has finished with its audio.
  auto [sender, receiver] = runtime::watch<core::PrefetchOutcome>(core::PrefetchPending{});
  // Sent before the receiver is handed over, so the start finds finished audio and has nothing to
  // wait for.
  sender.send(core::PrefetchReady{*audio});
  {
    auto tasks = core().delivery.prefetch_tasks.lock();
    ASSERT_TRUE(tasks.has_value());
    (*tasks)->insert_or_assign(prefetch_key("refused", key), std::move(receiver));
  }
  start_again(waiting);
  EXPECT_EQ(stored("refused").status, "playing");
  // Shows that the refusal was in force, so what plays did not come from the cache.
  EXPECT_FALSE(cached("refused", key).has_value());
}

// What another reader of the database file sees of a job.
struct StoredView {
  // The defaults are what look() returns when the file does not open or the job cannot be parsed,
  // so a failed look fails the checks instead of passing them.
  std::string status;
  bool run = false;    // its playback run exists
  std::size_t parts = 0;
  bool audio = false;  // the audio of its first part is cached
};

TEST_F(SpeechStartTest, TheClaimIsStoredBeforeTheLoadAndTheAudioWithThePlayingJob) {
  // A crash after the audio starts must find the job taken (never queued to
  // speak again); its audio may follow with the playing state.
  const auto file = std::filesystem::path(data_dir()) / storage::kDatabaseFileName;
  // A second connection sees committed data alone, which is what a restart after a crash would
  // find. Looking through the core's own connection could show a transaction still open.
  auto look = [file] {
    StoredView view;
    auto c = storage::sqlite::Connection::open(file);
    if (!c) return view;
    auto data = c->query_row<std::string>("SELECT data FROM jobs WHERE id='order'");
    auto parsed = domain::json::from_text<Job>(data.value_or(""));
    if (!parsed) return view;
    view.status = parsed->status;
    view.run = c->query_row<std::int64_t>("SELECT COUNT(*) FROM playback_runs WHERE run_id=?1", parsed->playback_run_id)
                   .value_or(0) == 1;
    view.parts = parsed->speech.parts.size();
    if (!parsed->speech.parts.empty()) {
      view.audio = c->query_row<std::int64_t>("SELECT COUNT(*) FROM speech_audio WHERE job_id='order' AND part_key=?1",
                                              parsed->speech.parts[0].key)
                       .value_or(0) == 1;
    }
    return view;
  };
  // The outer optional tells a hook that never ran from one that found no job. The hooks stay in
  // sound_ after this body returns, so they share ownership of the result rather than point at
  // locals.
  auto at_load = std::make_shared<std::optional<StoredView>>();
  auto at_play = std::make_shared<std::optional<StoredView>>();
  sound_->with([&](auto& s) {
    s.on_load = [look, at_load] { *at_load = look(); };
    s.on_play = [look, at_play] { *at_play = look(); };
  });
  store(job("order"));
  auto started = start(job("order"));
  ASSERT_TRUE(started.has_value()) << started.error().message();
  EXPECT_TRUE(*started);
  ASSERT_TRUE(at_load->has_value());
  EXPECT_EQ((*at_load)->status, "synthesizing");
  EXPECT_TRUE((*at_load)->run);
  EXPECT_EQ((*at_load)->parts, 1U);
  ASSERT_TRUE(at_play->has_value());
  EXPECT_EQ((*at_play)->status, "playing");
  EXPECT_TRUE((*at_play)->audio);
}

TEST_F(SpeechStartTest, FreshAudioTheCacheRefusesInterruptsTheJobUnplayed) {
  // The same refusal as for the prefetched part, now before anything was prepared. Audio just
  // synthesised has to be stored to be played: the job ends failed with the trigger's message, and
  // the sound is not started.
  auto refused = run(core().db.call([](storage::sqlite::Connection& connection) -> Result<void> {
    return connection.execute_batch(
        "CREATE TEMP TRIGGER refuse_audio BEFORE INSERT ON speech_audio BEGIN SELECT RAISE(ABORT, 'disk is full'); "
        "END;");
  }));
  ASSERT_TRUE(refused.has_value()) << refused.error().message();
  store(job("refused"));
  auto started = start(job("refused"));
  ASSERT_TRUE(started.has_value()) << started.error().message();
  EXPECT_TRUE(*started);
  const Job after = stored("refused");
  EXPECT_EQ(after.status, "failed");
  EXPECT_NE(after.error.value_or("").find("disk is full"), std::string::npos) << after.error.value_or("");
  EXPECT_FALSE(sound_->with([](auto& s) { return s.playing_player.has_value(); }));
  with_state([](core::DeliveryState& s) {
    EXPECT_FALSE(s.player.job_id.has_value());
    return 0;
  });
}

TEST_F(SpeechStartTest, ALongTextIsSplitByTheLanguagesLimit) {
  // The limit follows the output language of the settings, not the script of the text: the same
  // Chinese text goes by 1200 under en.
  for (const auto& [language, limit] : {std::pair<std::string, std::size_t>{"zh", 400}, {"en", 1200}}) {
    SCOPED_TRACE(language);
    set_language(language);
    Job j = job("long-" + language);
    j.text.clear();
    for (int i = 0; i < 100; ++i) j.text += "今天天气很好，我们出去走走。\n";  // 1500 characters
    store(j);
    // Locked, so the parts are prepared and stored but nothing plays that the next language's
    // start would run into.
    ASSERT_TRUE(start(j, /*locked=*/true).value_or(false));
    const auto parts = stored(j.id).speech.parts;
    // Rounded up: (1500 + 399) / 400 = 4 parts for zh, (1500 + 1199) / 1200 = 2 for en.
    EXPECT_EQ(parts.size(), (1500 + limit - 1) / limit);
    for (const auto& part : parts) EXPECT_LE(domain::content::char_count(part.text), limit);
  }
}

TEST_F(SpeechStartTest, TheStartsCallsDoNotWaitForAStepOfOtherWorkToRunItsTurn) {
  // The user waits for the sound: the claim ends a running step at once.
  store(job("spoken"));
  // The watch has to be in place before the start, whose database calls it times. The bound is on
  // how soon the running step is told to give way.
  auto watch = storage::testing::watch_step(core().db);
  auto started = start(job("spoken"));
  ASSERT_TRUE(started.has_value()) << started.error().message();
  EXPECT_TRUE(*started);
  EXPECT_LT(storage::testing::told_after(watch), std::chrono::milliseconds(4));
}

}  // namespace
}  // namespace vurn::app::scheduler
