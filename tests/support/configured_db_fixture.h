#pragma once
// A data directory with everything file configuration needs: the service
// database laid out by the real start-up (its connection on the test's
// thread), a protected environment document with its own key, and the
// configuration store over config.toml and security.json. Also a commit
// hook that makes the next COMMIT fail, running a step of the test first.

#include "storage/config/config_store.h"
#include "storage/database/startup.h"
#include "storage/sqlite/connection.h"
#include "support/env_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vurn::storage::db_fixture {

// Makes the next COMMIT on `connection` fail (turned into a rollback) after
// running `before` (to spoil a file the undo will write, for instance).
// Removed when destroyed.
class FailingCommit {
 public:
  FailingCommit(sqlite::Connection& connection, std::function<void()> before = {})
      : connection_(connection), before_(std::move(before)) {
    sqlite3_commit_hook(connection_.handle(), &FailingCommit::on_commit, this);
  }
  FailingCommit(const FailingCommit&) = delete;
  FailingCommit& operator=(const FailingCommit&) = delete;
  ~FailingCommit() {
    if (uninstall_) sqlite3_commit_hook(connection_.handle(), nullptr, nullptr);
  }

  bool fired() const { return fired_; }
  // For a connection on the database thread, which may close first: the
  // hook stays (passing every later commit) and goes with the connection.
  void leave_installed() { uninstall_ = false; }

 private:
  static int on_commit(void* self) {
    auto* me = static_cast<FailingCommit*>(self);
    if (me->fired_) return 0;
    me->fired_ = true;
    if (me->before_) me->before_();
    return 1;
  }

  sqlite::Connection& connection_;
  std::function<void()> before_;
  bool fired_ = false;
  bool uninstall_ = true;
};

class ConfiguredDbTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }

  // Opens the environment with `launch` as the launch variables, the
  // configuration store and the database, all in one data directory.
  void open(platform::LaunchSnapshot launch = {}) {
    connection_.reset();
    store_.reset();
    env_ = files_.open(std::move(launch));
    ASSERT_NE(env_, nullptr) << files_.last_error();
    auto store = ConfigStore::load(files_.data_dir(), {}, env_);
    ASSERT_TRUE(store.has_value()) << store.error().message();
    store_ = *store;
    auto opened = open_service_database(StartupContext{data_dir() / "vurn.sqlite", false, {}, {}});
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    connection_.emplace(std::move(*opened));
  }

  std::filesystem::path data_dir() const { return files_.data_dir(); }
  std::string file(const std::string& name) const { return vurn::testing::read_file((data_dir() / name).string()); }
  sqlite::Connection& db() { return *connection_; }
  ConfigStore& store() { return *store_; }
  void exec(const std::string& sql) {
    auto done = connection_->execute_batch(sql);
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }
  template <class T>
  T query(const std::string& sql) {
    auto value = connection_->query_row<T>(sql);
    EXPECT_TRUE(value.has_value()) << sql << ": " << value.error().message();
    return value ? *value : T{};
  }

  EnvFixture files_;
  std::shared_ptr<Environment> env_;
  std::shared_ptr<ConfigStore> store_;
  std::optional<sqlite::Connection> connection_;
};

}  // namespace vurn::storage::db_fixture
