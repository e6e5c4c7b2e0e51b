#pragma once
// A real service database (the file the service opens, with every table the
// schema and the store steps create) in a temporary directory, reached from
// the test through the database thread on a 2-thread runtime.

#include "runtime/runtime_fixture.h"
#include "storage/database/database.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vurn::storage::db_fixture {

class ServiceDbTest : public runtime::testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    auto opened = Database::open(dir_.path(), clock_);
    ASSERT_TRUE(opened) << opened.error().message();
    db_.emplace(std::move(*opened));
  }
  void TearDown() override {
    if (db_) {
      EXPECT_TRUE(run(Database::shutdown(std::move(*db_))));
    }
    db_.reset();
    RuntimeTest::TearDown();
  }

  const Database& db() const { return *db_; }
  // Runs a row function (Result<T>(sqlite::Connection&)) as one job.
  template <class Body>
  auto on_db(Body body) {
    return run(db_->call(std::move(body)));
  }
  void exec(std::string sql) {
    auto body = [sql = std::move(sql)](sqlite::Connection& c) { return c.execute_batch(sql); };
    auto done = on_db(std::move(body));
    ASSERT_TRUE(done) << done.error().message();
  }
  template <class T>
  T query(std::string sql) {
    auto body = [sql = std::move(sql)](sqlite::Connection& c) { return c.query_row<T>(sql); };
    auto value = on_db(std::move(body));
    EXPECT_TRUE(value) << value.error().message();
    return value ? *value : T{};
  }

  vurn::testing::TempDir dir_;
  std::optional<Database> db_;
  std::shared_ptr<const runtime::Clock> clock_;  // set before SetUp; null: the system's
};

}  // namespace vurn::storage::db_fixture
