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
  // A second connection in a read transaction, whose snapshot keeps every
  // copy short of what is committed after it.
  std::optional<Connection> begin_reader() {
    auto opened = Connection::open(file_);
    if (!opened || !opened->execute_batch("BEGIN") || !opened->query_row<std::int64_t>("SELECT COUNT(*) FROM t")) {
      return std::nullopt;
    }
    return std::move(*opened);
  }
  std::int64_t page_size() { return conn_->query_row<std::int64_t>("PRAGMA page_size").value(); }
  // The log frames one row's commit adds, at most.
  int frames_per_row() { return static_cast<int>(kRowBytes / page_size()) + 4; }
  std::int64_t autocheckpoint() { return conn_->query_row<std::int64_t>("PRAGMA wal_autocheckpoint").value(); }

  static constexpr int kRowBytes = 100 * 1024;
  static constexpr int kFrameHeaderBytes = 24;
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
  // At least 400 rows (about 40 MB through the log), more while the log has
  // not started over yet: on a loaded machine the checkpointer's thread may
  // be slow to get its turn, and the writer goes on without a pause.
  int rows = 0;
  {
    LogCheckpointer checkpointer(*conn_);
    EXPECT_EQ(autocheckpoint(), 0);  // the automatic one is off while it runs
    while (rows < 400 || (log_restarts() == 0 && rows < 4000)) write_row(++rows);
    EXPECT_GT(checkpointer.completed(), 0);
    EXPECT_GT(log_restarts(), 0u);
  }
  EXPECT_EQ(autocheckpoint(), LogCheckpointer::kCheckpointFrames);
  EXPECT_EQ(conn_->query_row<std::int64_t>("SELECT COUNT(*) FROM t WHERE length(b)=?1", kRowBytes).value(), rows);
  conn_.reset();
  EXPECT_FALSE(std::filesystem::exists(wal_));
  auto reopened = Connection::open(file_);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->query_row<std::int64_t>("SELECT COUNT(*) FROM t").value(), rows);
}

// Bursts with pauses between them: each full log is the thread's to copy,
// the frames committed after its copy began included, and the pause's
// writes alone (each followed by the thread's copy) start the log over.
TEST_F(LogCheckpointerTest, EachFullLogOfABurstIsCopiedByTheThread) {
  LogCheckpointer checkpointer(*conn_);
  auto wait_until = [](auto done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  };
  int id = 0;
  for (int burst = 1; burst <= 3; ++burst) {
    SCOPED_TRACE(burst);
    const int copies = checkpointer.completed();
    const std::uint32_t restarts = log_restarts();
    // 60 rows: about 1,600 frames, past the threshold once.
    for (int i = 0; i < 60; ++i) write_row(++id);
    ASSERT_TRUE(wait_until([&] { return checkpointer.completed() > copies; }));
    for (int pause = 0; pause < 20 && log_restarts() == restarts; ++pause) {
      const int before = checkpointer.completed();
      write_row(++id);  // one write of the pause
      ASSERT_TRUE(wait_until([&] { return checkpointer.completed() > before || log_restarts() != restarts; }));
    }
    EXPECT_NE(log_restarts(), restarts);
  }
}

// A reader whose snapshot predates a full log keeps the thread's first copy
// short of the end; once it is gone, the next commit leaves the rest to the
// thread too rather than copying it on the committing connection, and the
// write after that copy starts the log over.
TEST_F(LogCheckpointerTest, WhatACommitFindsLeftAfterTheThreadsCopyIsCopiedByTheThread) {
  LogCheckpointer checkpointer(*conn_);
  write_row(1);
  auto reader = Connection::open(file_);
  ASSERT_TRUE(reader) << reader.error().message();
  ASSERT_TRUE(reader->execute_batch("BEGIN"));
  ASSERT_TRUE(reader->query_row<std::int64_t>("SELECT COUNT(*) FROM t"));
  // One commit of about 1,300 frames: the log is full once.
  ASSERT_TRUE(conn_->execute("INSERT INTO t(id,b) VALUES(2,zeroblob(?1))", 5 * 1024 * 1024));
  auto wait_for_copies = [&](int copies) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (checkpointer.completed() < copies && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return checkpointer.completed();
  };
  ASSERT_EQ(wait_for_copies(1), 1);
  ASSERT_TRUE(reader->execute_batch("COMMIT"));
  const std::uint32_t restarts = log_restarts();
  write_row(3);  // the log is still full: its copy stopped at the reader
  EXPECT_EQ(wait_for_copies(2), 2);
  write_row(4);
  EXPECT_GT(log_restarts(), restarts);
  EXPECT_EQ(conn_->query_row<std::int64_t>("SELECT COUNT(*) FROM t").value(), 4);
}

// A writer that never pauses but lets the log start over before each
// write: whenever the wait answers that all of the log is copied, the next
// write starts it over; a writer that always gives way (an urgent job
// always waits) waits for no copy short of the bound, and the log still
// starts over and stays within it. Nothing is lost.
class LogCheckpointerGiveWayTest : public LogCheckpointerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LogCheckpointerGiveWayTest, AWriterThatNeverPausesLetsTheLogStartOverAndStayBounded) {
  const bool urgent = GetParam();
  LogCheckpointer checkpointer(*conn_);
  const LogCheckpointer::GiveWay urgent_waiting = [urgent](auto) { return urgent; };
  int rows = 0;
  int let = 0;
  while (rows < 3000 && (log_restarts() < 2 || (!urgent && let < 2))) {
    const bool copied = checkpointer.let_log_restart(urgent_waiting);
    const std::uint32_t before = log_restarts();
    write_row(++rows);
    if (!copied) continue;
    ++let;
    EXPECT_GT(log_restarts(), before) << "row " << rows;
  }
  EXPECT_GE(log_restarts(), 2u);
  if (!urgent) {
    EXPECT_GE(let, 2);
  }
  // The log's file keeps the length it reached: within the bound and a row.
  const std::int64_t frame_bytes = page_size() + kFrameHeaderBytes;
  EXPECT_LE(static_cast<std::int64_t>(std::filesystem::file_size(wal_)),
            (LogCheckpointer::kBoundFrames + 2 * frames_per_row()) * frame_bytes);
  EXPECT_EQ(conn_->query_row<std::int64_t>("SELECT COUNT(*) FROM t").value(), rows);
}

INSTANTIATE_TEST_SUITE_P(AlwaysGivingWay, LogCheckpointerGiveWayTest, ::testing::Bool());

// A reader whose snapshot keeps every copy short: the writer waits for
// none and goes on; once the reader is gone, the thread copies the rest and
// the writer's wait lets the log start over.
TEST_F(LogCheckpointerTest, AReaderThatKeepsTheCopyShortHoldsNoWriter) {
  LogCheckpointer checkpointer(*conn_);
  int rows = 1;
  write_row(rows);
  std::optional<Connection> reader = begin_reader();
  ASSERT_TRUE(reader);
  while (rows * frames_per_row() < LogCheckpointer::kCatchUpFrames + LogCheckpointer::kCheckpointFrames) {
    write_row(++rows);
  }
  const std::uint32_t restarts = log_restarts();
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(checkpointer.let_log_restart({}));
    write_row(++rows);
  }
  EXPECT_EQ(log_restarts(), restarts);
  ASSERT_TRUE(reader->execute_batch("COMMIT"));
  bool copied = false;
  while (!copied && rows < 3000) {
    copied = checkpointer.let_log_restart({});
    write_row(++rows);
  }
  EXPECT_TRUE(copied);
  EXPECT_GT(log_restarts(), restarts);
  EXPECT_EQ(conn_->query_row<std::int64_t>("SELECT COUNT(*) FROM t").value(), rows);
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
