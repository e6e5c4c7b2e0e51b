#include "storage/database/log_checkpointer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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
  // The times the log started over: its header's checkpoint sequence.
  std::uint32_t log_restarts() const {
    std::ifstream in(wal_, std::ios::binary);
    unsigned char header[16] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
    return std::uint32_t{header[12]} << 24 | std::uint32_t{header[13]} << 16 | std::uint32_t{header[14]} << 8 |
           header[15];
  }
  std::int64_t autocheckpoint() { return conn_->query_row<std::int64_t>("PRAGMA wal_autocheckpoint").value(); }

  static constexpr int kRowBytes = 100 * 1024;
  TempDir dir_;
  const std::filesystem::path file_ = dir_.path() / "db.sqlite";
  const std::filesystem::path wal_ = dir_.path() / "db.sqlite-wal";
  std::optional<Connection> conn_;
};

// Commits past the threshold are checkpointed off the committing thread; the
// log starts over although the writer never pauses (the thread's copy alone
// never catches up with it), nothing is lost, and once the checkpointer is
// gone the automatic checkpoint is back and the last close removes the log.
TEST_F(LogCheckpointerTest, TheLogIsCopiedBackOffTheCommittingThreadAndStartsOver) {
  constexpr int kRows = 400;  // about 40 MB through the log
  {
    LogCheckpointer checkpointer(*conn_);
    EXPECT_EQ(autocheckpoint(), 0);  // the automatic one is off while it runs
    for (int id = 1; id <= kRows; ++id) write_row(id);
    EXPECT_GT(checkpointer.completed(), 0);
    EXPECT_GT(log_restarts(), 0u);
  }
  EXPECT_EQ(autocheckpoint(), LogCheckpointer::kCheckpointFrames);
  EXPECT_EQ(conn_->query_row<std::int64_t>("SELECT COUNT(*) FROM t WHERE length(b)=?1", kRowBytes).value(), kRows);
  conn_.reset();
  EXPECT_FALSE(std::filesystem::exists(wal_));
  auto reopened = Connection::open(file_);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->query_row<std::int64_t>("SELECT COUNT(*) FROM t").value(), kRows);
}

// Bursts with pauses between them: the log starts over after each one, and
// the next full log is again the thread's to copy (the committing thread
// copies at most what a burst added after the thread's copy began).
TEST_F(LogCheckpointerTest, EachFullLogOfABurstIsCopiedByTheThread) {
  LogCheckpointer checkpointer(*conn_);
  int id = 0;
  for (int burst = 1; burst <= 3; ++burst) {
    SCOPED_TRACE(burst);
    // 60 rows: about 1,600 frames, past the threshold once.
    for (int i = 0; i < 60; ++i) write_row(++id);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (checkpointer.completed() < burst && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(checkpointer.completed(), burst);
    write_row(++id);  // the pause's one write
  }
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
