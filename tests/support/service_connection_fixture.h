#pragma once
// A service database file in a temporary directory, opened and laid out by
// the real start-up (core schema, migration, every store step), with its
// connection on the test's thread (no database thread: row functions are
// called directly).

#include "storage/database/startup.h"
#include "storage/sqlite/connection.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace vurn::storage::db_fixture {

class ServiceConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  // Closes the connection and runs the start-up again on the same file.
  void reopen() {
    db_.reset();
    auto opened = open_service_database(StartupContext{dir_.path() / "vurn.sqlite", false, {}, {}});
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    db_.emplace(std::move(*opened));
  }

  sqlite::Connection& db() { return *db_; }
  void exec(const std::string& sql) {
    auto done = db_->execute_batch(sql);
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }
  // Column 0 of every row, as text.
  std::multiset<std::string> texts(const std::string& sql) {
    std::multiset<std::string> out;
    auto statement = db_->prepare(sql);
    EXPECT_TRUE(statement.has_value()) << (statement ? "" : statement.error().message());
    if (!statement) return out;
    while (true) {
      auto row = statement->step();
      EXPECT_TRUE(row.has_value());
      if (!row || !*row) break;
      out.insert(statement->get<std::string>(0).value_or("<null>"));
    }
    return out;
  }

  vurn::testing::TempDir dir_;
  std::optional<sqlite::Connection> db_;
};

}  // namespace vurn::storage::db_fixture
