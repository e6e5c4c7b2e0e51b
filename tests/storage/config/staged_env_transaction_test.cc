/*
 * Tests that a credential in the env document and the database rows about it are saved together or
 * not at all. commit_with_staged_env_write receives an open transaction, a write naming the old
 * and new values, and a callback that adds the rows. SqliteTransaction supplies a real database,
 * and the fixture pairs it with a document on disk. The transaction must have begun before the
 * call, as SetUp does, and a failure must leave file, memory and table unchanged.
 */
#include "storage/config/staged_env_transaction.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "storage/database/discarded_result.h"
#include "support/env_fixture.h"

namespace vurn::storage {
namespace {

// A real in-memory database whose transaction the staged write joins.
class SqliteTransaction : public EnvTransaction {
 public:
  SqliteTransaction() {
    sqlite3_open(":memory:", &db_);
    discard_result("create_table", exec("CREATE TABLE credentials(name TEXT PRIMARY KEY, origin TEXT)"));
  }
  ~SqliteTransaction() override { sqlite3_close(db_); }

  void begin() { discard_result("begin", exec("BEGIN")); }
  Result<void> commit() override {
    if (fail_commit_) {
      // Ends the transaction before reporting the forced failure; otherwise the next begin() would
      // run inside one that is still open.
      discard_result("rollback", exec("ROLLBACK"));
      return fail("database is locked");
    }
    return exec("COMMIT");
  }
  void rollback() override {
    // A failed commit may already have ended the transaction, and ROLLBACK outside one is an error
    // in SQLite. Autocommit is on when no transaction is open. The counter below counts calls,
    // whether or not anything was rolled back.
    if (!sqlite3_get_autocommit(db_)) discard_result("rollback", exec("ROLLBACK"));
    ++rollbacks_;
  }
  Result<void> exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      return fail(sqlite3_errmsg(db_));
    }
    return {};
  }
  int rows() {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, "SELECT count(*) FROM credentials", -1, &stmt, nullptr);
    sqlite3_step(stmt);
    const int count = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return count;
  }

  bool fail_commit_ = false;
  int rollbacks_ = 0;

 private:
  sqlite3* db_ = nullptr;
};

class StagedEnvTransactionTest : public ::testing::Test {
 public:
  void SetUp() override {
    fx_.write_document("# mine\nVURN_SUMMARY_API_KEY=\"old\"\n");
    env_ = fx_.open();
    ASSERT_TRUE(env_);
    before_ = fx_.raw_file();
    db_.begin();
  }

  // The write expects "old", the value SetUp put in the document, and carries the key's origin as
  // a second variable, so both change in one step.
  Result<void> save(const std::function<Result<void>()>& record) {
    return commit_with_staged_env_write(
        *env_, db_,
        EnvCredentialWrite{"VURN_SUMMARY_API_KEY", "old", "new",
                           EnvSecondVariable{"VURN_SUMMARY_API_KEY_ORIGIN", "https://a.example"}},
        record);
  }
  Result<void> insert_row() {
    return db_.exec("INSERT INTO credentials VALUES('summary', 'env_file')");
  }

  EnvFixture fx_;
  std::shared_ptr<Environment> env_;
  std::string before_;
  SqliteTransaction db_;
};

TEST_F(StagedEnvTransactionTest, CommitsRowsAndValuesTogether) {
  ASSERT_TRUE(save([&] { return insert_row(); }));
  EXPECT_EQ(db_.rows(), 1);
  EXPECT_EQ(env_->get("VURN_SUMMARY_API_KEY"), "new");
  EXPECT_EQ(env_->get("VURN_SUMMARY_API_KEY_ORIGIN"), "https://a.example");
  EXPECT_EQ(fx_.document(),
            "# mine\nVURN_SUMMARY_API_KEY=\"new\"\nVURN_SUMMARY_API_KEY_ORIGIN=\"https://a.example\"\n");
}

TEST_F(StagedEnvTransactionTest, AFailedTransactionLeavesTheFileByteIdentical) {
  const struct {
    const char* what;
    bool fail_commit;
    std::function<Result<void>(StagedEnvTransactionTest&)> record;
    std::string error;
  } cases[] = {
      {"record fails", false,
       [](StagedEnvTransactionTest& t) -> Result<void> {
         // A good insert comes first, so the row count of 0 shows that work was undone, not that
         // none was done.
         if (auto ok = t.insert_row(); !ok) return ok;
         return t.db_.exec("INSERT INTO missing VALUES(1)");
       },
       "no such table: missing"},
      {"commit fails", true, [](StagedEnvTransactionTest& t) { return t.insert_row(); },
       "database is locked"},
  };
  for (const auto& c : cases) {
    db_.fail_commit_ = c.fail_commit;
    auto result = save([&] { return c.record(*this); });
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message(), c.error) << c.what;
    EXPECT_EQ(db_.rows(), 0) << c.what;
    EXPECT_EQ(fx_.raw_file(), before_) << c.what;
    EXPECT_EQ(env_->get("VURN_SUMMARY_API_KEY"), "old") << c.what;
    EXPECT_FALSE(env_->get("VURN_SUMMARY_API_KEY_ORIGIN")) << c.what;
    // The failure ended the transaction, and the next case needs an open one.
    db_.begin();
  }
}

TEST_F(StagedEnvTransactionTest, ARefusedStagedWriteRollsTheTransactionBack) {
  bool recorded = false;
  // The document holds "old", so a write expecting "stale" conflicts. The callback must not run,
  // and the transaction begun in SetUp is rolled back once.
  auto result = commit_with_staged_env_write(
      *env_, db_, EnvCredentialWrite{"VURN_SUMMARY_API_KEY", "stale", "new", std::nullopt},
      [&] {
        recorded = true;
        return Result<void>();
      });
  EXPECT_EQ(result.error().message(), "CONFIGURATION_CONFLICT: Credential changed before saving");
  EXPECT_FALSE(recorded);
  EXPECT_EQ(db_.rollbacks_, 1);
  EXPECT_EQ(fx_.raw_file(), before_);
}

}  // namespace
}  // namespace vurn::storage
