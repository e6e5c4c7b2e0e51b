/*
 * These tests drive the preparation of one speech part, from start_prefetch through a subscribed
 * handle to the final outcome and the row in the audio cache. A handle is found by job id and part
 * key and stays pending until the task publishes ready audio or a failure. Because a task can
 * finish and unregister quickly, most tests start it and subscribe while holding the delivery
 * mutex, or while the database thread is blocked. The fixture makes job "j" current and keeps the
 * matching speech fingerprint, so a prefetch counts as useful until a test changes the state. The
 * last test enters through start_speech instead and expects the following part to be prepared as a
 * consequence.
 */
#include "app/scheduler/prefetch.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/core/app_core.h"
#include "app/core/providers/provider_config.h"
#include "app/playback/playback_fixture.h"
#include "app/scheduler/speech_start_call.h"
#include "storage/database/discarded_result.h"
#include "storage/stores/content/speech_audio.h"
#include "support/captured_log.h"

namespace vurn::app::scheduler {
namespace {

using domain::model::Job;
using domain::model::SpeechPart;

class PrefetchTest : public playback::testing::PlaybackTest {
 protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    auto set = run(testing::use_system_voice(core()));
    ASSERT_TRUE(set.has_value()) << set.error().message();
    store(job("j"));
    make_current("j");
    // Passed to each prefetch that should count as made with the current speech credentials; a
    // different value leads to cancellation.
    fingerprint_ = run(core::speech_fingerprint(core()));
  }

  // Goes through with_state itself, so callbacks already running inside with_state read
  // s.state_revision instead.
  std::uint64_t revision() {
    return with_state([](core::DeliveryState& s) { return s.state_revision; });
  }
  // Holds no lock between reading the revision and starting, so the task may be finished before
  // the caller subscribes. Tests that need a handle for certain start the prefetch under a lock or
  // a gate instead.
  void start(const SpeechPart& part, std::optional<std::string> fingerprint = std::nullopt) {
    auto settings = run(core().settings.copy());
    ASSERT_TRUE(settings.has_value());
    start_prefetch(delivery_services(core_), *settings, fingerprint.value_or(fingerprint_), "j", revision(), part);
  }
  std::optional<PrefetchHandle> subscribe(const SpeechPart& part) {
    return prefetch_subscribe(core().delivery, "j", part.key);
  }
  // The final outcome of a running prefetch.
  core::PrefetchOutcome final_outcome(PrefetchHandle handle) {
    // The handle is a parameter rather than a capture, so it is moved into the coroutine frame and
    // lives as long as the coroutine.
    return run([](PrefetchHandle h) -> boost::asio::awaitable<core::PrefetchOutcome> {
      while (std::holds_alternative<core::PrefetchPending>(h.borrow())) {
        // When changed() reports false the loop gives up and the last value is returned, which may
        // still be pending. Callers therefore check which alternative they received.
        if (!co_await h.changed()) break;
      }
      co_return h.borrow();
    }(std::move(handle)));
  }
  // The task unregisters right after it publishes; a receiver may wake first.
  bool key_gone(const SpeechPart& part) {
    // Polls for at most 400 x 5 ms, about two seconds plus overhead; the line after it decides
    // with one fresh lookup.
    for (int i = 0; i < 400 && subscribe(part); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !subscribe(part).has_value();
  }
  // Looks only under job "j". A failed read and a missing row both come back as nullopt.
  std::optional<std::string> cached(const std::string& key) {
    auto found = run(storage::db_content::cached_speech_audio(core().db, "j", key));
    if (!found || !*found) return std::nullopt;
    return std::string(reinterpret_cast<const char*>((*found)->data()), (*found)->size());
  }

  // Every later write of the audio cache fails, as on a full disk.
  void refuse_cached_audio() {
    auto refused = run(core().db.call([](storage::sqlite::Connection& connection) -> Result<void> {
      // A TEMP trigger belongs to the connection that creates it and vanishes with it. It fires on
      // INSERT alone, so lookups in the cache still work while each insert is aborted.
      auto made = connection.execute_batch(
          "CREATE TEMP TRIGGER refuse_audio BEFORE INSERT ON speech_audio BEGIN SELECT RAISE(ABORT, 'disk is full'); "
          "END;");
      if (!made) return std::unexpected(made.error());
      return {};
    }));
    ASSERT_TRUE(refused.has_value()) << refused.error().message();
  }

  std::string fingerprint_;
};

TEST_F(PrefetchTest, OnePartIsPreparedOnceAndAWaitingPassGetsItsAudio) {
  const SpeechPart part{"下一段", "part-1", false};
  auto settings = run(core().settings.copy());
  ASSERT_TRUE(settings.has_value());
  // Other tasks may already be registered, so the test counts the difference: one new task gives
  // 1, a duplicate would give 2.
  const std::size_t before = core().tasks->size();
  std::size_t started = 0;
  // Under the delivery mutex, so that the task waits at its check meanwhile.
  auto handle = with_state([&](core::DeliveryState& s) {
    start_prefetch(delivery_services(core_), *settings, fingerprint_, "j", s.state_revision, part);
    start_prefetch(delivery_services(core_), *settings, fingerprint_, "j", s.state_revision, part);  // finds the first
    started = core().tasks->size() - before;
    return subscribe(part);
  });
  EXPECT_EQ(started, 1U);
  ASSERT_TRUE(handle.has_value());
  auto audio = run(prefetch_step(std::move(*handle)));
  ASSERT_TRUE(audio.has_value());
  EXPECT_EQ(audio->substr(0, 4), "RIFF");
  // Read with no wait after the audio arrives, so the row has to be written before the outcome is
  // published.
  EXPECT_EQ(cached("part-1"), audio);
  EXPECT_TRUE(key_gone(part));  // the key is gone with the outcome
}

TEST_F(PrefetchTest, AudioTheCacheRefusesIsStillHandedOnAndTheFailureLogged) {
  refuse_cached_audio();
  const SpeechPart part{"下一段", "part-1", false};
  auto settings = run(core().settings.copy());
  ASSERT_TRUE(settings.has_value());
  // Lines logged so far are taken and dropped, because the final check compares the whole list
  // with exactly one expected line.
  auto& log = test::CapturedLog::get();
  (void)log.take();
  // Under the delivery mutex, so that the task waits at its check meanwhile.
  auto handle = with_state([&](core::DeliveryState& s) {
    start_prefetch(delivery_services(core_), *settings, fingerprint_, "j", s.state_revision, part);
    return subscribe(part);
  });
  ASSERT_TRUE(handle.has_value());
  // Uses the raw outcome rather than prefetch_step, so that the test can tell ready audio from a
  // failure.
  const auto outcome = final_outcome(std::move(*handle));
  ASSERT_TRUE(std::holds_alternative<core::PrefetchReady>(outcome));
  EXPECT_EQ(std::get<core::PrefetchReady>(outcome).audio.substr(0, 4), "RIFF");
  EXPECT_FALSE(cached("part-1").has_value());
  EXPECT_TRUE(key_gone(part));
  const std::string line =
      std::string(storage::kDiscardedResultTarget) + " DATABASE_RESULT_DISCARDED; step=store_speech_audio code=none";
  EXPECT_EQ(log.take(), std::vector<std::string>{line});
}

TEST_F(PrefetchTest, ACachedPartIsPublishedWithoutTheProvider) {
  const std::string bytes = "cached audio";
  ASSERT_TRUE(run(storage::db_content::store_speech_audio(
                      core().db, "j", "part-1",
                      storage::sqlite::Blob(reinterpret_cast<const std::byte*>(bytes.data()),
                                            reinterpret_cast<const std::byte*>(bytes.data()) + bytes.size())))
                  .has_value());
  // Not useful any more, yet the cache answers first.
  with_state([](core::DeliveryState& s) { return s.muted = true; });
  const SpeechPart part{"下一段", "part-1", false};
  auto settings = run(core().settings.copy());
  ASSERT_TRUE(settings.has_value());
  // The database thread waits until the pass has subscribed.
  std::promise<void> release;
  ASSERT_TRUE(core().db.post([gate = release.get_future().share()](storage::sqlite::Connection&) -> Result<void> {
    gate.wait();
    return {};
  }));
  // The delivery mutex is free here; the blocked cache lookup is what keeps the task from
  // publishing before the subscription below.
  start_prefetch(delivery_services(core_), *settings, fingerprint_, "j", revision(), part);
  auto handle = subscribe(part);
  release.set_value();
  ASSERT_TRUE(handle.has_value());
  const auto outcome = final_outcome(std::move(*handle));
  ASSERT_TRUE(std::holds_alternative<core::PrefetchReady>(outcome));
  // Synthesised audio in these tests begins with "RIFF", so getting these exact bytes back shows
  // that they came from the cache.
  EXPECT_EQ(std::get<core::PrefetchReady>(outcome).audio, bytes);
}

TEST_F(PrefetchTest, APrefetchThatIsNoLongerUsefulEndsWithoutSynthesising) {
  // One way for a running prefetch to lose its use. The change is applied after the start, under
  // the same lock; an empty fingerprint means the fixture's own, and only the last case supplies
  // another.
  struct Case {
    const char* name;
    std::function<void(core::DeliveryState&)> change;
    std::optional<std::string> fingerprint;
  };
  const std::vector<Case> table = {
      {"another current item", [](core::DeliveryState& s) { s.player.job_id = "other"; }, std::nullopt},
      {"no current item", [](core::DeliveryState& s) { s.player.job_id.reset(); }, std::nullopt},
      {"newer revision", [](core::DeliveryState& s) { ++s.state_revision; }, std::nullopt},
      {"muted", [](core::DeliveryState& s) { s.muted = true; }, std::nullopt},
      {"billing block", [](core::DeliveryState& s) { s.tts_billing_blocked = core::BillingBlock{"fp", "余额不足"}; },
       std::nullopt},
      {"other speech credentials", [](core::DeliveryState&) {}, "another fingerprint"},
  };
  int n = 0;
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // Each case gets its own key, part-0 to part-5, so no registration or cached row of an earlier
    // case can answer for it.
    const SpeechPart part{"下一段", "part-" + std::to_string(n++), false};
    // The change lands while the task waits for the delivery mutex.
    auto settings = run(core().settings.copy());
    ASSERT_TRUE(settings.has_value());
    auto handle = with_state([&](core::DeliveryState& s) {
      // The revision is handed over before the change runs. If it is 7 here, the "newer revision"
      // case moves the state to 8 and the task finds itself outdated.
      start_prefetch(delivery_services(core_), *settings, c.fingerprint.value_or(fingerprint_), "j", s.state_revision,
                     part);
      auto subscribed = subscribe(part);
      c.change(s);
      return subscribed;
    });
    ASSERT_TRUE(handle.has_value());

    const auto outcome = final_outcome(std::move(*handle));
    ASSERT_TRUE(std::holds_alternative<core::PrefetchFailed>(outcome));
    EXPECT_EQ(std::get<core::PrefetchFailed>(outcome).text, "prefetch_cancelled");
    EXPECT_FALSE(cached(part.key).has_value());
    EXPECT_TRUE(key_gone(part));
    // Undoes what the cases change, so that each one fails for its own reason. The revision stays
    // raised, since the next round reads the current value.
    with_state([](core::DeliveryState& s) {
      s.player.job_id = "j";
      s.muted = false;
      s.tts_billing_blocked.reset();
      return 0;
    });
  }
}

TEST_F(PrefetchTest, AStoppingServiceCancelsAtOnce) {
  core().stopping = true;
  const SpeechPart part{"下一段", "part-1", false};
  start(part);
  // The task may end before a pass subscribes; one that does gets nothing.
  if (auto handle = subscribe(part)) {
    // A cancelled prefetch reaches a waiting pass as nullopt, not as an error text.
    EXPECT_EQ(run(prefetch_step(std::move(*handle))), std::nullopt);
  }
  EXPECT_TRUE(key_gone(part));
  EXPECT_FALSE(cached("part-1").has_value());
  core().stopping = false;
}

TEST_F(PrefetchTest, StartingAPartPreparesTheNextOne) {
  // After a long absence the greeting is a part of its own before the text.
  store(job("two"));
  // An idle player, a request for "two" and a recorded return from long absence make start_speech
  // plan two parts: the welcome at index 0 and the text at index 1.
  with_state([](core::DeliveryState& s) {
    s.player = domain::model::PlayerState::idle();
    s.play_request = "two";
    s.presence.state = "present";
    s.long_absence_return = kNow;
    return 0;
  });
  auto started = run(testing::start_speech(core(), job("two"), context()));
  ASSERT_TRUE(started.has_value()) << started.error().message();
  ASSERT_TRUE(*started);
  const Job after = stored("two");
  ASSERT_EQ(after.status, "playing");
  ASSERT_EQ(after.speech.parts.size(), 2U);
  ASSERT_TRUE(after.speech.parts[0].welcome);
  const std::string next = after.speech.parts[1].key;
  // Without a handle the prefetch has already ended and unregistered, so the cache can be read
  // directly; otherwise this waits for the outcome first.
  if (auto handle = prefetch_subscribe(core().delivery, "two", next)) (void)run(prefetch_step(std::move(*handle)));
  // Queried directly because cached() is tied to job "j".
  auto found = run(storage::db_content::cached_speech_audio(core().db, "two", next));
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>((**found).data()), 4), "RIFF");
}

}  // namespace
}  // namespace vurn::app::scheduler
