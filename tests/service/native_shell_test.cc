/*
 * Runs the service's shortcut updates against the real native host loop on its own thread, with a
 * fake hotkey manager, and checks the tray's status line, menu and refresh rule as plain
 * functions. The shell tests cross three parties: the test thread drives a coroutine through the
 * runtime, the update is carried out on the host thread, and the fake records the outcome in a
 * mutex-guarded set that the test thread compares. The host lives for the whole suite, while the
 * recorder and runtime are new for each test. A shortcut manager must be created on the host
 * thread before an update can succeed, and is dropped there before the runtime shuts down.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/native_host.h"
#include "platform/sockets/control_directory.h"
#include "runtime/runtime.h"
#include "service/service_context.h"
#include "service/status_icon.h"
#include "support/temp_dir.h"

namespace vurn::service {
namespace {

using domain::model::ShortcutSettings;

// What the hotkey manager was asked, shared with the host thread.
struct Grabs {
  std::mutex lock;
  // Ids registered and not yet unregistered; being a set, it says nothing of how often an id was
  // registered.
  std::set<std::uint32_t> active;
  // Counts registrations and unregistrations alike, so a change that was applied and undone still
  // shows here when `active` looks untouched.
  int calls = 0;
  // Returns a copy taken under the lock, so a test can compare it while the host thread goes on
  // changing the original.
  std::set<std::uint32_t> snapshot() {
    std::lock_guard held(lock);
    return active;
  }
};

class FakeManager final : public platform::HotkeyManager {
 public:
  // Shares the recorder instead of owning it, so the record outlives the manager when that is
  // dropped.
  explicit FakeManager(std::shared_ptr<Grabs> grabs) : grabs_(std::move(grabs)) {}
  Result<void> register_hotkey(const platform::Hotkey& hotkey) override {
    std::lock_guard held(grabs_->lock);
    ++grabs_->calls;
    grabs_->active.insert(hotkey.id);
    return {};
  }
  Result<void> unregister_hotkey(const platform::Hotkey& hotkey) override {
    std::lock_guard held(grabs_->lock);
    ++grabs_->calls;
    grabs_->active.erase(hotkey.id);
    return {};
  }

 private:
  std::shared_ptr<Grabs> grabs_;
};

// Derives the expected ids through the same validation that an update uses, so the tests hold no
// fixed ids. The settings must be valid, since the result is unwrapped without a check.
std::set<std::uint32_t> ids_of(const ShortcutSettings& settings) {
  std::set<std::uint32_t> ids;
  // Kept in a local because a range-for directly over the unwrapped temporary could iterate over a
  // destroyed object.
  const auto bindings = app::shortcuts::validate_shortcuts(settings).value();
  for (const auto& binding : bindings) ids.insert(binding.hotkey.id);
  return ids;
}

// The process's native host on a thread of its own, for the whole suite.
class NativeShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The host reads this process's identity from its own control directory,
    // which must not depend on what another test left in a shared place.
    if (const char* before = std::getenv("XDG_RUNTIME_DIR")) runtime_dir_before_ = before;
    runtime_dir_ = std::make_unique<testing::TempDir>();
    ::setenv("XDG_RUNTIME_DIR", runtime_dir_->path().c_str(), 1);
    // On failure no thread is started and `host_ready_` stays false: SetUp then fails every test,
    // and both teardowns cope with the missing host.
    if (!platform::prepare_control_directory()) return;
    std::promise<bool> started;
    // Start and message loop run on the same thread. The promise is fulfilled between them,
    // because the loop does not return until the host ends.
    host_ = std::thread([&started] {
      const bool ok = static_cast<bool>(platform::NativeHost::start([] {}));
      started.set_value(ok);
      if (ok) (void)platform::NativeHost::run_message_loop();
    });
    // Blocks until the host has started or refused to, which also keeps the captured local promise
    // alive while the thread still needs it.
    host_ready_ = started.get_future().get();
  }
  static void TearDownTestSuite() {
    (void)platform::NativeHost::stop();
    // The join comes before the environment is restored, so the host thread is gone by the time
    // the variable changes. It is skipped when no thread was ever started.
    if (host_.joinable()) host_.join();
    if (runtime_dir_before_) {
      ::setenv("XDG_RUNTIME_DIR", runtime_dir_before_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    // Removed last, once neither the host thread nor the environment refers to it.
    runtime_dir_.reset();
  }

  // Runs `work` on the host thread and waits for it.
  template <class F>
  static void on_host(F work) {
    // Shared between the closure and the waiter, so the promise lives until both are done with it,
    // whichever finishes first.
    auto done = std::make_shared<std::promise<void>>();
    // Must be called from a thread other than the host's: there the closure would wait in the
    // queue behind its own caller. A refused dispatch returns here without waiting. An ASSERT
    // inside `work` leaves just `work`, so the promise is still fulfilled.
    ASSERT_TRUE(platform::NativeHost::dispatch([work = std::move(work), done]() mutable {
      work();
      done->set_value();
    }));
    done->get_future().wait();
  }

  // Builds a context whose factory yields the fake manager, with both event sinks ignored.
  // Contexts made within one test record into the same `grabs_`.
  std::shared_ptr<ServiceContext> context(bool shell_enabled) {
    domain::installation::LaunchSpec launch{"/data", "/resources", "/bin/vurn-service", std::nullopt, false};
    auto made = std::make_shared<ServiceContext>(std::make_shared<control::EventBus>(128), launch, shell_enabled,
                                                 std::make_shared<StopSignal>());
    // Captures a copy of the shared pointer, not the fixture, so the factory stays valid
    // independently of the test object.
    made->hotkey_factory = [grabs = grabs_](platform::HotkeyEventSink, platform::HotkeyAvailabilitySink)
        -> Result<std::unique_ptr<platform::HotkeyManager>> {
      return std::make_unique<FakeManager>(grabs);
    };
    return made;
  }

  // Runs the coroutine to its end from the calling thread and folds the outcome into one string,
  // so success and a particular error are compared alike.
  std::string text(boost::asio::awaitable<Result<void>> operation) {
    auto outcome = runtime_->block_on(std::move(operation));
    return outcome ? std::string("ok") : outcome.error().message();
  }

  void SetUp() override {
    ASSERT_TRUE(host_ready_);
    auto started = runtime::Runtime::start(2);
    ASSERT_TRUE(started);
    runtime_ = std::move(*started);
  }
  void TearDown() override {
    // Teardown also runs after a failed SetUp, when there may be no host to dispatch to or no
    // runtime to shut down.
    if (!host_ready_ || !runtime_) return;
    // The manager belongs to the host thread and outlasts a context, so it is dropped there;
    // otherwise the next test would start with this test's manager and recorder.
    on_host([] { app::shortcuts::drop_shortcut_manager(); });
    runtime_->shutdown(std::chrono::seconds(5));
  }

  // Empty when the variable was unset, which lets teardown unset it again instead of leaving an
  // empty value.
  static inline std::optional<std::string> runtime_dir_before_;
  static inline std::unique_ptr<testing::TempDir> runtime_dir_;
  static inline std::thread host_;
  static inline bool host_ready_ = false;
  std::shared_ptr<Grabs> grabs_ = std::make_shared<Grabs>();
  std::unique_ptr<runtime::Runtime> runtime_;
};

TEST_F(NativeShellTest, UpdatesReachTheHostThread) {
  auto shell = context(true);
  // With no manager created yet, even valid settings are refused, and the error reaches the caller
  // as text.
  EXPECT_EQ(text(shell->update_shortcuts(ShortcutSettings::defaults())), "Native shortcut manager is not ready");
  on_host([&] {
    ASSERT_TRUE(app::shortcuts::create_shortcut_manager(shell->hotkey_factory, nullptr));
  });
  // Creating the manager is not enough to be ready; the flag turns true with the first update that
  // succeeds.
  EXPECT_FALSE(shell->shortcuts_ready.load());
  EXPECT_EQ(text(shell->update_shortcuts(ShortcutSettings::defaults())), "ok");
  EXPECT_TRUE(shell->shortcuts_ready.load());
  EXPECT_EQ(grabs_->snapshot(), ids_of(ShortcutSettings::defaults()));

  struct Case {
    const char* name;
    const char* toggle_mute;
    const char* replay_last;
    std::string answer;
  };
  // In the first and third rows the replay key is valid, so the refusal comes from the mute key.
  // In the second, both keys are valid alone and clash with each other.
  const Case refused[] = {
      {"shift only", "Shift+M", "Control+Alt+Shift+Left", "A global shortcut requires Control, Command or Alt"},
      {"duplicate", "Control+Alt+Shift+M", "Control+Alt+Shift+M", "Global shortcuts must be distinct"},
      {"invalid", "Control+Alt+Nope", "Control+Alt+Shift+Left", "Invalid global shortcut"},
  };
  for (const Case& c : refused) {
    ShortcutSettings settings = ShortcutSettings::defaults();
    settings.toggle_mute = c.toggle_mute;
    settings.replay_last = c.replay_last;
    EXPECT_EQ(text(shell->update_shortcuts(settings)), c.answer) << c.name;
  }
  // None of the three refusals touched the registered set: the defaults applied before the loop
  // are still in place.
  EXPECT_EQ(grabs_->snapshot(), ids_of(ShortcutSettings::defaults()));

  ShortcutSettings off = ShortcutSettings::defaults();
  // Disabling is a successful update that releases the registered keys, not a refusal.
  off.enabled = false;
  EXPECT_EQ(text(shell->update_shortcuts(off)), "ok");
  EXPECT_TRUE(grabs_->snapshot().empty());

  // Uses the same recorder, but the shell is switched off, so the update is refused even though
  // the manager from above still exists.
  auto disabled = context(false);
  EXPECT_EQ(text(disabled->update_shortcuts(ShortcutSettings::defaults())),
            "Native desktop controls are disabled for this fixture");
}

TEST_F(NativeShellTest, OnTheHostThreadTheUpdateIsDirect) {
  auto shell = context(true);
  std::string answer;
  on_host([&] {
    ASSERT_TRUE(app::shortcuts::create_shortcut_manager(shell->hotkey_factory, nullptr));
    // A dispatch from here would queue behind this closure and time out.
    boost::asio::io_context io;
    // Runs the coroutine on an io_context local to the host thread, so no other thread is needed
    // to finish it.
    boost::asio::co_spawn(io, shell->update_shortcuts(ShortcutSettings::defaults()),
                          [&](std::exception_ptr, Result<void> outcome) {
                            answer = outcome ? "ok" : outcome.error().message();
                          });
    // Returns when the coroutine and its completion handler have run, so `answer` is set before
    // the closure ends and the captured locals go out of scope.
    io.run();
    EXPECT_EQ(grabs_->snapshot(), ids_of(ShortcutSettings::defaults()));
  });
  EXPECT_EQ(answer, "ok");
  EXPECT_TRUE(shell->shortcuts_ready.load());
}

TEST_F(NativeShellTest, ABusyHostThreadTimesOutAndTheOldBindingsComeBack) {
  auto shell = context(true);
  on_host([&] {
    ASSERT_TRUE(app::shortcuts::create_shortcut_manager(shell->hotkey_factory, nullptr));
    // Applied directly on the host thread, which gives the later timeout a set of old bindings to
    // return to.
    ASSERT_TRUE(app::shortcuts::apply_shortcuts(*app::shortcuts::validate_shortcuts(ShortcutSettings::defaults())));
  });
  const auto old_ids = ids_of(ShortcutSettings::defaults());
  ShortcutSettings next = ShortcutSettings::defaults();
  next.toggle_mute = "Control+Alt+F10";

  // The host is held until the update has given up on it.
  EXPECT_EQ(shell->shortcut_wait, std::chrono::seconds(3));
  // Shortened after the default of three seconds has been checked, so the timeout is reached
  // quickly.
  shell->shortcut_wait = std::chrono::milliseconds(100);
  std::promise<void> release;
  // Sharing the future makes the closure copyable. The host thread now sits in this wait, so an
  // update dispatched to it stays queued.
  ASSERT_TRUE(platform::NativeHost::dispatch([held = release.get_future().share()] { held.wait(); }));
  EXPECT_EQ(text(shell->update_shortcuts(next)), "Native shortcut update timed out; previous bindings retained");
  // Must follow the update's answer: released earlier, the host could carry out the update in time
  // and there would be no timeout.
  release.set_value();
  EXPECT_FALSE(shell->shortcuts_ready.load());
  // Once the host is free, the late update is applied and undone again.
  std::set<std::uint32_t> after;
  // Dispatched after the late update, so the snapshot shows the state that update left behind.
  on_host([&] { after = grabs_->snapshot(); });
  EXPECT_EQ(after, old_ids);
  // Equal sets alone would also fit an update that never ran. The call count rules that out, since
  // applying and undoing it adds registrations and unregistrations to those of the first apply.
  EXPECT_GE(grabs_->calls, 5 + 4);
}

TEST(StatusLineTest, Table) {
  struct Case {
    const char* name;
    TrayFacts facts;
    std::string zh;
    std::string en;
    std::uint64_t review;
  };
  // Starts from default facts and applies one change, so a row names just what differs from an
  // idle, unmuted state with nothing waiting.
  auto facts = [](auto change) {
    TrayFacts f;
    change(f);
    return f;
  };
  // The rows fix the precedence: temporary mute beats mute, mute beats a hold, a hold hides the
  // pending count, and pause beats speaking. The hold's own reason appears in Chinese, while
  // English has a fixed text. Items to review count only when the history is unlocked: `review =
  // 2` gives 2 unlocked and 0 locked.
  const Case cases[] = {
      {"ready", facts([](TrayFacts&) {}), "状态：在场", "Ready", 0},
      {"ready with items", facts([](TrayFacts& f) { f.pending = 3; }), "状态：在场 · 3 条待播", "Ready · 3 pending", 0},
      {"held", facts([](TrayFacts& f) { f.held = "安静时段"; f.pending = 2; }), "状态：安静时段", "Holding speech", 0},
      {"temporarily muted first", facts([](TrayFacts& f) { f.temporarily_muted = f.muted = true; f.idle = false; }),
       "状态：临时静音中", "Temporarily muted", 0},
      {"muted", facts([](TrayFacts& f) { f.muted = true; f.held = "x"; }), "状态：已静音", "Muted", 0},
      {"paused while idle", facts([](TrayFacts& f) { f.paused = true; }), "状态：已暂停", "Paused", 0},
      {"paused item", facts([](TrayFacts& f) { f.paused = true; f.idle = false; }), "状态：已暂停", "Paused", 0},
      {"speaking", facts([](TrayFacts& f) { f.idle = false; f.pending = 3; }), "状态：播报中", "Speaking", 0},
      {"review shown", facts([](TrayFacts& f) { f.review = 2; f.history_unlocked = true; }),
       "状态：在场 · 2 条待确认", "Ready · 2 to review", 2},
      {"review hidden while locked", facts([](TrayFacts& f) { f.review = 2; }), "状态：在场", "Ready", 0},
      {"no review", facts([](TrayFacts& f) { f.history_unlocked = true; f.idle = false; }), "状态：播报中",
       "Speaking", 0},
  };
  for (const Case& c : cases) {
    for (const char* language : {"zh", "en", "EN", ""}) {
      TrayFacts f = c.facts;
      f.language = language;
      auto [line, review] = tray_status_line(f);
      // Just the exact "en" selects English; "EN" and an empty language fall back to Chinese.
      EXPECT_EQ(line, std::string_view(language) == "en" ? c.en : c.zh) << c.name << " / " << language;
      EXPECT_EQ(review, c.review) << c.name;
    }
  }
}

// Pause and skip act on the player's item, on a caption shown and on a
// caption that the pause holds: each makes the update active, and the menu's
// skip follows.
TEST(TrayUpdateTest, AnItemSpokenShownOrHeldPausedIsActive) {
  struct Case {
    const char* name;
    std::function<void(app::core::DeliveryState&)> change;
    bool active;
    bool paused;
  };
  // Paused and active are independent: a pause with no item is paused but not active, and a held
  // caption is both.
  const Case cases[] = {
      {"nothing", [](app::core::DeliveryState&) {}, false, false},
      {"paused with nothing", [](app::core::DeliveryState& d) { d.paused = true; }, false, true},
      {"speaking",
       [](app::core::DeliveryState& d) {
         d.player.job_id = "spoken";
         d.player.status = "playing";
       },
       true, false},
      {"speech paused",
       [](app::core::DeliveryState& d) {
         d.player.job_id = "spoken";
         d.player.status = "paused";
         d.paused = true;
       },
       true, true},
      {"caption shown", [](app::core::DeliveryState& d) { d.caption_job = "shown"; }, true, false},
      {"caption paused",
       [](app::core::DeliveryState& d) {
         d.paused_job = "shown";
         d.paused = true;
       },
       true, true},
  };
  const domain::model::Settings settings;
  for (const Case& c : cases) {
    app::core::DeliveryState d;
    c.change(d);
    const platform::TrayStatus update = tray_update(settings, d, 1, 0, 1'800'000'000'000, std::chrono::steady_clock::now());
    EXPECT_EQ(update.active, c.active) << c.name;
    EXPECT_EQ(update.paused, c.paused) << c.name;
    auto menu = platform::build_tray_menu(update, false);
    ASSERT_TRUE(menu) << c.name;
    for (const platform::TrayMenuItem& item : *menu) {
      if (item.id == "skip") {
        EXPECT_EQ(item.enabled, c.active) << c.name;
      } else if (item.id == "pause") {
        // Pause stays enabled while paused with nothing to act on, so the pause can be lifted;
        // skip is disabled in that same row.
        EXPECT_EQ(item.enabled, c.active || c.paused) << c.name;
      }
    }
  }
}

TEST(TrayRefreshTest, AnUpdateGoesWhenItDiffersAndAgainAfterFiveSecondsOnlyIfTheIconWasNotUp) {
  using namespace std::chrono_literals;
  // A fixed point in time, so the result does not depend on when the test runs.
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  const platform::TrayStatus ready{"zh", "状态：在场", 0, 0, false, false, false};
  platform::TrayStatus one_pending = ready;
  one_pending.pending = 1;
  for (const bool icon_up : {false, true}) {
    // Records what was last sent, the time from which it may be sent again, and whether the icon
    // was up then.
    const TrayShown shown{ready, t0 + kTrayRecountAtMost, icon_up};
    EXPECT_FALSE(shown.due(ready, t0 + 1s)) << icon_up;
    // A differing status is due at once, well before the deadline and whether or not the icon was
    // up.
    EXPECT_TRUE(shown.due(one_pending, t0 + 1s)) << icon_up;
    // An icon that was up showed the update; one that was not gets it again.
    EXPECT_EQ(shown.due(ready, t0 + kTrayRecountAtMost), !icon_up);
  }
}

}  // namespace
}  // namespace vurn::service
