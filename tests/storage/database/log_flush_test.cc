/*
 * Checks that a flush is pending after a commit that changed a row, and not after one that changed
 * none, on a database in WAL mode. A checkpointer and the flush object share the fixture's
 * connection while a table of SQL batches runs through it, with the pending state read before and
 * after each flush.
 */
#include "storage/database/log_flush.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "storage/database/log_checkpointer.h"
#include "storage/sqlite/connection.h"
#include "support/temp_dir.h"

namespace vurn::storage {
namespace {

using sqlite::Connection;
using vurn::testing::TempDir;

class LogFlushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(dir_.path() / "db.sqlite");
    ASSERT_TRUE(opened) << opened.error().message();
    conn_.emplace(std::move(*opened));
    ASSERT_TRUE(conn_->execute_batch("PRAGMA journal_mode=WAL;"
                                     "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                                     "INSERT INTO t VALUES(1,'a');"));
  }
  TempDir dir_;
  std::optional<Connection> conn_;
};

// A write transaction whose statements change no row commits without adding
// to the log, and leaves nothing to flush; one that changes a row does, until
// the flush.
TEST_F(LogFlushTest, OnlyACommitThatReachedTheLogIsFlushed) {
  struct Case {
    const char* sql;
    bool changes;
  };
  LogCheckpointer checkpointer(*conn_);
  LogFlush log(*conn_, &checkpointer);
  // The first four cases rely on row 1 being the sole row: ids 2 and 3 match nothing until the
  // last case inserts row 2, so their order matters.
  for (const Case& c : {
           Case{"UPDATE t SET v='b' WHERE id=2", false},
           Case{"DELETE FROM t WHERE id>1", false},
           Case{"BEGIN IMMEDIATE; COMMIT", false},
           Case{"BEGIN; UPDATE t SET v='b' WHERE id=2; DELETE FROM t WHERE id=3; COMMIT", false},
           Case{"UPDATE t SET v='c' WHERE id=1", true},
           Case{"BEGIN; INSERT INTO t VALUES(2,'d'); COMMIT", true},
       }) {
    SCOPED_TRACE(c.sql);
    ASSERT_TRUE(conn_->execute_batch(c.sql));
    EXPECT_EQ(log.pending(), c.changes);
    EXPECT_TRUE(log.flush());
    EXPECT_FALSE(log.pending());
  }
  // Row 1 went from 'a' to 'c' and row 2 came in as 'd'; a 'b' here would mean that an update
  // meant to match nothing had matched.
  EXPECT_EQ(conn_->query_row<std::string>("SELECT group_concat(v,'') FROM t").value(), "cd");
}

}  // namespace
}  // namespace vurn::storage
