#include "storage/database/log_checkpointer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "storage/sqlite/connection.h"
#include "support/temp_dir.h"

namespace vurn::storage {
namespace {

using sqlite::Connection;
using vurn::testing::TempDir;

class LogCheckpointerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(file_);
    ASSERT_TRUE(opened) << opened.error().message();
    conn_.emplace(std::move(*opened));
    ASSERT_TRUE(conn_->execute_batch("PRAGMA journal_mode=WAL;PRAGMA synchronous=NORMAL;"
                                     "CREATE TABLE t(id INTEGER PRIMARY KEY, b BLOB)"));
  }
  // One commit of a row of `kRowBytes`: a few dozen log frames.
  void write_row(int id) {
    ASSERT_TRUE(conn_->execute("INSERT INTO t(id,b) VALUES(?1,zeroblob(?2))", id, kRowBytes));
  }
  std::uintmax_t log_size() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(wal_, error);
    return error ? 0 : size;
  }
  std::int64_t autocheckpoint() { return conn_->query_row<std::int64_t>("PRAGMA wal_autocheckpoint").value(); }

  static constexpr int kRowBytes = 100 * 1024;
  TempDir dir_;
  const std::filesystem::path file_ = dir_.path() / "db.sqlite";
  const std::filesystem::path wal_ = dir_.path() / "db.sqlite-wal";
  std::optional<Connection> conn_;
};

// Commits past the threshold are checkpointed off the committing thread, the
// log starts over instead of growing with every commit, nothing is lost, and
// once the checkpointer is gone the automatic checkpoint is back and the
// last close removes the log.
TEST_F(LogCheckpointerTest, TheLogIsCopiedBackOffTheCommittingThreadAndStaysBounded) {
  constexpr int kRows = 1000;  // about 100 MB through the log
  {
    LogCheckpointer checkpointer(*conn_);
    EXPECT_EQ(autocheckpoint(), 0);  // the automatic one is off while it runs
    std::uintmax_t largest = 0;
    for (int id = 1; id <= kRows; ++id) {
      write_row(id);
      largest = std::max(largest, log_size());
    }
    EXPECT_GT(checkpointer.completed(), 0);
    // Without a restart the log would hold every row.
    EXPECT_LT(largest, std::uintmax_t{kRows} * kRowBytes / 4);
  }
  EXPECT_EQ(autocheckpoint(), LogCheckpointer::kCheckpointFrames);
  EXPECT_EQ(conn_->query_row<std::int64_t>("SELECT COUNT(*) FROM t WHERE length(b)=?1", kRowBytes).value(), kRows);
  conn_.reset();
  EXPECT_FALSE(std::filesystem::exists(wal_));
  auto reopened = Connection::open(file_);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->query_row<std::int64_t>("SELECT COUNT(*) FROM t").value(), kRows);
}

// Below the threshold no thread is started: an idle service creates none.
TEST_F(LogCheckpointerTest, SmallCommitsStartNothing) {
  LogCheckpointer checkpointer(*conn_);
  for (int id = 1; id <= 3; ++id) {
    ASSERT_TRUE(conn_->execute("INSERT INTO t(id,b) VALUES(?1,x'00')", id));
  }
  EXPECT_EQ(checkpointer.completed(), 0);
  EXPECT_FALSE(checkpointer.started());
}

}  // namespace
}  // namespace vurn::storage
