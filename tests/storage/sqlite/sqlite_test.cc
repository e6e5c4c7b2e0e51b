/*
 * Runs the SQLite wrapper against a real database file and checks values, error texts, error
 * kinds, transactions and backup. The fixture opens a new file with one table that has a column
 * for each storage class, and the tests send SQL through that connection. Failures come back as
 * results instead of exceptions, so a test asserts that a call failed before it reads the error.
 * Transaction tests also look at the connection afterwards, because a transaction that ends badly
 * must not stay open on it.
 */
#include "storage/sqlite/backup.h"
#include "storage/sqlite/connection.h"
#include "storage/sqlite/transaction.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace vurn::storage::sqlite {
namespace {

using vurn::testing::TempDir;

// conn_ is declared after dir_, and members are destroyed in reverse order, so the connection
// closes before dir_ goes. Keep this order.
class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(dir_.path() / "test.sqlite");
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    // open answers a result, so the connection is moved out of it into the optional; conn() may be
    // used only once this has happened.
    conn_.emplace(std::move(*opened));
    ASSERT_TRUE(conn_->execute_batch("CREATE TABLE t(id INTEGER PRIMARY KEY, i INTEGER, r REAL, s TEXT, b BLOB)"));
  }
  Connection& conn() { return *conn_; }

  TempDir dir_;
  std::optional<Connection> conn_;
};

TEST_F(SqliteTest, TypedValuesRoundTrip) {
  // Holds a zero byte and one with the high bit set, which a copy that treats the blob as text
  // could cut short or change.
  Blob blob{std::byte{0}, std::byte{0xff}, std::byte{7}};
  // 1 << 40 does not fit in 32 bits, so a narrowed integer would show. The text is 8 bytes: two
  // characters of 3 bytes each, the NUL and the x; the length is given because the literal alone
  // would end at the NUL.
  ASSERT_TRUE(conn().execute("INSERT INTO t(id,i,r,s,b) VALUES(?1,?2,?3,?4,?5)", 1, std::int64_t{1} << 40, 2.5,
                             std::string("文本\0x", 8), blob));
  auto row = conn().query_row<std::tuple<std::int64_t, double, std::string, Blob>>("SELECT i,r,s,b FROM t WHERE id=?1",
                                                                                   1);
  ASSERT_TRUE(row.has_value()) << row.error().message();
  EXPECT_EQ(std::get<0>(*row), std::int64_t{1} << 40);
  EXPECT_EQ(std::get<1>(*row), 2.5);
  EXPECT_EQ(std::get<2>(*row), std::string("文本\0x", 8));  // embedded NUL kept
  EXPECT_EQ(std::get<3>(*row), blob);

  // Both std::nullopt and an empty optional bind NULL, while an empty Blob binds a blob of length
  // zero.
  ASSERT_TRUE(conn().execute("INSERT INTO t(id,i,s,b) VALUES(2,?1,?2,?3)", std::nullopt, std::optional<std::string>(),
                             Blob{}));
  auto nulls = conn().query_row<std::tuple<std::optional<std::int64_t>, std::optional<std::string>, Blob>>(
      "SELECT i,s,b FROM t WHERE id=2");
  ASSERT_TRUE(nulls.has_value()) << nulls.error().message();
  EXPECT_EQ(std::get<0>(*nulls), std::nullopt);
  EXPECT_EQ(std::get<1>(*nulls), std::nullopt);
  EXPECT_TRUE(std::get<2>(*nulls).empty());  // an empty blob is not NULL
}

// A text read in place is the row's text, NUL included, while the
// statement stays on the row; NULL and other storage classes read as a
// copied text would.
TEST_F(SqliteTest, TextReadInPlaceIsTheRowsText) {
  ASSERT_TRUE(conn().execute("INSERT INTO t(id,i,s) VALUES(1,5,?1)", std::string("文本\0x", 8)));
  ASSERT_TRUE(conn().execute("INSERT INTO t(id,i) VALUES(2,6)"));
  auto statement = conn().prepare("SELECT s,i FROM t ORDER BY id");
  ASSERT_TRUE(statement.has_value()) << statement.error().message();
  ASSERT_TRUE(statement->step().value_or(false));
  // The view points into memory of the statement, which SQLite may free or reuse at the next step,
  // so it is compared before the statement moves on.
  auto text = statement->get<std::string_view>(0);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, std::string_view("文本\0x", 8));
  // SQLite itself would turn the integer 5 into the text "5" here. The wrapper refuses instead, so
  // a wrong column type is reported and not converted.
  auto number = statement->get<std::string_view>(1);
  ASSERT_FALSE(number.has_value());
  EXPECT_EQ(number.error().message(), "Invalid column type Integer at index: 1, name: i");
  ASSERT_TRUE(statement->step().value_or(false));
  // The same NULL is read twice: as an optional it is a value, as a plain view it is an error. The
  // type asked for decides whether NULL is allowed.
  auto none = statement->get<std::optional<std::string_view>>(0);
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_EQ(*none, std::nullopt);
  auto null_text = statement->get<std::string_view>(0);
  ASSERT_FALSE(null_text.has_value());
  EXPECT_EQ(null_text.error().message(), "Invalid column type Null at index: 0, name: s");
}

TEST_F(SqliteTest, ReadErrorsNameTheProblem) {
  ASSERT_TRUE(conn().execute("INSERT INTO t(id,i,s) VALUES(1,5,'x')"));
  struct Case {
    const char* name;
    Result<std::int64_t> got;
    const char* text;
  };
  // All calls run while the array is being built, so the results must hold their error texts on
  // their own, after the statements they came from are gone. The one row has 5 in i, 'x' in s and
  // NULL in r, which supplies the type errors. Indexes in the messages count from 0, parameters in
  // SQL from 1.
  Case cases[] = {
      {"no row", conn().query_row<std::int64_t>("SELECT i FROM t WHERE id=9"), "Query returned no rows"},
      {"text read as integer", conn().query_row<std::int64_t>("SELECT s FROM t"),
       "Invalid column type Text at index: 0, name: s"},
      {"null read as integer", conn().query_row<std::int64_t>("SELECT r FROM t"),
       "Invalid column type Null at index: 0, name: r"},
      {"too few parameters", conn().query_row<std::int64_t>("SELECT i FROM t WHERE id=?1"),
       "Wrong number of parameters passed to query. Got 0, needed 1"},
      {"too many parameters", conn().query_row<std::int64_t>("SELECT i FROM t", 1),
       "Wrong number of parameters passed to query. Got 1, needed 0"},
      {"two statements", conn().query_row<std::int64_t>("SELECT 1; SELECT 2"), "Multiple statements provided"},
      {"bad sql", conn().query_row<std::int64_t>("SELEC 1"), "near \"SELEC\": syntax error"},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.got.has_value()) << c.name;
    EXPECT_EQ(c.got.error().message(), c.text) << c.name;
  }
  // query_optional turns the missing row into a successful empty answer; the same query through
  // query_row is the "no row" error above.
  auto missing = conn().query_optional<std::int64_t>("SELECT i FROM t WHERE id=9");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, std::nullopt);
}

// Callers can tell a missing row and a full disk from other failures by kind, without comparing
// texts. A wrong column type and bad SQL both stay in the general kind.
TEST_F(SqliteTest, FailuresCarryTheirKind) {
  ASSERT_TRUE(conn().execute("INSERT INTO t(id,i,s) VALUES(1,5,'x')"));
  auto missing = conn().query_row<std::int64_t>("SELECT i FROM t WHERE id=9");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Error::not_found("Query returned no rows"));
  auto mistyped = conn().query_row<std::int64_t>("SELECT s FROM t");
  ASSERT_FALSE(mistyped);
  EXPECT_EQ(mistyped.error().kind(), ErrorKind::other);
  auto bad = conn().query_row<std::int64_t>("SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::other);
  // A file that may not grow: a write, by statement or by batch, is full.
  auto pages = conn().query_row<std::int64_t>("PRAGMA page_count");
  ASSERT_TRUE(pages);
  // The limit is set to the present page count, so any insert that needs a new page fails. The
  // text of 64 KiB is as long as SQLite's largest page, so with its row header it cannot fit into
  // the pages already there.
  ASSERT_TRUE(conn().execute_batch("PRAGMA max_page_count=" + std::to_string(*pages)));
  const std::string big(64 * 1024, 'x');
  auto full = conn().execute("INSERT INTO t(id,s) VALUES(2,?1)", big);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), Error::storage_full("database or disk is full"));
  auto full_batch = conn().execute_batch("INSERT INTO t(id,s) VALUES(3,'" + big + "')");
  ASSERT_FALSE(full_batch);
  EXPECT_EQ(full_batch.error(), Error::storage_full("database or disk is full"));
}

// Leaving the scope without commit undoes row 1, so the count is 0; the second transaction commits
// row 2, and the count is 1. The connection must be free again after either end.
TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
  {
    auto tx = Transaction::begin(conn());
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(conn().execute("INSERT INTO t(id) VALUES(1)"));
    EXPECT_TRUE(conn().in_transaction());
  }
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_EQ(conn().query_row<std::int64_t>("SELECT COUNT(*) FROM t").value(), 0);

  auto tx = Transaction::begin(conn());
  ASSERT_TRUE(tx.has_value());
  ASSERT_TRUE(conn().execute("INSERT INTO t(id) VALUES(2)"));
  ASSERT_TRUE(tx->commit());
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_EQ(conn().query_row<std::int64_t>("SELECT COUNT(*) FROM t").value(), 1);
}

TEST_F(SqliteTest, FailedCommitRollsBackAndAnswersTheCommitError) {
  ASSERT_TRUE(conn().execute_batch("PRAGMA foreign_keys=ON;"
                                   "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
                                   "CREATE TABLE child(p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"));
  auto tx = Transaction::begin(conn());
  ASSERT_TRUE(tx.has_value());
  ASSERT_TRUE(conn().execute("INSERT INTO child(p) VALUES(42)"));  // checked only at COMMIT
  // SQLite leaves the transaction open when a deferred constraint fails at COMMIT. commit()
  // therefore has to roll back itself, and still answer the error of the COMMIT rather than the
  // outcome of the rollback.
  auto committed = tx->commit();
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(committed.error().message(), "FOREIGN KEY constraint failed");
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_EQ(conn().query_row<std::int64_t>("SELECT COUNT(*) FROM child").value(), 0);
}

// 500 rows of 200 bytes are about 100 KB, at least 25 pages of 4096 bytes, so the copy cannot
// finish in a single small step. The inserts share one transaction, which is committed before the
// copy starts.
TEST_F(SqliteTest, BackupCopiesTheWholeDatabase) {
  auto tx = Transaction::begin(conn());
  ASSERT_TRUE(tx.has_value());
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(conn().execute("INSERT INTO t(id,s) VALUES(?1,?2)", i, std::string(200, 'x')));
  }
  ASSERT_TRUE(tx->commit());
  auto copy = Connection::open(dir_.path() / "copy.sqlite");
  ASSERT_TRUE(copy.has_value());
  ASSERT_TRUE(backup(conn(), *copy, 5));  // many steps
  EXPECT_EQ(copy->query_row<std::int64_t>("SELECT COUNT(*) FROM t").value(), 500);
}

// SQLite creates a missing file but not a missing directory, so this path cannot be opened.
TEST(SqliteOpen, FailsWithSqlitesText) {
  TempDir dir;
  auto opened = Connection::open(dir.path() / "missing" / "x.sqlite");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), "unable to open database file");
}

}  // namespace
}  // namespace vurn::storage::sqlite
