// The stored sources and settings with the configuration files, end to end:
// a real database thread on a temporary data directory holding the real
// configuration files and protected environment document.

#include "domain/json/record.h"
#include "domain/operation/fingerprint.h"
#include "runtime/runtime_fixture.h"
#include "storage/config/config_store.h"
#include "storage/database/database.h"
#include "storage/database/job_frame.h"
#include "storage/stores/settings/revision.h"
#include "storage/stores/settings/save.h"
#include "storage/stores/sources/reads.h"
#include "storage/stores/sources/reconcile.h"
#include "storage/stores/sources/save_source.h"
#include "support/configured_db_fixture.h"
#include "support/env_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vurn::storage::db_sources {
namespace {

namespace json = domain::json;
using domain::model::Source;

// The value is both written to the environment document and passed to the save, so the referenced
// variable and the given token agree.
constexpr const char* kToken = "hook-token-0123456789";

// The config text must be valid JSON, because the parse result is dereferenced unchecked. The
// revision keeps its default value.
Source webhook(std::string id, std::string config = "{}") {
  Source s;
  s.id = std::move(id);
  s.name = s.id;
  s.kind = "webhook";
  s.enabled = true;
  s.sensitivity = "normal";
  s.config = *json::parse(config);
  return s;
}

// Each test gets its own database, store and environment document in one data directory. The
// database and the test share the same store object, so a snapshot or out-of-sync flag changed by
// a job is visible here.
class ConfiguredSourcesFlowTest : public runtime::testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // Written before the environment is opened, so the variable is there when the store loads.
    files_.write_document(std::string("VURN_HOOK_TOKEN=") + kToken + "\n");
    env_ = files_.open();
    ASSERT_NE(env_, nullptr);
    auto store = ConfigStore::load(files_.data_dir(), {}, env_);
    ASSERT_TRUE(store) << store.error().message();
    store_ = *store;
    auto opened = Database::open(files_.data_dir());
    ASSERT_TRUE(opened) << opened.error().message();
    db_.emplace(std::move(*opened));
    db_->set_config_store(store_);
  }
  void TearDown() override {
    // db_ is still empty when an assertion in SetUp stopped early, and TearDown runs even then.
    if (db_) {
      EXPECT_TRUE(run(Database::shutdown(std::move(*db_))));
    }
    db_.reset();
    // The failing commit was left installed on the connection, so it has to outlive the database
    // and goes only after the shutdown has finished.
    failing_.reset();
    RuntimeTest::TearDown();
  }
  // Makes the next commit on the database thread fail after `before` ran.
  void fail_next_commit(std::function<void()> before = {}) {
    // The connection belongs to the database thread, so the hook is installed by a job running
    // there. It stays installed when that job ends, because the commit it has to break belongs to
    // a later job.
    auto body = [this, before = std::move(before)](sqlite::Connection& connection) -> Result<void> {
      failing_ = std::make_unique<db_fixture::FailingCommit>(connection, before);
      failing_->leave_installed();
      return {};
    };
    ASSERT_TRUE(run(db_->call(std::move(body))));
  }
  std::string file(const char* name) { return vurn::testing::read_file(files_.data_dir() + "/" + name); }
  // Joins the three files into one text, so a single comparison shows whether any of them changed.
  // The environment document is taken in its raw stored form.
  std::string files() { return file("config.toml") + "\n--\n" + file("security.json") + "\n--\n" + files_.raw_file(); }

  // Members are destroyed in reverse order, so the fixture that provides the data directory
  // outlives the store and the environment using it.
  EnvFixture files_;
  std::shared_ptr<Environment> env_;
  std::shared_ptr<ConfigStore> store_;
  std::optional<Database> db_;
  std::unique_ptr<db_fixture::FailingCommit> failing_;
};

// The stages build on each other and their order matters: the first saves supply the sources and
// revisions for the later checks, and the last stage leaves the store unusable until a restart.
TEST_F(ConfiguredSourcesFlowTest, SavesConflictsAndAFailedUndoUntilRestart) {
  // Reference mode with the variable's token: neither .env.dpapi nor
  // security.json is written.
  const std::string security_before = file("security.json");
  const std::string env_before = files_.raw_file();
  auto hook = run(save_source(*db_, webhook("hook", R"({"token_env":"VURN_HOOK_TOKEN","token_mode":"reference"})"),
                              kToken));
  ASSERT_TRUE(hook) << hook.error().message();
  EXPECT_EQ(file("security.json"), security_before);
  EXPECT_EQ(files_.raw_file(), env_before);
  // The source is found by the hash of its token, although the configuration only names a
  // variable. Both the result and the optional inside it are checked before use.
  auto by_hash = run(source_by_token_hash(*db_, domain::operation::sha256_hex(kToken)));
  ASSERT_TRUE(by_hash && *by_hash);
  EXPECT_EQ((*by_hash)->id, "hook");

  // Generated variables.
  auto generated = run(save_source(*db_, webhook("w1"), std::string("w1-token-000000000000")));
  ASSERT_TRUE(generated) << generated.error().message();
  // The variable name is built from the source id in capitals: w1 becomes VURN_SOURCE_W1_TOKEN.
  EXPECT_EQ(generated->config.find("token_env")->as_string(), "VURN_SOURCE_W1_TOKEN");
  // This id gets a name of its own instead of the VURN_SOURCE_ pattern, and it gets one although
  // no token was passed.
  auto codex = run(save_source(*db_, webhook("codex-hook")));
  ASSERT_TRUE(codex) << codex.error().message();
  EXPECT_EQ(codex->config.find("token_env")->as_string(), "VURN_CODEX_HOOK_TOKEN");

  // Stale revisions.
  const std::string before = files();
  Source renamed = *generated;
  renamed.name = "renamed";
  // One less than the revision the save returned is certain to differ from the current one.
  auto stale = run(save_source(*db_, renamed, std::nullopt, {std::nullopt, generated->revision - 1}));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), "CONFIGURATION_CONFLICT: Configuration changed; reload before saving");
  // The expected 5 cannot match, since no settings have been saved yet. The check for 0 below also
  // shows that saving sources leaves the settings revision alone.
  db_settings::SettingsSave settings{store_->snapshot()->document.settings, 5, false, false, std::nullopt};
  auto stale_settings = run(db_settings::save_settings(*db_, settings));
  ASSERT_FALSE(stale_settings);
  EXPECT_EQ(stale_settings.error().message(), "CONFIGURATION_CONFLICT: Settings changed; reload before saving");
  EXPECT_EQ(files(), before);
  EXPECT_EQ(run(db_settings::settings_revision(*db_)).value(), 0u);

  // Start-up reconciliation keeps what config.toml lists and drops the rest.
  auto stray = [](sqlite::Connection& connection) {
    // Inserted straight into the table, so the database knows a source that config.toml does not
    // list.
    return connection.execute("INSERT INTO sources VALUES('stray',NULL,'{\"id\":\"stray\"}')");
  };
  ASSERT_TRUE(run(db_->call(std::move(stray))));
  ASSERT_TRUE(run(reconcile_sources(*db_, store_)));
  auto ids = run(list_sources(*db_));
  ASSERT_TRUE(ids) << ids.error().message();
  std::vector<std::string> names;
  for (const Source& s : *ids) {
    names.push_back(s.id);
    // What a save wrote reads back from config.toml unchanged.
    if (s.id == "w1") {
      EXPECT_EQ(s.revision, generated->revision);
    } else if (s.id == "hook") {
      EXPECT_EQ(s.revision, hook->revision);
    }
  }
  // Compared as a vector, so the order of the list counts as well as its contents.
  EXPECT_EQ(names, (std::vector<std::string>{"codex-hook", "hook", "w1"}));
  EXPECT_EQ(files(), before);

  // A commit that fails after the file writes: every file as before.
  fail_next_commit();
  // The earlier saves succeeded with the same kind of input, so only the broken commit can make
  // this one fail.
  auto failed = run(save_source(*db_, webhook("w2"), std::string("w2-token-000000000000")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(files(), before);
  EXPECT_FALSE(store_->is_out_of_sync());

  // An undo that fails too: out of sync until restart.
  fail_next_commit([this] { vurn::testing::write_file(files_.data_dir() + "/config.toml", "# hand edit\n"); });
  ASSERT_FALSE(run(save_source(*db_, webhook("w3"), std::string("w3-token-000000000000"))));
  EXPECT_TRUE(store_->is_out_of_sync());
  EXPECT_EQ(store_->save_source(webhook("w4")).error().message(), "配置与运行索引尚未同步，请重新启动后检查");
  // Reads are refused too, not only saves, because the rows may no longer match the files.
  EXPECT_EQ(run(list_sources(*db_)).error().message(), "配置与运行索引不一致，已停止使用旧索引；请重启后检查");
  EXPECT_EQ(run(db_settings::settings_revision(*db_)).error().message(),
            "配置与运行索引不一致，已停止使用旧索引；请重启后检查");
}

}  // namespace
}  // namespace vurn::storage::db_sources
