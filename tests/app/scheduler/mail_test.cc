/*
 * Runs the mail worker and the mail scheduler on a test core with its real database, while hooks
 * replace the network poll, the wait for new mail and the sleep. A case saves its source first,
 * then starts a worker from scripted hooks; the worker runs as a coroutine in a task registry,
 * while the test thread watches the delivery state, the database and the log until the expected
 * state shows. What the hooks record goes into vectors guarded by one mutex. A scripted run stops
 * moving because a wait or a sleep hangs for an hour, so exact comparisons hold still. The last
 * part drops the scripted poll and lets the worker talk to a Dovecot server.
 */
#include "app/scheduler/mail.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/core/core_harness.h"
#include "app/scheduler/classification.h"
#include "app/scheduler/summary.h"
#include "app/tasks/task_registry.h"
#include "domain/json/record.h"
#include "runtime/timer.h"
#include "storage/stores/sources/save_source.h"
#include "integrations/ai/summary_service.h"
#include "integrations/mail/imap_fixture.h"
#include "integrations/mail/mail_tasks.h"
#include "support/captured_log.h"
#include "support/child_process.h"

namespace vurn::app::scheduler {
namespace {

using vurn::testing::eventually;
using integrations::mail::BaselineResult;
using integrations::mail::IdleOutcome;

// The hooks capture this fixture and its core, so a worker has to be gone before either is
// destroyed; TearDown keeps that order.
class MailWorkerTest : public core::testing::CoreHarness {
 protected:
  // launch_ is read here, so a derived fixture has to fill it before it calls this.
  void SetUp() override {
    CoreHarness::SetUp();
    ASSERT_TRUE(open_with(launch_)) << "core";
  }
  // Workers end before the core stops. They usually sit in a one-hour sleep at this point, so
  // wait_idle needs abort_all before it. Both pointers may be null: registry_ when a test started
  // no worker, core_ when the core did not open.
  void TearDown() override {
    if (registry_) {
      registry_->abort_all();
      run(registry_->wait_idle());
    }
    if (core_) run(core_->begin_stop());
    CoreHarness::TearDown();
  }

  // mailbox and extra are pasted into the JSON text as they are. mailbox may name several folders,
  // as in "INBOX, Work"; extra goes in just before the closing brace and so has to begin with a
  // comma, as in ,"muted_senders":[...].
  void add_source(const std::string& id, const std::string& mailbox, const std::string& extra = "",
                  bool summary = false) {
    domain::model::Source source;
    source.id = id;
    source.name = id;
    source.kind = "mail";
    source.enabled = true;
    source.summary_enabled = summary;
    auto config = domain::json::parse(R"({"host":"imap.example.com","username":"u","mailbox":")" + mailbox +
                                      R"(","credential_mode":"reference")" + extra + "}");
    ASSERT_TRUE(config);
    source.config = *config;
    ASSERT_TRUE(run(storage::db_sources::save_source(core_->db, source))) << id;
  }

  // Hooks whose poll answers `failing` folders with an error and the others
  // with a baseline, whose waits and sleeps are recorded and return at once
  // until `limit` sleeps were recorded, and then hang.
  MailWorkerHooks hooks(std::set<std::string> failing, std::size_t limit = 100) {
    MailWorkerHooks h;
    // The failing set is copied into the hook, because the worker calls it long after hooks() has
    // returned.
    h.poll = [this, failing](domain::model::MailConfig folder,
                             std::optional<domain::model::MailCursor>,
                             std::optional<std::uint32_t>) -> boost::asio::awaitable<Result<BaselineResult>> {
      {
        std::lock_guard lock(mutex_);
        // An entry reads like "m1/INBOX": the source's id and the one folder of this poll, as the
        // worker polls the folders of a source one by one.
        polled_.push_back(folder.id + "/" + folder.mailbox);
      }
      if (failing.contains(folder.mailbox)) co_return fail("连接超时");
      BaselineResult result;
      result.uid_validity = 7;
      // Tells the worker that the folder has just got its baseline; no mail comes with it.
      result.baseline_reset = true;
      co_return result;
    };
    // This wait records nothing and hangs for an hour, so a worker whose folder answered polls it
    // once and then stays put, unless a test replaces the hook.
    h.wait = [](domain::model::MailConfig, std::uint64_t,
                std::uint64_t) -> boost::asio::awaitable<Result<IdleOutcome>> {
      co_await runtime::sleep_for(std::chrono::hours(1));
      co_return IdleOutcome::timed_out;
    };
    h.sleep = [this, limit](std::chrono::steady_clock::duration d) -> boost::asio::awaitable<void> {
      bool hang = false;
      {
        // The lock ends with this block, before the co_await. Held across the sleep, it would
        // block slept() and polled() on the test thread, and the coroutine might resume on another
        // thread.
        std::lock_guard lock(mutex_);
        slept_.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
        // The entry is counted before the comparison, so with a limit of 8 the eighth sleep is
        // itself the one that hangs, and slept() stays at exactly eight entries.
        hang = slept_.size() >= limit;
      }
      co_await runtime::sleep_for(hang ? std::chrono::steady_clock::duration(std::chrono::hours(1))
                                       : std::chrono::steady_clock::duration(std::chrono::milliseconds(1)));
    };
    return h;
  }

  // A wait that reports new mail at once the first time and then hangs.
  static MailWorkerHooks::Wait first_wait_sees_mail() {
    // The count lives behind a shared pointer: the hook outlives this function, and copies of it
    // must count together.
    auto waits = std::make_shared<std::atomic<int>>(0);
    return [waits](domain::model::MailConfig, std::uint64_t,
                   std::uint64_t) -> boost::asio::awaitable<Result<IdleOutcome>> {
      // fetch_add gives the old value: the first call gets 0 and reports at once, the second gets
      // 1 and hangs. The count covers all folders together, so this hook suits a source with a
      // single folder.
      if (waits->fetch_add(1) > 0) co_await runtime::sleep_for(std::chrono::hours(1));
      co_return IdleOutcome::mailbox_changed;
    };
  }

  // The test core's services, as the service hands them to the scheduler.
  MailWorkerServices services() {
    // Runs the real decision for new mail on the test core's settings and database, with the core
    // captured so that the call can be made at any later time.
    auto decide = [core = core_](domain::model::Source source, domain::model::MailConfig config,
                                 domain::model::MailMessage message, std::string key, live_mail::DecisionHooks hooks) {
      return live_mail::decide_new_mail(core->settings, core->db, std::move(source), std::move(config),
                                        std::move(message), std::move(key), std::move(hooks));
    };
    // Each pair names the core together with one of its members, so the worker acts on the very
    // delivery, refresh and ingest state that the tests read through core_.
    return {core_->db,
            {core_, &core_->delivery},
            {core_, &core_->refresh},
            {core_, &core_->ingest},
            core_->tasks,
            {core_, &core_->stopping},
            core_->environment(),
            std::move(decide)};
  }
  // Makes a new registry, so call it once per test. A second call would replace the registry that
  // TearDown aborts; a further worker is spawned on registry_ directly instead.
  void start_worker(const std::string& id, MailWorkerHooks h) {
    registry_ = std::make_shared<tasks::TaskRegistry>(core_->runtime);
    ASSERT_TRUE(registry_->spawn(mail_worker(services(), id, std::move(h))));
  }
  // Empty until the worker has published a status for this source, which is why tests wait for a
  // text that is not empty.
  std::string status(const std::string& id) {
    auto state = delivery();
    auto found = state.source_status.find(id);
    return found == state.source_status.end() ? std::string() : found->second;
  }
  // Returns a copy made under the lock, since the worker may append while the caller compares.
  std::vector<long> slept() {
    std::lock_guard lock(mutex_);
    return slept_;
  }
  std::vector<std::string> polled() {
    std::lock_guard lock(mutex_);
    return polled_;
  }

  platform::LaunchSnapshot launch_;  // of the core SetUp opens
  // Null until a test starts a worker or the scheduler.
  std::shared_ptr<tasks::TaskRegistry> registry_;
  // Guards slept_ and polled_, and also the local vectors that several tests let their hooks fill.
  std::mutex mutex_;
  // The seconds the worker asked for, not the time that really passed.
  std::vector<long> slept_;
  std::vector<std::string> polled_;
};

// INBOX answers and Work fails. One working folder is enough for the worker to go on to its wait,
// so the failure shows in the status alone and no back-off is asked for.
TEST_F(MailWorkerTest, OneFolderFailingIsAPartialSuccess) {
  add_source("m1", "INBOX, Work");
  start_worker("m1", hooks({"Work"}));
  EXPECT_TRUE(eventually([&] { return !status("m1").empty(); }));
  EXPECT_EQ(status("m1"), "部分文件夹检查失败（Work: 连接超时），其余文件夹正常监听");
  EXPECT_TRUE(slept().empty());
}

TEST_F(MailWorkerTest, EveryFolderFailingBacksOffUpToFiveMinutes) {
  add_source("m1", "INBOX, Work");
  start_worker("m1", hooks({"INBOX", "Work"}, 8));
  EXPECT_TRUE(eventually([&] { return slept().size() >= 8; }));
  // 5 doubles up to 160; the next doubling would be 320 and is held at 300, where it stays.
  EXPECT_EQ(slept(), (std::vector<long>{5, 10, 20, 40, 80, 160, 300, 300}));
  // Both folders are named with their reasons, and the delay is that of the sleep now hanging, so
  // the text cannot change under the comparison.
  EXPECT_EQ(status("m1"), "连接失败：INBOX: 连接超时；Work: 连接超时；300 秒后重试");
}

// Each failed wait is logged and backs off 5, 10, 20, 40 and then 60 s; a
// wait that succeeds starts the back-off again at 5. One folder waits 60 s.
TEST_F(MailWorkerTest, AFailedWaitIsLoggedAndBacksOffUpToOneMinute) {
  add_source("m1", "INBOX");
  // The folder itself answers each poll; just the wait fails. The limit of 8 freezes the worker in
  // its eighth back-off.
  MailWorkerHooks h = hooks({}, 8);
  auto waits = std::make_shared<std::vector<std::uint64_t>>();
  h.wait = [this, waits](domain::model::MailConfig, std::uint64_t seconds,
                         std::uint64_t) -> boost::asio::awaitable<Result<IdleOutcome>> {
    std::size_t n = 0;
    {
      std::lock_guard lock(mutex_);
      waits->push_back(seconds);
      n = waits->size();
    }
    // Waits 1 to 6 fail and give 5, 10, 20, 40, 60, 60. The seventh succeeds and asks for no
    // sleep, and waits 8 and 9 fail and give 5, 10.
    if (n == 7) co_return IdleOutcome::timed_out;
    co_return fail("IDLE 等待已中断");
  };
  // Takes out what was logged so far, so that the count at the end covers this worker's lines.
  test::CapturedLog::get().take();
  start_worker("m1", std::move(h));
  EXPECT_TRUE(eventually([&] { return slept().size() >= 8; }));
  EXPECT_EQ(slept(), (std::vector<long>{5, 10, 20, 40, 60, 60, 5, 10}));
  {
    std::lock_guard lock(mutex_);
    // By the eighth sleep nine waits have begun, since the successful one has no sleep of its own.
    ASSERT_GE(waits->size(), 8u);
    // The set folds equal values together, so a single element 60 means that each wait was given
    // that limit.
    EXPECT_EQ(std::set<std::uint64_t>(waits->begin(), waits->end()), std::set<std::uint64_t>{60});
  }
  std::size_t failed = 0;
  for (const std::string& line : test::CapturedLog::get().take()) {
    if (line.find("MAIL_IDLE_WAIT_FAILED source=m1 reason=IDLE 等待已中断") != std::string::npos) ++failed;
  }
  // One line per failed wait and none for the seventh. The eighth line can be counted on because a
  // failure is logged before its back-off starts.
  EXPECT_EQ(failed, 8u);
}

// The refresh wake-up is shared with other workers: their wakes leave a
// failed wait's back-off running, and only a mail refresh ends it early.
TEST_F(MailWorkerTest, OnlyAMailRefreshEndsTheBackOffOfAFailedWait) {
  add_source("m1", "INBOX");
  MailWorkerHooks h = hooks({});
  h.sleep = nullptr;  // the real back-off on the real wake-up
  auto waits = std::make_shared<std::atomic<int>>(0);
  h.wait = [waits](domain::model::MailConfig, std::uint64_t,
                   std::uint64_t) -> boost::asio::awaitable<Result<IdleOutcome>> {
    // The first wait fails at once and leads to the back-off under test. Later ones hang for an
    // hour, which keeps the number of polls from growing past two.
    if (waits->fetch_add(1) > 0) co_await runtime::sleep_for(std::chrono::hours(1));
    co_return fail("IDLE 等待已中断");
  };
  start_worker("m1", std::move(h));
  // From here the worker is in its back-off or just about to enter it.
  ASSERT_TRUE(eventually([&] { return waits->load() == 1; }));
  // The wakes are spread over about 300 ms, so that several fall into the back-off even if the
  // worker enters it late. The first back-off is 5 s, so a second poll in this time could come
  // from nothing but a wake.
  for (int i = 0; i < 6; ++i) {
    core_->refresh.wake.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(polled().size(), 1u) << "a wake of another worker ended the back-off";
  // Unlike the bare notify_all above, this marks the wake as a mail refresh, which is what the
  // back-off looks for.
  core::wake_mail_watchers(core_->refresh, core_->delivery, true);
  EXPECT_TRUE(eventually([&] { return polled().size() == 2u; })) << "a mail refresh ends the back-off";
}

TEST_F(MailWorkerTest, ANewBaselineIsShownAndAnInvalidConfigEndsTheWorker) {
  add_source("m1", "INBOX");
  start_worker("m1", hooks({}));
  EXPECT_TRUE(eventually([&] { return status("m1") == "已建立新邮件监听，历史邮件不播报"; })) << status("m1");

  // Built by hand because add_source writes a well-formed configuration.
  domain::model::Source broken;
  broken.id = "m2";
  broken.name = "m2";
  broken.kind = "mail";
  broken.enabled = true;
  // The port is a string where the configuration wants a number. The parse error's own text
  // becomes the status, unchanged.
  broken.config = *domain::json::parse(R"({"port":"993"})");
  ASSERT_TRUE(run(storage::db_sources::save_source(core_->db, broken)));
  // Spawned on the registry of the first worker, so that TearDown aborts both.
  ASSERT_TRUE(registry_->spawn(mail_worker(services(), "m2", hooks({}))));
  EXPECT_TRUE(eventually([&] { return !status("m2").empty(); }));
  EXPECT_EQ(status("m2"), "invalid type: string \"993\", expected u16");
}

// Pass 1 stores UID 1, fails on UID 2 and sleeps; that sleep removes the fault. Pass 2 is again
// asked without a cursor, gets all three mails, and leaves one row for each, UID 1 included. The
// cursor is written just once the whole batch is stored.
TEST_F(MailWorkerTest, AStoreFailureOnTheSecondMailKeepsTheCursorAndFetchesTheThreeAgain) {
  // The mails come from a muted sender: stored, then dropped before any
  // classification.
  add_source("m1", "INBOX", R"(,"muted_senders":["noise@example.com"])");
  // RAISE(ABORT) undoes the insert and makes it return an error, so to the worker this looks like
  // a failing store. It concerns UID 2 alone, so the mail before it goes through.
  auto trigger = [](storage::sqlite::Connection& c) {
    return c.execute_batch("CREATE TRIGGER fail_second BEFORE INSERT ON mail_ledger WHEN NEW.uid=2 BEGIN "
                           "SELECT RAISE(ABORT,'disk I/O error'); END;");
  };
  ASSERT_TRUE(on_db(trigger));
  // The hooks hold these locals by reference, and TearDown aborts the worker after they are gone.
  // This works because the worker ends up in the default one-hour wait, after which it calls
  // neither hook; a change that keeps it polling needs shared ownership here.
  std::vector<std::optional<domain::model::MailCursor>> cursors;
  std::vector<std::string> statuses;
  MailWorkerHooks h = hooks({});
  h.poll = [&](domain::model::MailConfig,
               std::optional<domain::model::MailCursor> cursor,
               std::optional<std::uint32_t>) -> boost::asio::awaitable<Result<BaselineResult>> {
    {
      std::lock_guard lock(mutex_);
      cursors.push_back(cursor);
    }
    BaselineResult result;
    result.uid_validity = 7;
    // The answer is the same whatever cursor comes in, so a cursor moved too early would show in
    // the recorded cursors and not in the mails.
    result.last_uid = 3;
    for (std::uint32_t uid = 1; uid <= 3; ++uid) {
      result.messages.push_back({uid, "周会", "Noise <noise@example.com>", "Sat, 26 Dec 2026 09:30:00 +0800", "x"});
    }
    co_return result;
  };
  // The first back-off records the status and then lets the second mail be stored.
  h.sleep = [&](std::chrono::steady_clock::duration d) -> boost::asio::awaitable<void> {
    // The lock on the delivery state is taken before mutex_ and given up before the database call.
    // No code here waits for the delivery state while holding mutex_, so the two cannot block each
    // other.
    auto state = co_await core_->delivery.lock();
    {
      std::lock_guard lock(mutex_);
      slept_.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
      // Read while the worker is inside its back-off, which is the one moment the failure text is
      // sure to be on show; the second pass replaces it.
      if (state) statuses.push_back((*state)->source_status["m1"]);
    }
    if (state) state->unlock();
    // IF EXISTS keeps a further sleep, should there be one, from failing on a trigger already
    // dropped.
    co_await core_->db.call(
        [](storage::sqlite::Connection& c) { return c.execute_batch("DROP TRIGGER IF EXISTS fail_second"); });
  };
  start_worker("m1", std::move(h));
  EXPECT_TRUE(eventually([&] { return status("m1") == kConnectedText; })) << status("m1");
  // A store failure asks for 10 s, where a failed folder or a failed wait begins at 5 s. One entry
  // means that the second pass went through.
  EXPECT_EQ(slept(), (std::vector<long>{10}));
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(statuses, (std::vector<std::string>{kMailStoreFailedText}));
    ASSERT_EQ(cursors.size(), 2u);
    EXPECT_FALSE(cursors[0] || cursors[1]);  // the cursor did not move after the failure
  }
  auto rows = [](storage::sqlite::Connection& c) -> Result<std::string> {
    // The inner query sorts, so that the joined list has a fixed order to compare with.
    auto uids = c.query_row<std::string>("SELECT group_concat(uid) FROM (SELECT uid FROM mail_ledger ORDER BY uid)");
    // The part of the key after the source's id is left open; the source has one folder, so one
    // row matches.
    auto cursor = c.query_row<std::string>("SELECT value FROM meta WHERE key LIKE 'mail_cursor:m1:%'");
    if (!uids || !cursor) return fail("missing");
    return *uids + " " + *cursor;
  };
  auto stored = on_db(rows);
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(*stored, R"(1,2,3 {"uid_validity":7,"last_uid":3})");
}

// UID 2 cannot be fetched (its answer cannot be read); UID 3 can. The first
// two passes stop at 2 and fail the folder; the third passes over it, logs
// that, and collects 3.
TEST_F(MailWorkerTest, AMailThatStopsThreePassesInARowIsPassedOver) {
  add_source("m1", "INBOX", R"(,"muted_senders":["noise@example.com"])");
  // Holds the pass_over argument of each poll made with a cursor; the baseline poll is left out.
  std::vector<std::optional<std::uint32_t>> passed;
  MailWorkerHooks h = hooks({});
  h.poll = [&](domain::model::MailConfig, std::optional<domain::model::MailCursor> cursor,
               std::optional<std::uint32_t> pass_over) -> boost::asio::awaitable<Result<BaselineResult>> {
    BaselineResult result;
    result.uid_validity = 7;
    // The baseline lies at UID 1, so UID 2 is the first mail to collect. An unreadable UID 2 also
    // keeps this value at 1, which is how the pass stops in front of it.
    result.last_uid = 1;
    if (!cursor) {
      result.baseline_reset = true;
      co_return result;
    }
    {
      std::lock_guard lock(mutex_);
      passed.push_back(pass_over);
    }
    // Nothing is left to report once UID 3 has been collected.
    if (cursor->last_uid >= 3) co_return result;
    // The last field says whether the mail was passed over in this pass. An empty pass_over never
    // equals 2, so it is false until the worker names that UID.
    result.unreadable = integrations::mail::UnreadableMail{2, "Could not fetch IMAP message metadata", pass_over == 2u};
    if (pass_over == 2u) {
      result.last_uid = 3;
      result.messages.push_back({3, "周会", "Noise <noise@example.com>", "Sat, 26 Dec 2026 09:30:00 +0800", "x"});
    }
    co_return result;
  };
  // The one wait that reports mail follows the baseline. The next three passes are driven by the
  // worker's own back-off, and the wait after the third hangs.
  h.wait = first_wait_sees_mail();
  test::CapturedLog::get().take();
  start_worker("m1", std::move(h));
  auto cursor = [](storage::sqlite::Connection& c) {
    return c.query_optional<std::string>("SELECT value FROM meta WHERE key LIKE 'mail_cursor:m1:%'");
  };
  // A failed read counts as not there yet and is tried again.
  EXPECT_TRUE(eventually([&] {
    auto read = on_db(cursor);
    return read && *read == std::optional<std::string>(R"({"uid_validity":7,"last_uid":3})");
  }));
  EXPECT_TRUE(eventually([&] { return status("m1") == kConnectedText; })) << status("m1");
  {
    std::lock_guard lock(mutex_);
    // The worker counts the passes that stopped at the same UID: two run plain, and the third is
    // told to pass over 2.
    EXPECT_EQ(passed, (std::vector<std::optional<std::uint32_t>>{std::nullopt, std::nullopt, 2u}));
  }
  // Two failed passes, two back-offs; the third pass counts as a success and asks for none.
  EXPECT_EQ(slept(), (std::vector<long>{5, 10}));
  auto stored = [](storage::sqlite::Connection& c) { return c.query_row<std::string>("SELECT group_concat(uid) FROM mail_ledger"); };
  // UID 2 leaves no row in the ledger, although the cursor has moved beyond it.
  EXPECT_EQ(on_db(stored).value_or(""), "3");
  std::vector<std::string> mail_lines;
  for (const std::string& line : test::CapturedLog::get().take()) {
    // Cuts off whatever stands in front of the event name. The space in the search makes sure that
    // MAIL_ begins a word, and the 1 skips that space.
    if (line.find(" MAIL_") != std::string::npos) mail_lines.push_back(line.substr(line.find(" MAIL_") + 1));
  }
  const std::string failed = "MAIL_FOLDER_POLL_FAILED source=m1 folder=INBOX reason=Could not fetch IMAP message metadata";
  // The whole list is compared, so a further MAIL_ line, such as a third failure, would show as
  // well.
  EXPECT_EQ(mail_lines, (std::vector<std::string>{failed, failed,
                                                   "MAIL_UNREADABLE_PASSED_OVER source=m1 folder=INBOX uid=2 "
                                                   "category=message_metadata"}));
}

// A pass that finds nothing new leaves the stored cursor as it is, with no
// write at all; a pass that moves it stores it.
TEST_F(MailWorkerTest, AQuietPassLeavesTheStoredCursorUnwritten) {
  add_source("m1", "INBOX");
  // Temporary triggers note each write of a cursor key. Both insert and update are watched, as
  // storing a value may do either, and an update to the same value is noted too. TEMP objects
  // belong to the connection that made them, so this relies on the worker's writes going through
  // that same connection.
  ASSERT_TRUE(on_db([](storage::sqlite::Connection& c) {
    return c.execute_batch(
        "CREATE TEMP TABLE cursor_writes(value TEXT);"
        "CREATE TEMP TRIGGER cursor_added AFTER INSERT ON main.meta WHEN NEW.key LIKE 'mail_cursor:%' BEGIN "
        "INSERT INTO cursor_writes VALUES(NEW.value); END;"
        "CREATE TEMP TRIGGER cursor_updated AFTER UPDATE ON main.meta WHEN NEW.key LIKE 'mail_cursor:%' BEGIN "
        "INSERT INTO cursor_writes VALUES(NEW.value); END;");
  }));
  constexpr int kPasses = 6;  // the first, four quiet ones, one that moves the cursor
  std::atomic<int> polls{0};
  MailWorkerHooks h = hooks({});
  h.poll = [&](domain::model::MailConfig, std::optional<domain::model::MailCursor> cursor,
               std::optional<std::uint32_t>) -> boost::asio::awaitable<Result<BaselineResult>> {
    BaselineResult result;
    result.uid_validity = 7;
    // True on the first poll alone, when no cursor is stored yet.
    result.baseline_reset = !cursor;
    // Polls 1 to 5 answer 5 and the sixth answers 6, so polls 2 to 5 are the quiet ones.
    result.last_uid = ++polls < kPasses ? 5 : 6;
    co_return result;
  };
  auto waits = std::make_shared<std::atomic<int>>(0);
  h.wait = [waits](domain::model::MailConfig, std::uint64_t,
                   std::uint64_t) -> boost::asio::awaitable<Result<IdleOutcome>> {
    // Waits 1 to 5 see old counts 0 to 4 and report a change, which leads to polls 2 to 6. The
    // sixth sees 5 and hangs, so there is no seventh poll.
    if (waits->fetch_add(1) >= kPasses - 1) co_await runtime::sleep_for(std::chrono::hours(1));
    co_return IdleOutcome::mailbox_changed;
  };
  start_worker("m1", std::move(h));
  auto written = [&] {
    auto rows = on_db([](storage::sqlite::Connection& c) {
      // group_concat over an empty table is NULL; COALESCE turns that into an empty text.
      return c.query_row<std::string>("SELECT COALESCE(group_concat(value,' '),'') FROM temp.cursor_writes");
    });
    return rows.value_or("");
  };
  const std::string moved = R"({"uid_validity":7,"last_uid":6})";
  ASSERT_TRUE(eventually([&] { return written().ends_with(moved); })) << written();
  EXPECT_EQ(polls.load(), kPasses);
  // Two writes for six passes: the baseline's 5 and the final 6. A quiet pass that stored its
  // cursor again would repeat the 5.
  EXPECT_EQ(written(), R"({"uid_validity":7,"last_uid":5} )" + moved);
}

// No AI service is configured here: the live classification cannot run, and
// the mail keeps waiting for its summary with the configuration's reason
// (nothing the mail itself could mend), no try spent, until it is set.
TEST_F(MailWorkerTest, WithoutAnAiServiceAnOrdinaryMailWaitsForThatReason) {
  // Summaries are switched on for this source, so the mail becomes a job that waits for one.
  add_source("m1", "INBOX", "", true);
  MailWorkerHooks h = hooks({});
  // The first pass sets the baseline; after one wait the mail has arrived.
  h.poll = [](domain::model::MailConfig,
              std::optional<domain::model::MailCursor> cursor,
              std::optional<std::uint32_t>) -> boost::asio::awaitable<Result<BaselineResult>> {
    BaselineResult result;
    result.uid_validity = 7;
    result.baseline_reset = !cursor;
    result.last_uid = cursor ? 1 : 0;
    // The mail comes with the one pass that starts from cursor 0. That pass moves the cursor to 1,
    // so the mail is not sent twice.
    if (cursor && cursor->last_uid == 0) {
      result.messages.push_back(
          {1, "周会", "Carol <carol@example.com>", "Sat, 26 Dec 2026 09:30:00 +0800", "周会改到周四下午三点。"});
    }
    co_return result;
  };
  h.wait = first_wait_sees_mail();
  start_worker("m1", std::move(h));
  // Joins status, error and wait reason with bars. ifnull is needed because joining with NULL
  // gives NULL, which would hide the whole row.
  auto job_row = [](storage::sqlite::Connection& c) {
    return c.query_optional<std::string>(
        "SELECT json_extract(data,'$.status')||'|'||ifnull(json_extract(data,'$.error'),'')||'|'||"
        "ifnull(json_extract(data,'$.wait_reason'),'') FROM jobs WHERE json_extract(data,'$.source_id')='m1'");
  };
  std::optional<std::string> row;
  EXPECT_TRUE(eventually([&] {
    auto read = on_db(job_row);
    row = read ? *read : std::nullopt;
    return row.has_value();
  }));
  ASSERT_TRUE(row);
  // Just the status is compared here; the reason is checked after the summary step below has run.
  EXPECT_TRUE(row->starts_with("pending_summary|")) << *row;
  // ready_at is kept in a column and again inside the JSON data. Both are set to 0, so that the
  // job is due now and the two agree.
  auto due = [](storage::sqlite::Connection& c) { return c.execute_batch("UPDATE jobs SET ready_at=0,data=json_set(data,'$.ready_at',0)"); };
  ASSERT_TRUE(on_db(due));
  // No summary worker runs in this test, so a single step is run by hand.
  ASSERT_TRUE(run(summary_step(summary_services(core_))));
  EXPECT_TRUE(eventually([&] {
    auto read = on_db(job_row);
    row = read ? *read : std::nullopt;
    return row && row->ends_with(std::string("|") + vurn::integrations::kSummaryModelRequiredText);
  }));
  // Nothing stands between the two bars: waiting for the configuration is not recorded as an error
  // of the job.
  EXPECT_EQ(row, std::string("pending_summary||") + vurn::integrations::kSummaryModelRequiredText);
}

TEST_F(MailWorkerTest, TheSchedulerRunsOneWorkerPerSource) {
  add_source("m1", "INBOX");
  add_source("m2", "INBOX");
  MailWorkerHooks h = hooks({});
  // Each of the scheduler's pauses counts one turn of its loop (the workers
  // poll once and then wait, and never pause).
  auto turns = std::make_shared<std::atomic<int>>(0);
  // Replaces the recording sleep with a pause of 1 ms, so that the scheduler's loop turns quickly.
  h.sleep = [turns](std::chrono::steady_clock::duration) -> boost::asio::awaitable<void> {
    ++*turns;
    co_await runtime::sleep_for(std::chrono::milliseconds(1));
  };
  registry_ = std::make_shared<tasks::TaskRegistry>(core_->runtime);
  ASSERT_TRUE(registry_->spawn(run_mail_scheduler(services(), std::move(h))));
  EXPECT_TRUE(eventually([&] { return polled().size() >= 2; }));
  // Taken once both sources have been polled. A scheduler that started a worker anew on each look
  // would have caused a third poll within the five turns that follow.
  const int after = turns->load();
  ASSERT_TRUE(eventually([&] { return turns->load() >= after + 5; }));  // five more looks at the sources
  const auto seen = polled();
  // A multiset ignores which worker polled first but keeps repeats, so a second poll of either
  // source would fail here.
  EXPECT_EQ(std::multiset<std::string>(seen.begin(), seen.end()),
            (std::multiset<std::string>{"m1/INBOX", "m2/INBOX"}));
}

using test::ImapFixture;
constexpr const char* kWatchedFolder = "Watched";
// Far below the 60 s a single folder waits otherwise, so that two waits can run out within the
// test's 60 s deadline.
constexpr std::uint64_t kWaitSeconds = 6;

// The waits a worker began and how the ended ones ended, in order.
class Waits {
 public:
  void begun() {
    std::lock_guard lock(mutex_);
    ++begun_;
  }
  void ended(std::string outcome) {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(std::move(outcome));
  }
  // Includes the wait now running, so during a wait this is one more than the size of outcomes().
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return begun_;
  }
  std::vector<std::string> outcomes() {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }

 private:
  std::mutex mutex_;
  std::size_t begun_ = 0;
  std::vector<std::string> outcomes_;
};

// Names let outcomes and error texts stand in one list of strings, which a failed comparison
// prints readably.
std::string_view outcome_name(IdleOutcome outcome) {
  switch (outcome) {
    case IdleOutcome::timed_out: return "timed_out";
    case IdleOutcome::mailbox_changed: return "mailbox_changed";
    case IdleOutcome::idle_unsupported: return "idle_unsupported";
  }
  // Reached by a value outside the enumeration alone. With no default case, a compiler can warn
  // when a new outcome is not named above.
  return "?";
}

// The worker against the test environment's Dovecot, with a short wait
// limit: a quiet folder costs one IDLE session per wait, and a mail that
// arrives during a wait ends it and is collected.
class MailWorkerDovecotTest : public MailWorkerTest {
 public:
  // The server's part is set up once for the suite, and the folder has to exist before a worker
  // polls it.
  static void SetUpTestSuite() {
    ImapFixture::SetUpTestSuite();
    ImapFixture::create_folder("alice", kWatchedFolder);
  }
  static void TearDownTestSuite() { ImapFixture::TearDownTestSuite(); }

  // The launch settings carry the password environment and must be in place before the base SetUp
  // opens the core with them. If the port is missing, the assertion returns early and core_ stays
  // null, which TearDown allows for.
  void SetUp() override {
    ASSERT_FALSE(ImapFixture::var("IMAP_PORT").empty()) << "the imap part did not start";
    launch_ = ImapFixture::password_launch();
    MailWorkerTest::SetUp();
  }

  // Sessions in which the client sent IDLE.
  static int idle_sessions() {
    int count = 0;
    // With the error code, a log directory that does not exist yet gives an empty listing and a
    // count of 0 instead of an exception.
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator(ImapFixture::var("IMAP_RAWLOG_DIR") + "/alice", ignored)) {
      // The server keeps a file per direction for a session; the .in file holds what the client
      // sent.
      if (entry.path().extension() != ".in") continue;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        if (line.find(" IDLE") != std::string::npos) {
          ++count;
          // Counts the session and not the command, so IDLE sent twice in one session still adds
          // 1.
          break;
        }
      }
    }
    return count;
  }
  // Empty while the ledger holds no mail, since group_concat over no rows is NULL, and empty after
  // a failed read too. Callers therefore wait until it has a value.
  std::optional<std::string> ledger_uids() {
    auto body = [](storage::sqlite::Connection& c) {
      return c.query_optional<std::string>("SELECT group_concat(uid) FROM mail_ledger");
    };
    auto read = on_db(body);
    return read ? *read : std::nullopt;
  }
};

TEST_F(MailWorkerDovecotTest, AQuietFolderCostsOneIdleSessionPerWaitAndNewMailEndsTheWait) {
  domain::model::Source source;
  source.id = "watch";
  source.name = "watch";
  source.kind = "mail";
  source.enabled = true;
  // The fixture's From is a muted sender: stored without a classification.
  auto value = domain::json::parse(R"({"host":"localhost","port":)" + ImapFixture::var("IMAP_PORT") +
                                   R"(,"username":"alice","mailbox":")" + kWatchedFolder +
                                   R"(","credential_mode":"reference","secret_env":"VURN_IMAP_PASSWORD",)"
                                   R"("muted_senders":["bo@example.com"]})");
  ASSERT_TRUE(value);
  source.config = *value;
  ASSERT_TRUE(run(storage::db_sources::save_source(core_->db, source)));

  // The worker's own waits on the server, with how each ended.
  auto waits = std::make_shared<Waits>();
  // Drops the logs of earlier sessions, so that the count of IDLE sessions starts with this
  // worker.
  ImapFixture::clear_rawlog("alice");
  // Poll and sleep are left unset, so the worker uses its real ones; just the wait is wrapped, to
  // be noted down.
  MailWorkerHooks h;
  h.wait_seconds = kWaitSeconds;
  h.wait = [this, waits](domain::model::MailConfig config, std::uint64_t seconds,
                         std::uint64_t snapshot) -> boost::asio::awaitable<Result<IdleOutcome>> {
    // Noted before the connection is made, so the session log may lag behind the count of waits
    // but does not run ahead of it through this wait.
    waits->begun();
    auto waited = co_await integrations::mail::wait_for_new_mail(std::move(config), core_->environment(), seconds,
                                                                 core_->refresh.mail_connections, core_->refresh.generation,
                                                                 snapshot);
    // Noted before the worker gets the answer and acts on it. An error keeps its message, so that
    // a failed comparison tells why.
    waits->ended(waited ? std::string(outcome_name(*waited)) : "error " + waited.error().message());
    co_return waited;
  };
  start_worker(source.id, std::move(h));

  // Two quiet waits run to their limit, each in a session of its own: one
  // IDLE session per wait and none besides.
  ASSERT_TRUE(eventually([&] { return waits->outcomes().size() >= 2; }, std::chrono::seconds(60)))
      << status("watch");
  // A copy, because the worker goes on meanwhile; it may hold more than two entries.
  const std::vector<std::string> quiet = waits->outcomes();
  EXPECT_EQ(quiet, std::vector<std::string>(quiet.size(), "timed_out"));
  // Waits for the next wait to begin, so that one is running for the steps below.
  ASSERT_TRUE(eventually([&] { return waits->count() > quiet.size(); }, std::chrono::seconds(20)));
  // Equal counts show two things: polls between the waits open no IDLE session, and the wait now
  // running has reached IDLE, which the new mail needs.
  ASSERT_TRUE(eventually([&] { return idle_sessions() == static_cast<int>(waits->count()); }))
      << idle_sessions() << " IDLE sessions for " << waits->count() << " waits";

  // A mail arriving while the wait is in IDLE ends that wait before its
  // limit, and is collected.
  const std::size_t during = waits->count();
  ImapFixture::save("alice", kWatchedFolder, ImapFixture::fixture("utf8-plain.eml"));
  ASSERT_TRUE(eventually([&] { return waits->outcomes().size() >= during; }, std::chrono::seconds(60)));
  EXPECT_EQ(waits->outcomes()[during - 1], "mailbox_changed");
  EXPECT_TRUE(eventually([&] { return ledger_uids().has_value(); }, std::chrono::seconds(30)));
  // The folder was created empty for this suite, so its first mail gets UID 1.
  EXPECT_EQ(ledger_uids(), std::optional<std::string>("1"));
}

}  // namespace
}  // namespace vurn::app::scheduler
