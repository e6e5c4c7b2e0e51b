/*
 * Drives the history password actions through an action table over a running core, and checks both
 * the answers and the lock state they leave behind. A test usually installs a password hash, sends
 * calls from made-up connections and then reads the lock inside the core's delivery state. The
 * clock and the session state come from the fixture by way of HistoryWorld, so time moves only
 * when a test assigns it. Without an installed hash there is no password to ask for, so a test of
 * refusals has to install one first.
 */
#include "app/actions/history_actions.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>

#include "app/core/app_core.h"
#include "app/history/history_guard.h"
#include "app/playback/playback_fixture.h"
#include "domain/json/record.h"
#include "storage/stores/history/password_hash.h"
#include "storage/stores/meta/values.h"
#include "support/child_process.h"

namespace vurn::app::actions {
namespace {

namespace json = domain::json;
using Instant = std::chrono::steady_clock::time_point;
using namespace std::chrono_literals;

constexpr const char* kPassword = "correct horse";

// The passwords of these tests need no escaping.
std::string password_params(const std::string& password) { return R"({"password":")" + password + R"("})"; }

// The character takes three bytes in UTF-8, so han(256) is 768 bytes long. Limits tested with it
// hold only if length is counted in characters: a limit of 256 bytes would already refuse 86 of
// them.
std::string han(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "密";
  return s;
}

// One client connection: live or ended, desktop program or not.
struct Connection {
  // The context shares the `alive` flag, not its value, so a later end() is seen through a context
  // that was handed out before.
  explicit Connection(std::string id, bool gui = true) {
    context.connection_id = std::move(id);
    context.alive = alive;
    context.gui = gui;
  }
  void end() { alive->store(false); }
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  control::RequestContext context;
};

class HistoryActionsTest : public playback::testing::PlaybackTest {
 protected:
  // Password hashing is slow by design, so the suite pays for it once; value() throws if the
  // hashing fails.
  static void SetUpTestSuite() { hash_ = storage::hash_history_password(kPassword).value(); }

  // The two callbacks capture `this` and read atomics, because an action can run on a runtime
  // thread while the test thread moves the clock or locks the session.
  void SetUp() override {
    PlaybackTest::SetUp();
    now_ = std::chrono::steady_clock::now();
    HistoryWorld world;
    world.now = [this] {
      // Counting the reads lets a test see from outside that an action has begun its work.
      clock_reads_.fetch_add(1);
      return now_.load();
    };
    world.session_locked = [this] { return session_locked_.load(); };
    add_history_actions(table_, world);
  }
  void TearDown() override {
    // The core is absent if the base SetUp failed early; otherwise it has to stop before the base
    // class takes it down.
    if (core_) run(core_->begin_stop());
    PlaybackTest::TearDown();
  }

  // Folds both outcomes into one string: "ok " and the JSON of the result, or the bare error
  // message. An action that succeeds without a result thus gives "ok null". It blocks until the
  // answer is there, so the pointers in the call stay valid. Malformed params throw.
  std::string call(Connection& c, const std::string& name, const std::string& params = "{}") {
    router::ActionCall call{core_.get(), &core_->db, &c.context};
    auto answer = run(table_.dispatch(call, name, json::parse(params).value()));
    return answer ? "ok " + json::to_text(*answer) : answer.error().message();
  }
  std::string unlock(Connection& c, const std::string& password) {
    return call(c, "unlock_history", password_params(password));
  }
  std::string configure(Connection& c, const std::string& password) {
    return call(c, "configure_history_password", password_params(password));
  }

  // Runs `f` on the lock while the delivery state is held and returns its result. `f` must not
  // wait for anything that needs the same state, or both would wait forever. The callable goes in
  // as a parameter because a coroutine keeps its parameters in its own frame, but not the captures
  // of its lambda.
  template <class F>
  auto with_lock(F f) {
    auto body = [](core::AppCore& core, F f) -> boost::asio::awaitable<decltype(f(std::declval<core::HistoryLock&>()))> {
      auto state = co_await core.delivery.lock();
      if (!state) throw std::runtime_error(state.error().message());
      co_return f((*state)->history_lock);
    };
    return run(body(*core_, std::move(f)));
  }
  // Replaces the whole lock in memory; the hash is not written to the database here.
  void protect(const std::string& hash) {
    with_lock([&](core::HistoryLock& lock) {
      lock = core::HistoryLock::from_stored_hash(hash);
      return 0;
    });
  }
  // Takes the instant as an argument, so a test can look past an expiry without moving the
  // fixture's clock.
  bool locked_for(const Connection& c, Instant at) {
    return with_lock([&](core::HistoryLock& lock) { return history::is_history_locked(lock, &c.context, at); });
  }
  std::uint32_t failed_attempts() {
    return with_lock([](core::HistoryLock& lock) { return lock.failed_attempts; });
  }

  router::ActionTable table_;
  static inline std::string hash_;
  std::atomic<Instant> now_;
  std::atomic<int> clock_reads_{0};
  std::atomic<bool> session_locked_{false};
};

// The too long password is refused without being counted. After that, one attempt of 256
// characters and three short ones make four failures, and a success sets the count back to zero.
TEST_F(HistoryActionsTest, PasswordAttemptsCountAndPause) {
  protect(hash_);
  Connection gui("gui-1");
  EXPECT_EQ(unlock(gui, han(257)), kPasswordTooLongText);
  EXPECT_EQ(failed_attempts(), 0u);
  EXPECT_EQ(unlock(gui, han(256)), kWrongPasswordText);  // within the length rule: counted
  for (int i = 0; i < 3; ++i) EXPECT_EQ(unlock(gui, "wrong"), kWrongPasswordText);
  EXPECT_EQ(failed_attempts(), 4u);
  EXPECT_EQ(unlock(gui, kPassword), "ok null");
  EXPECT_EQ(failed_attempts(), 0u);
  EXPECT_FALSE(locked_for(gui, now_.load()));

  Connection other("gui-2");
  // The fifth failure still gets the plain wrong-password answer; the pause shows from the next
  // attempt on, which is refused although its password is right. The clock stands still meanwhile,
  // so 29 s later is still too early and 30 s is enough.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(unlock(other, "wrong"), kWrongPasswordText);
  EXPECT_EQ(unlock(other, kPassword), kTooManyAttemptsText);
  now_ = now_.load() + 29s;
  EXPECT_EQ(unlock(other, kPassword), kTooManyAttemptsText);
  now_ = now_.load() + 1s;
  EXPECT_EQ(unlock(other, kPassword), "ok null");
  EXPECT_FALSE(locked_for(other, now_.load()));
}

// All three refusals use the right password and leave the failure count at zero, so being refused
// for the state of the connection or session brings nobody closer to the pause.
TEST_F(HistoryActionsTest, OnlyALiveDesktopConnectionInAnOpenSessionUnlocks) {
  Connection console("console", false);
  EXPECT_EQ(unlock(console, kPassword), "ok null");  // no password: nothing to unlock
  EXPECT_TRUE(with_lock([](core::HistoryLock& lock) { return lock.unlocked.empty(); }));

  protect(hash_);
  EXPECT_EQ(unlock(console, kPassword), kStateChangedText);
  Connection gui("gui");
  session_locked_ = true;
  EXPECT_EQ(unlock(gui, kPassword), kStateChangedText);
  session_locked_ = false;
  Connection ended("ended");
  ended.end();
  EXPECT_EQ(unlock(ended, kPassword), kStateChangedText);
  EXPECT_EQ(failed_attempts(), 0u);
  EXPECT_TRUE(locked_for(gui, now_.load()));
  EXPECT_EQ(unlock(gui, kPassword), "ok null");
}

TEST_F(HistoryActionsTest, UnlocksLapseAndLocksReachOneOrAllConnections) {
  protect(hash_);
  Connection a("a"), b("b");
  ASSERT_EQ(unlock(a, kPassword), "ok null");
  ASSERT_EQ(unlock(b, kPassword), "ok null");
  // The clock has not moved since either unlock, so both share this instant. An unlock covers 899
  // s but no longer 900 s: the end is exclusive.
  const Instant granted = now_.load();
  EXPECT_FALSE(locked_for(a, granted + 899s));
  EXPECT_TRUE(locked_for(a, granted + 900s));

  EXPECT_EQ(call(a, "lock_history"), "ok null");
  EXPECT_TRUE(locked_for(a, granted));
  EXPECT_FALSE(locked_for(b, granted));

  // A live connection locked only itself above. The same call from an ended one locks everybody,
  // which shows in `b` losing its unlock.
  Connection gone("gone");
  gone.end();
  EXPECT_EQ(call(gone, "lock_history"), "ok null");
  EXPECT_TRUE(locked_for(b, granted));
}

TEST_F(HistoryActionsTest, ARevocationDuringTheCheckFailsTheAttempt) {
  // A costly digest, so that the check surely outlasts the revocation.
  std::string slow(256, '\0');
  const std::string salt = "0123456789abcdef";
  ASSERT_EQ(argon2id_hash_encoded(12, 65536, 1, kPassword, std::strlen(kPassword), salt.data(), salt.size(), 32,
                                  slow.data(), slow.size()),
            ARGON2_OK);
  // The buffer was filled with zeros and the encoder ends its text with one, so this cuts off the
  // padding that would otherwise become part of the stored hash.
  slow.resize(std::strlen(slow.c_str()));
  protect(slow);
  Connection gui("gui");
  router::ActionCall call_args{core_.get(), &core_->db, &gui.context};
  auto attempt = boost::asio::co_spawn(
      boost::asio::make_strand(core_->runtime),
      table_.dispatch(call_args, "unlock_history", json::parse(R"({"password":"correct horse"})").value()),
      boost::asio::use_future);
  // Nothing before this attempt reads the clock, so a first read means that it is under way and
  // the revocation below falls into the middle of it.
  ASSERT_TRUE(vurn::testing::eventually([&] { return clock_reads_.load() > 0; }));
  Connection gone("gone");
  gone.end();
  EXPECT_EQ(call(gone, "lock_history"), "ok null");
  auto answer = attempt.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), kStateChangedText);
}

// The accepted lengths run from 8 to 256 characters. The second change goes through because the
// first one left the setter unlocked.
TEST_F(HistoryActionsTest, SettingThePasswordKeepsOnlyTheSetterUnlocked) {
  Connection setter("setter"), other("other");
  EXPECT_EQ(configure(setter, "1234567"), kPasswordLengthText);
  EXPECT_EQ(configure(setter, han(257)), kPasswordLengthText);
  EXPECT_EQ(configure(setter, han(256)), "ok null");
  EXPECT_EQ(configure(setter, "12345678"), "ok null");
  EXPECT_FALSE(locked_for(setter, now_.load()));
  EXPECT_TRUE(locked_for(other, now_.load()));
  auto stored = run(storage::db::meta_value(core_->db, std::string(storage::db::kHistoryPasswordHashKey)));
  ASSERT_TRUE(stored && *stored);
  // A salted hash differs each time it is made, so the stored one is verified instead of compared.
  // This also shows that the second password replaced the first.
  EXPECT_TRUE(storage::verify_history_password("12345678", **stored));
  EXPECT_EQ(configure(other, ""), history::kUnlockHistoryFirstText);

  // The setter's unlock ends while the new hash is computed: nothing is stored.
  now_ = now_.load() + 901s;
  EXPECT_EQ(configure(setter, "another password"), kRelockedText);
  EXPECT_EQ(*run(storage::db::meta_value(core_->db, std::string(storage::db::kHistoryPasswordHashKey))), *stored);

  // Going back by the same 901 s puts the clock inside the setter's 900 s again.
  now_ = now_.load() - 901s;
  EXPECT_EQ(configure(setter, ""), "ok null");
  EXPECT_FALSE(locked_for(other, now_.load()));
  EXPECT_EQ(run(storage::db::meta_value(core_->db, std::string(storage::db::kHistoryPasswordHashKey))).value(),
            std::optional<std::string>(""));
}

// The two jobs are alike except for their kind and event, so the kind alone decides which one
// stays.
TEST_F(HistoryActionsTest, ClearingKeepsRemindersAndTheirEvents) {
  auto fill = [](storage::sqlite::Connection& c) {
    return c.execute_batch(
        "INSERT INTO events(id,source_id,created_at,data) VALUES('e-rem','local-ui',1,'{}'),('e-mail','local-ui',1,'{}');"
        "INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES"
        "('rem','local-ui','completed',1,1,'{\"kind\":\"reminder\",\"event_ids\":[\"e-rem\"]}'),"
        "('mail','local-ui','completed',1,1,'{\"kind\":\"speak\",\"event_ids\":[\"e-mail\"]}');");
  };
  ASSERT_TRUE(on_db(fill));
  protect(hash_);
  Connection gui("gui");
  EXPECT_EQ(call(gui, "clear_history"), history::kUnlockHistoryFirstText);
  ASSERT_EQ(unlock(gui, kPassword), "ok null");
  EXPECT_EQ(call(gui, "clear_history"), "ok null");
  auto left = on_db([](storage::sqlite::Connection& c) {
    // In SQL, group_concat over no rows is NULL and joining with NULL gives NULL, so a table
    // emptied by mistake cannot pass for the expected text.
    return c.query_row<std::string>(
        "SELECT (SELECT group_concat(id) FROM jobs)||'/'||(SELECT group_concat(id) FROM events)");
  });
  EXPECT_EQ(left.value_or("?"), "rem/e-rem");
}

}  // namespace
}  // namespace vurn::app::actions
