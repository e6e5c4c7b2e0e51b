/*
 * Exercises the key/value rows of the meta table and the operations built on them: plain values,
 * settings, the sample job marker, SMS positions with their counts, the pending backlog and the
 * abandoning of control operations. The fixture creates the tables and hands work to the database
 * through db_->call, while run gives back its result. Tests mostly change state through the
 * operation under test and then look at the rows with meta_row, which reads the table itself, so a
 * value kept in meta can be told from one kept in the configuration files. Those files are either
 * a fake passed to the operation bodies or a real ConfigStore attached to a copied handle.
 */
#include "storage/stores/meta/values.h"

#include "support/db_tables_fixture.h"
#include "support/service_db_fixture.h"
#include "domain/json/record.h"
#include "domain/model/job.h"
#include "domain/model/sms_counts.h"
#include "platform/ui_language.h"
#include "storage/config/config_store.h"
#include "storage/database/database.h"
#include "storage/stores/meta/config_store_meta.h"
#include "storage/stores/operations/abandon.h"
#include "storage/stores/meta/service_markers.h"
#include "storage/sqlite/engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vurn::storage::db {
namespace {

namespace json = domain::json;
using domain::model::Settings;

// The configuration files as the meta operations see them.
class FakeMetaConfig : public MetaConfig {
 public:
  // With security_exists cleared this is an error, not an empty optional, so "no configuration"
  // and "no password set" stay two different answers.
  Result<std::optional<std::string>> history_password_hash() override {
    if (!security_exists) return fail("历史保护配置缺失");
    return hash;
  }
  Result<void> set_history_protection(std::string_view value) override {
    if (!security_exists) return fail("历史保护配置缺失");
    hash = std::string(value);
    return {};
  }
  // Plain defaults, whatever the test has stored; the test that needs settings from the files uses
  // a real ConfigStore instead.
  Result<Settings> settings() override { return Settings(); }

  // Clearing this makes both hash operations fail and leaves hash as it was.
  bool security_exists = true;
  std::optional<std::string> hash;
};

class MetaValuesTest : public db_fixture::ServiceDbTest {
 protected:
  void SetUp() override {
    ServiceDbTest::SetUp();
    ASSERT_TRUE(run(db_->call([](sqlite::Connection& c) { return c.execute_batch(db_fixture::kTestTables); })));
  }

  // The closure owns the SQL text, so the caller's string need not live until the batch runs.
  Result<void> exec(std::string sql) {
    auto body = [sql = std::move(sql)](sqlite::Connection& c) { return c.execute_batch(sql); };
    return run(db_->call(std::move(body)));
  }
  // Goes past any configuration files and shows what the table holds. A missing row gives nullopt;
  // a failed read does too, but also records a test failure.
  std::optional<std::string> meta_row(std::string key) {
    auto body = [key = std::move(key)](sqlite::Connection& c) { return read_meta(c, key); };
    auto value = run(db_->call(std::move(body)));
    EXPECT_TRUE(value.has_value());
    return value ? *value : std::nullopt;
  }
  // The meta operations, or their bodies with the configuration files given.
  Result<std::optional<std::string>> get(std::string key, std::shared_ptr<MetaConfig> files = nullptr) {
    if (!files) return run(meta_value(*db_, std::move(key)));
    // The closure shares ownership of files, so the raw pointer handed to the body stays valid for
    // as long as the closure exists.
    auto body = [files, key = std::move(key)](sqlite::Connection& c) { return meta_value_body(c, files.get(), key); };
    return run(db_->call(std::move(body)));
  }
  Result<void> set(std::string key, std::string value, std::shared_ptr<MetaConfig> files = nullptr) {
    if (!files) return run(set_meta_value(*db_, std::move(key), std::move(value)));
    auto body = [files, key = std::move(key), value = std::move(value)](sqlite::Connection& c) {
      return set_meta_value_body(c, files.get(), key, value);
    };
    return run(db_->call(std::move(body)));
  }
  void add_job(const std::string& id, const std::string& status) {
    domain::model::Job job;
    job.id = id;
    job.source_id = "local-ui";
    job.status = status;
    // The id and status go both into the columns and into the JSON, so the two agree whichever of
    // them an operation reads.
    auto body = [id, status, data = json::to_text(job)](sqlite::Connection& c) -> Result<void> {
      auto done = c.execute("INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES(?1,'local-ui',?2,0,0,?3)", id, status, data);
      // Only the error is passed on; what a successful insert returns is dropped to fit
      // Result<void>.
      if (!done) return std::unexpected(done.error());
      return {};
    };
    ASSERT_TRUE(run(db_->call(std::move(body))));
  }
};

TEST_F(MetaValuesTest, ValuesRoundTripAndAMissingKeyIsNothing) {
  EXPECT_EQ(db_fixture::got(get("morning_briefing_day")), std::optional<std::string>());
  ASSERT_TRUE(set("morning_briefing_day", "2026-12-21"));
  // A second write to the same key has to overwrite: the read below gives the 22nd, not the 21st
  // or a duplicate key error.
  ASSERT_TRUE(set("morning_briefing_day", "2026-12-22"));
  EXPECT_EQ(db_fixture::got(get("morning_briefing_day")), std::optional<std::string>("2026-12-22"));
}

TEST_F(MetaValuesTest, HistoryHashGoesToTheFilesOnlyForTheExactKeyUnderFileConfiguration) {
  // The table and the files start with different hashes, so each answer below shows which of the
  // two places gave it.
  ASSERT_TRUE(exec("INSERT INTO meta VALUES('history_password_hash','from-meta')"));
  auto files = std::make_shared<FakeMetaConfig>();
  files->hash = "from-security-json";

  EXPECT_EQ(db_fixture::got(get("history_password_hash", files)), std::optional<std::string>("from-security-json"));
  EXPECT_EQ(db_fixture::got(get("history_password_hash")), std::optional<std::string>("from-meta"));
  ASSERT_TRUE(set("history_password_hash", "new-hash", files));
  EXPECT_EQ(files->hash, "new-hash");
  // The write through the files must not reach the table, or a stale copy of the hash would change
  // with it.
  EXPECT_EQ(meta_row("history_password_hash"), "from-meta");

  // Other spellings are plain meta keys in either mode.
  for (std::string key : {"History_password_hash", "history_password_hash ", "history_password_hash2"}) {
    ASSERT_TRUE(set(key, "meta:" + key, files)) << key;
    EXPECT_EQ(db_fixture::got(get(key, files)), std::optional<std::string>("meta:" + key)) << key;
  }
  // The three writes above differ from the key by a capital, a trailing space and a suffix; none
  // of them may touch the hash in the files.
  EXPECT_EQ(files->hash, "new-hash");

  // From here on the files fail while meta still holds a usable row, so an operation that quietly
  // fell back to the table would be caught.
  files->security_exists = false;
  auto missing = get("history_password_hash", files);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "历史保护配置缺失");
  EXPECT_FALSE(set("history_password_hash", "x", files));
  EXPECT_EQ(meta_row("history_password_hash"), "from-meta");  // never a fallback
}

TEST_F(MetaValuesTest, AHandleCarryingTheConfigurationStoreUsesTheFilesWithoutBeingTold) {
  EXPECT_EQ(config_store_meta_of(*db_), nullptr);
  ASSERT_TRUE(exec("INSERT INTO meta VALUES('history_password_hash','stale-in-meta')"));
  // Meta says "女士" and the files say "同学", so the salutation alone tells where settings were
  // loaded from.
  Settings in_meta;
  in_meta.salutation = "女士";
  ASSERT_TRUE(set("settings", json::to_text(in_meta)));
  // Declared before the store and the handle that uses it, so the directory is destroyed after
  // both.
  vurn::testing::TempDir config_dir;
  StoredConfiguration stored;
  stored.settings.salutation = "同学";
  stored.history_password_hash = "h1";
  auto store = ConfigStore::load(config_dir.path().string(), std::move(stored), nullptr);
  ASSERT_TRUE(store) << store.error().message();
  // The store is attached to a copy. *db_ goes on without one, and the last checks of the test
  // compare the two handles over the same stored rows.
  Database db = *db_;
  db.set_config_store(*store);
  ASSERT_NE(config_store_meta_of(db), nullptr);

  EXPECT_EQ(db_fixture::got(run(meta_value(db, "history_password_hash"))), std::optional<std::string>("h1"));
  ASSERT_TRUE(run(set_meta_value(db, "history_password_hash", "h2")));
  EXPECT_EQ(db_fixture::got(run(meta_value(db, "history_password_hash"))), std::optional<std::string>("h2"));
  // Both the read and the write of the hash went to the store, so the row seeded at the start is
  // unchanged.
  EXPECT_EQ(meta_row("history_password_hash"), "stale-in-meta");
  auto settings = run(load_settings(db));
  ASSERT_TRUE(settings) << settings.error().message();
  EXPECT_EQ(settings->salutation, "同学");

  // The handle without the store keeps using meta.
  EXPECT_EQ(db_fixture::got(get("history_password_hash")), std::optional<std::string>("stale-in-meta"));
  EXPECT_EQ(run(load_settings(*db_))->salutation, "女士");
}

TEST_F(MetaValuesTest, SettingsComeFromMetaOrTheDefaults) {
  // A new file holds the defaults of the desktop's language; without a row
  // the defaults are read.
  auto seeded = run(load_settings(*db_));
  ASSERT_TRUE(seeded) << seeded.error().message();
  EXPECT_EQ(seeded->output_language, platform::ui_language_is_chinese() ? "zh" : "en");
  // Takes away the seeded row, to reach the case where there is nothing to read at all.
  ASSERT_TRUE(exec("DELETE FROM meta WHERE key='settings'"));
  auto defaults = run(load_settings(*db_));
  ASSERT_TRUE(defaults) << defaults.error().message();
  EXPECT_EQ(*defaults, Settings::defaults());

  Settings changed;
  changed.salutation = "女士";
  ASSERT_TRUE(set("settings", json::to_text(changed)));
  auto stored = run(load_settings(*db_));
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->salutation, "女士");

  // JSON cut off in the middle. Loading must report an error here, since giving defaults would
  // hide that settings exist and a later save could overwrite them.
  ASSERT_TRUE(set("settings", "{\"salutation\":"));
  EXPECT_FALSE(run(load_settings(*db_)));
  EXPECT_EQ(meta_row("settings"), "{\"salutation\":");  // not replaced by the defaults
}

// The marker needs an existing job, and the job's stored status decides whether sample_completed
// is written as well. An unknown id fails and leaves no marker behind; marking an unfinished job
// later replaces sample_job_id but does not clear sample_completed.
TEST_F(MetaValuesTest, SampleMarkerFollowsTheJobAsStored) {
  auto unknown = run(mark_sample_job(*db_, "nope"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "任务不存在");
  EXPECT_EQ(meta_row("sample_job_id"), std::nullopt);

  add_job("queued", "queued");
  ASSERT_TRUE(run(mark_sample_job(*db_, "queued")));
  EXPECT_EQ(meta_row("sample_job_id"), "queued");
  EXPECT_EQ(meta_row("sample_completed"), std::nullopt);

  add_job("done", "completed");
  ASSERT_TRUE(run(mark_sample_job(*db_, "done")));
  EXPECT_EQ(meta_row("sample_job_id"), "done");
  EXPECT_EQ(meta_row("sample_completed"), "true");

  ASSERT_TRUE(run(mark_sample_job(*db_, "queued")));  // a new sample keeps the completion
  EXPECT_EQ(meta_row("sample_job_id"), "queued");
  EXPECT_EQ(meta_row("sample_completed"), "true");
}

// A save carries a position and the counts found on the way to it. Counts are added only if the
// position differs from the stored one, so repeating a save cannot count the same messages twice.
TEST_F(MetaValuesTest, SmsPositionAddsCountsOnlyWhenItMoves) {
  const std::string key = "sms-watermark:local-sms";
  auto save = [&](std::string position, std::uint64_t skipped, std::uint64_t unsupported) {
    return run(save_sms_watermark(*db_, key, std::move(position), "local-sms", skipped, unsupported));
  };
  // With nothing skipped or unsupported, the position is stored but no counts row is created.
  ASSERT_TRUE(save("{\"row\":1}", 0, 0));
  EXPECT_EQ(meta_row(key), "{\"row\":1}");
  EXPECT_EQ(meta_row("sms-counts:local-sms"), std::nullopt);

  ASSERT_TRUE(save("{\"row\":2}", 3, 1));
  auto counts = json::from_text<domain::model::SmsCounts>(*meta_row("sms-counts:local-sms"));
  ASSERT_TRUE(counts);
  // Of the two numbers passed, the 3 skipped end up in the last field and the 1 unsupported in the
  // third.
  EXPECT_EQ(*counts, (domain::model::SmsCounts{0, 0, 1, 0, std::nullopt, 3}));

  ASSERT_TRUE(save("{\"row\":2}", 5, 5));  // same position: nothing added
  ASSERT_TRUE(save("{\"row\":3}", 2, 0));
  counts = json::from_text<domain::model::SmsCounts>(*meta_row("sms-counts:local-sms"));
  // Skipped is 3 + 2 = 5 and unsupported 1 + 0 = 1; the 5 and 5 sent with the unchanged position
  // are not in the sums.
  EXPECT_EQ(*counts, (domain::model::SmsCounts{0, 0, 1, 0, std::nullopt, 5}));

  // Unreadable counts fail the whole save, the position included.
  ASSERT_TRUE(exec("UPDATE meta SET value='not json' WHERE key='sms-counts:local-sms'"));
  // Position and counts are saved together or not at all: were row 4 kept here, its skipped
  // message would be missing from the counts for good.
  EXPECT_FALSE(save("{\"row\":4}", 1, 0));
  EXPECT_EQ(meta_row(key), "{\"row\":3}");
}

// The episode id is made when a backlog starts and kept while it lasts, so marking it again must
// not give it a new one.
TEST_F(MetaValuesTest, BacklogKeepsItsFirstEpisode) {
  auto mark = [](sqlite::Connection& c) { return mark_backlog_pending(c); };
  ASSERT_TRUE(run(db_->call(mark)));
  const auto episode = meta_row("backlog_episode");
  ASSERT_TRUE(episode);
  // A UUID written as text has 36 characters, and the one at index 14 is its version digit, here 4
  // for a random UUID.
  EXPECT_EQ(episode->size(), 36u);
  EXPECT_EQ((*episode)[14], '4');
  EXPECT_EQ(meta_row("backlog_pending"), "true");
  ASSERT_TRUE(run(db_->call(mark)));
  EXPECT_EQ(meta_row("backlog_episode"), episode);

  // Without both rows the next mark starts a new episode, which must get an id of its own.
  ASSERT_TRUE(exec("DELETE FROM meta WHERE key IN ('backlog_pending','backlog_episode')"));
  ASSERT_TRUE(run(db_->call(mark)));
  EXPECT_NE(meta_row("backlog_episode"), episode);
}

// Marking a backlog already pending writes nothing, so that an idle
// delivery pass makes the log flush nothing; a cleared marker is set again.
TEST_F(MetaValuesTest, BacklogMarkedAgainWhilePendingCommitsNothing) {
  // A commit hook belongs to one connection, so the test opens its own and counts just the commits
  // made through it.
  auto connection = sqlite::Connection::open(dir_.path() / "plain.sqlite");
  ASSERT_TRUE(connection) << connection.error().message();
  ASSERT_TRUE(connection->execute_batch(db_fixture::kTestTables));
  int commits = 0;
  // The comma expression counts the commit and then returns 0; any other value would make SQLite
  // turn the commit into a rollback.
  sqlite::set_commit_hook(*connection, [](void* count) { return ++*static_cast<int*>(count), 0; }, &commits);
  auto marker = [&](const char* key) { return db_fixture::got(read_meta(*connection, key)); };
  struct Step {
    const char* what;
    const char* before;  // SQL run first, or null
    bool commits;
  };
  // The steps build on each other: each one starts from the rows the previous step left, changed
  // by its own SQL if it has some.
  const std::vector<Step> steps = {
      {"unmarked", nullptr, true},
      {"already pending", nullptr, false},
      {"the marker says otherwise", "UPDATE meta SET value='false' WHERE key='backlog_pending'", true},
      {"the episode gone", "DELETE FROM meta WHERE key='backlog_episode'", true},
      {"pending again", nullptr, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.before) {
      ASSERT_TRUE(connection->execute_batch(step.before));
    }
    // Read after the step's SQL and before the mark. It is empty for the first step and after the
    // episode was deleted, where any new id will do; in the other steps, also when the marker says
    // 'false', the id must survive.
    const auto episode = marker("backlog_episode");
    // The step's own SQL commits too, so the count starts again just before the call being
    // measured.
    commits = 0;
    ASSERT_TRUE(mark_backlog_pending(*connection));
    // What matters is whether anything was committed, not how many commits it took.
    EXPECT_EQ(commits > 0, step.commits);
    EXPECT_EQ(marker("backlog_pending"), "true");
    ASSERT_TRUE(marker("backlog_episode"));
    if (episode) {
      EXPECT_EQ(marker("backlog_episode"), episode);
    }
  }
  // The hook points at commits, which is declared after the connection and so goes away first; the
  // hook is removed while both still exist.
  sqlite::set_commit_hook(*connection, nullptr, nullptr);
}

// The value is compared as exact text: another case, surrounding spaces or "1" do not count as
// pending, and neither does a missing row.
TEST_F(MetaValuesTest, BacklogIsPendingOnlyForTheTextTrue) {
  auto pending = [&] {
    auto answer = run(is_backlog_pending(*db_));
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(false);
  };
  EXPECT_FALSE(pending());
  for (const char* value : {"True", " true", "1", "true "}) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(set("backlog_pending", value));
    EXPECT_FALSE(pending());
  }
  auto mark = [](sqlite::Connection& c) { return mark_backlog_pending(c); };
  // The row still holds "true " from the loop, so marking has to replace it rather than take it
  // for already pending.
  ASSERT_TRUE(run(db_->call(mark)));
  EXPECT_TRUE(pending());
}

// Collects log lines as "target line". The sink keeps a pointer to this object, which therefore
// has to outlive every operation that may still log; the mutex allows lines to arrive from another
// thread than the one reading them.
struct LogLines {
  std::mutex mutex;
  std::vector<std::string> lines;
  OperationErrorLog sink() {
    return [this](std::string_view target, std::string_view line) {
      std::lock_guard lock(mutex);
      lines.push_back(std::string(target) + " " + std::string(line));
    };
  }
};

TEST_F(MetaValuesTest, AbandonMarksOnlyARunningOperation) {
  // One running operation and one finished, both with updated_at 1, so a row that was touched
  // shows it in its time as well as its state.
  ASSERT_TRUE(exec("INSERT INTO control_operations VALUES('run','owner','k1','m','f','running',1,1),"
                   "('done','owner','k2','m','f','succeeded',1,1)"));
  // Taken before the call, as the lower bound for the time stamped on the abandoned row.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  LogLines log;
  abandon_operation(*db_, "run", log.sink());
  abandon_operation(*db_, "done", log.sink());
  abandon_operation(*db_, "unknown", log.sink());
  // The abandon calls give no result to check, so the checkpoint is run after them before the rows
  // are read.
  ASSERT_TRUE(run(db_->replay_checkpoint()));
  auto rows = [](sqlite::Connection& c) {
    // The join puts both operations into one row: a is "run", b is "done".
    return c.query_row<std::tuple<std::string, std::int64_t, std::string, std::int64_t>>(
        "SELECT a.state,a.updated_at,b.state,b.updated_at FROM control_operations a, control_operations b "
        "WHERE a.id='run' AND b.id='done'");
  };
  auto got = run(db_->call(rows));
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<0>(*got), "outcome_unknown");
  EXPECT_GE(std::get<1>(*got), before);
  EXPECT_EQ(std::get<2>(*got), "succeeded");
  EXPECT_EQ(std::get<3>(*got), 1);

  // With the table gone the update itself fails, which must end in a log line and not in an
  // exception.
  ASSERT_TRUE(exec("DROP TABLE control_operations"));
  abandon_operation(*db_, "run", log.sink());
  ASSERT_TRUE(run(db_->replay_checkpoint()));
  std::lock_guard lock(log.mutex);
  // This is the whole log, so abandoning the finished and the unknown operation earlier wrote
  // nothing to it.
  EXPECT_EQ(log.lines, std::vector<std::string>{
                           "vurn_desktop_lib::storage::db::operations OPERATION_ABANDON_RECORD_FAILED; detail=redacted"});
}

TEST_F(MetaValuesTest, AbandonAfterTheDatabaseStoppedOnlyLogs) {
  // An exception thrown out of the closure stops the database, which leaves nobody to take further
  // work.
  ASSERT_TRUE(db_->send([](sqlite::Connection&) { throw std::runtime_error("fault"); }));
  // Shutdown takes its handle by move, so it is given a copy and *db_ can still be used for the
  // call below.
  Database copy = *db_;
  ASSERT_TRUE(run(Database::shutdown(std::move(copy))));  // the thread has ended
  LogLines log;
  abandon_operation(*db_, "run", log.sink());
  // Nothing is waited for here: with no queue to join, the line is already written when
  // abandon_operation returns.
  std::lock_guard lock(log.mutex);
  EXPECT_EQ(log.lines, std::vector<std::string>{
                           "vurn_desktop_lib::storage::db::operations OPERATION_ABANDON_QUEUE_CLOSED; detail=redacted"});
}

}  // namespace
}  // namespace vurn::storage::db
