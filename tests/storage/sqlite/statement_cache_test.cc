/*
 * Checks which statements a connection keeps prepared between calls, and that keeping them changes
 * no answer. The helpers ask SQLite itself for the statements open on the connection, so the tests
 * see what is really kept, still running or still bound. Most tests run calls through execute and
 * the query methods and then expect a certain number of open statements, all idle. Others change
 * the schema, run the same query inside itself, overfill the cache, or move and close the
 * connection. Shared transactions are played by a small class that counts how often the connection
 * ends it.
 */
#include "storage/sqlite/connection.h"
#include "storage/sqlite/statement_cache.h"
#include "storage/sqlite/transaction.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace vurn::storage::sqlite {
namespace {

using vurn::testing::TempDir;

// Every statement open on the connection: its text, its text with the
// values bound now, and whether it is running.
struct OpenStatement {
  // The text exactly as it was prepared; the counts below compare it letter by letter.
  std::string sql;
  std::string bound;
  // True from a step that gave a row until the statement is finished or reset.
  bool running = false;
};

// Walks SQLite's own list, so statements kept by the cache and those held by a caller both appear.
// It prepares nothing itself, so looking does not change the counts.
std::vector<OpenStatement> open_statements(const Connection& connection) {
  std::vector<OpenStatement> out;
  sqlite3* db = connection.handle();
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr; s = sqlite3_next_stmt(db, s)) {
    // SQLite allocates this text, so it must be given back with sqlite3_free. It can be null, for
    // example when the expanded text would pass the length limit; sqlite3_free accepts null.
    char* bound = sqlite3_expanded_sql(s);
    out.push_back({sqlite3_sql(s), bound ? bound : "", sqlite3_stmt_busy(s) != 0});
    sqlite3_free(bound);
  }
  return out;
}

// Texts that differ only in spaces or letter case count as different statements.
std::size_t count_of(const Connection& connection, std::string_view sql) {
  auto all = open_statements(connection);
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [sql](const OpenStatement& s) { return s.sql == sql; }));
}

class StatementCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(path());
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    conn_.emplace(std::move(*opened));
    // execute_batch leaves no statement behind, so the counts in the tests start from zero.
    ASSERT_TRUE(conn().execute_batch("CREATE TABLE t(id INTEGER PRIMARY KEY, s TEXT)"));
  }
  Connection& conn() { return *conn_; }
  std::filesystem::path path() const { return dir_.path() / "test.sqlite"; }

  // No statement left running or holding a value: each parameter reads NULL.
  void expect_all_idle() {
    // A value left bound would show in the expanded text, as in VALUES(1,'secret') where
    // VALUES(NULL,NULL) is expected.
    for (const auto& s : open_statements(conn())) {
      EXPECT_FALSE(s.running) << s.sql;
      EXPECT_EQ(s.bound, unbound(s.sql));
    }
  }
  // Replaces each ? and the digits after it by NULL: "id>=?1" becomes "id>=NULL". It does not look
  // for quotes, so the SQL used in these tests must not have a question mark inside a literal.
  static std::string unbound(const std::string& sql) {
    std::string out;
    for (std::size_t i = 0; i < sql.size(); ++i) {
      if (sql[i] != '?') {
        out += sql[i];
        continue;
      }
      while (i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9') ++i;
      out += "NULL";
    }
    return out;
  }

  TempDir dir_;
  std::optional<Connection> conn_;
};

TEST(StatementCacheText, KeepsOnlyStatementsThatCannotControlTransactions) {
  struct Case {
    const char* sql;
    bool kept;
  };
  // The first word decides, in any letter case, after white space and comments are skipped. It
  // must match as a whole, so SELECTED is not kept, and words inside a comment do not count. A
  // comment that never closes, like text with no word at all, leaves nothing to decide by and is
  // not kept.
  const Case cases[] = {
      {"SELECT 1", true},
      {"  \n\tselect 1", true},
      {"/* a */ -- b\nInsert INTO t VALUES(1)", true},
      {"UPDATE t SET s=1", true},
      {"DELETE FROM t", true},
      {"REPLACE INTO t VALUES(1)", true},
      {"WITH a AS (SELECT 1) SELECT * FROM a", true},
      {"VALUES(1)", true},
      {"BEGIN", false},
      {"begin immediate", false},
      {"COMMIT", false},
      {"END", false},
      {"ROLLBACK", false},
      {"SAVEPOINT s", false},
      {"RELEASE s", false},
      {"ATTACH 'x' AS y", false},
      {"DETACH y", false},
      {"PRAGMA journal_mode", false},
      {"PRAGMA wal_checkpoint", false},
      {"VACUUM", false},
      {"VACUUM INTO 'copy'", false},
      {"ANALYZE", false},
      {"REINDEX", false},
      {"EXPLAIN SELECT 1", false},
      {"CREATE TABLE u(a)", false},
      {"DROP TABLE t", false},
      {"SELECTED", false},
      {"-- SELECT 1", false},
      {"/* SELECT 1", false},
      {"/* SELECT */ BEGIN", false},
      {"", false},
      {" ;", false},
  };
  for (const auto& c : cases) EXPECT_EQ(StatementCache::cacheable(c.sql), c.kept) << c.sql;
}

TEST_F(StatementCacheTest, RepeatedCallsReuseOneStatement) {
  const char* insert = "INSERT INTO t(id,s) VALUES(?1,?2)";
  const char* count = "SELECT COUNT(*) FROM t WHERE id>=?1";
  // After round i the table holds ids 0 to i, so the count is i + 1. A kept statement that was not
  // reset or bound anew would answer an old number. Sixty calls in all use two texts, so two
  // statements remain.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(conn().execute(insert, i, std::string("x")));
    ASSERT_EQ(conn().query_row<std::int64_t>(count, 0).value(), i + 1);
    // COUNT gives a row even when nothing matches, so this has a value; it also binds another
    // number to the kept statement between two uses with 0.
    ASSERT_TRUE(conn().query_optional<std::int64_t>(count, 100).has_value());
  }
  EXPECT_EQ(open_statements(conn()).size(), 2u);
  EXPECT_EQ(count_of(conn(), insert), 1u);
  EXPECT_EQ(count_of(conn(), count), 1u);
  expect_all_idle();

  // What prepare() hands out stays the caller's own.
  {
    auto own = conn().prepare(count);
    ASSERT_TRUE(own.has_value());
    // The cache has an idle statement with this very text, yet prepare() makes a new one. If it
    // lent the kept one, a later call could reset it under the caller.
    EXPECT_EQ(count_of(conn(), count), 2u);
  }
  EXPECT_EQ(count_of(conn(), count), 1u);
}

TEST_F(StatementCacheTest, OtherStatementsArePreparedEachTimeAndRefusedAlike) {
  struct Case {
    const char* sql;
    const char* error;  // null: runs
  };
  // The texts with two statements begin with SELECT, so the first word alone would let them in; it
  // is the rest after the semicolon that gets them refused. "SELECT 1; garbage" is refused for
  // that rest before its syntax matters.
  const Case cases[] = {
      {"PRAGMA user_version", nullptr},
      {"CREATE TABLE IF NOT EXISTS u(a)", nullptr},
      {"SELECT 1; SELECT 2", "Multiple statements provided"},
      {"SELECT 1; garbage", "Multiple statements provided"},
      {"SELEC 1", "near \"SELEC\": syntax error"},
      {"SELECT * FROM missing", "no such table: missing"},
      {"  ", "SQL text holds no statement"},
  };
  for (const auto& c : cases) {
    // The second round shows that the first left nothing behind that alters the answer.
    for (int round = 0; round < 2; ++round) {
      auto got = conn().query_optional<std::int64_t>(c.sql);
      if (c.error) {
        ASSERT_FALSE(got.has_value()) << c.sql;
        EXPECT_EQ(got.error().message(), c.error) << c.sql << " round " << round;
      } else {
        EXPECT_TRUE(got.has_value()) << c.sql << ": " << got.error().message();
      }
    }
    // Neither a refused text nor one that ran without being cacheable may stay open.
    EXPECT_TRUE(open_statements(conn()).empty()) << c.sql;
  }
  // A trailing terminator is allowed, and the text is kept as given.
  for (int round = 0; round < 2; ++round) EXPECT_EQ(conn().query_row<std::int64_t>("SELECT 7; \n").value(), 7);
  // Both rounds used the same kept statement, semicolon and line end included.
  EXPECT_EQ(open_statements(conn()).size(), 1u);
}

TEST_F(StatementCacheTest, NoValueOutlivesItsCall) {
  const char* insert = "INSERT INTO t(id,s) VALUES(?1,?2)";
  // The text is put into the kept statement here, so the check after it would find it if the call
  // did not clear its bindings.
  ASSERT_TRUE(conn().execute(insert, 1, std::string("secret")));
  expect_all_idle();

  // Too few values: refused before any is bound, nothing written.
  auto short_call = conn().execute(insert, 2);
  ASSERT_FALSE(short_call.has_value());
  EXPECT_EQ(short_call.error().message(), "Wrong number of parameters passed to query. Got 1, needed 2");
  EXPECT_EQ(conn().query_row<std::int64_t>("SELECT COUNT(*) FROM t").value(), 1);

  // Uses the insert that held a text before. The NULL read back shows that the earlier value is
  // not written again.
  ASSERT_TRUE(conn().execute(insert, 3, std::nullopt));
  EXPECT_EQ(conn().query_row<std::optional<std::string>>("SELECT s FROM t WHERE id=3").value(), std::nullopt);

  // A bind that fails after the first value was bound.
  sqlite3_limit(conn().handle(), SQLITE_LIMIT_LENGTH, 100);
  // The id 4 is bound first and fits; the text of 200 bytes then passes the limit of 100. The
  // failure must clear the id as well, or it would stay in the kept statement. The statements'
  // expanded texts stay below 100 bytes, so expect_all_idle can still read them.
  auto too_big = conn().execute(insert, 4, std::string(200, 'y'));
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().message(), "string or blob too big");
  expect_all_idle();
}

TEST_F(StatementCacheTest, FailuresLeaveNothingRunning) {
  // Three rows, so a query that reads one row leaves others waiting and its statement is
  // unfinished until it is reset.
  ASSERT_TRUE(conn().execute("INSERT INTO t(id,s) VALUES(1,'a'),(2,'b'),(3,NULL)"));
  struct Case {
    const char* name;
    std::function<void(Connection&)> call;
  };
  // Each call ends before its statement has run to completion. In the last one
  // -9223372036854775807 - 1 is the smallest 64-bit integer, whose absolute value does not fit, so
  // the error comes while stepping and not while preparing.
  const Case cases[] = {
      {"constraint violation",
       [](Connection& c) { EXPECT_FALSE(c.execute("INSERT INTO t(id,s) VALUES(?1,?2)", 1, std::string("dup"))); }},
      {"read of the wrong type, with rows left",
       [](Connection& c) { EXPECT_FALSE(c.query_row<std::int64_t>("SELECT s FROM t WHERE id>=?1 ORDER BY id", 1)); }},
      {"only the first of several rows read",
       [](Connection& c) { EXPECT_EQ(c.query_row<std::string>("SELECT s FROM t ORDER BY id").value(), "a"); }},
      {"error while stepping",
       [](Connection& c) {
         auto got = c.query_row<std::int64_t>("SELECT abs(-9223372036854775807 - ?1)", 1);
         ASSERT_FALSE(got.has_value());
         EXPECT_EQ(got.error().message(), "integer overflow");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first round prepares the statement, the second meets it as the failure left it.
    for (int round = 0; round < 2; ++round) c.call(conn());
    expect_all_idle();
    // A running statement would keep the commit from finishing and the table
    // locked.
    auto tx = Transaction::begin(conn());
    ASSERT_TRUE(tx.has_value());
    // The failing call now runs inside a transaction. The duplicate key undoes its own statement
    // but leaves the transaction open, so the update and the commit after it must still work.
    c.call(conn());
    ASSERT_TRUE(conn().execute("UPDATE t SET s=s"));
    ASSERT_TRUE(tx->commit());
    EXPECT_FALSE(conn().in_transaction());
  }
  // SQLite refuses to drop a table while a statement is still reading it, so success means that
  // none is.
  EXPECT_TRUE(conn().execute_batch("DROP TABLE t")) << conn().last_error();
}

TEST_F(StatementCacheTest, SchemaChangesStillWork) {
  // The star is what makes this case hard: the statement is prepared while the table has two
  // columns and must answer three after the ALTER.
  const char* select = "SELECT * FROM t WHERE id=?1";
  ASSERT_TRUE(conn().execute("INSERT INTO t(id,s) VALUES(?1,?2)", 1, std::string("a")));
  ASSERT_TRUE(conn().query_row<std::int64_t>(select, 1));

  ASSERT_TRUE(conn().execute_batch("ALTER TABLE t ADD COLUMN n INTEGER DEFAULT 5"));
  // SQLite prepares the kept statement again when it is stepped, so the number of columns has to
  // be taken after that, not from the time it was first prepared.
  auto widened = conn().query_row<std::tuple<std::int64_t, std::string, std::int64_t>>(select, 1);
  ASSERT_TRUE(widened.has_value()) << widened.error().message();
  EXPECT_EQ(std::get<2>(*widened), 5);

  // VACUUM fails while any statement on the connection is running, so the kept ones must be idle
  // here.
  ASSERT_TRUE(conn().execute_batch("VACUUM")) << conn().last_error();
  ASSERT_TRUE(conn().query_row<std::int64_t>(select, 1));

  ASSERT_TRUE(conn().execute_batch("DROP TABLE t")) << conn().last_error();
  // Preparing the kept text again fails because the table is gone, and the caller gets the same
  // message as for a new statement.
  auto gone = conn().query_row<std::int64_t>(select, 1);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message(), "no such table: t");
  auto insert_gone = conn().execute("INSERT INTO t(id,s) VALUES(?1,?2)", 2, std::string("b"));
  ASSERT_FALSE(insert_gone.has_value());
  EXPECT_EQ(insert_gone.error().message(), "no such table: t");

  // The same two texts must work again after they failed; a failure may not leave an unusable
  // statement in the cache.
  ASSERT_TRUE(conn().execute_batch("CREATE TABLE t(id INTEGER PRIMARY KEY, s TEXT)"));
  ASSERT_TRUE(conn().execute("INSERT INTO t(id,s) VALUES(?1,?2)", 2, std::string("b")));
  auto back = conn().query_row<std::tuple<std::int64_t, std::string>>(select, 2);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(std::get<1>(*back), "b");
  // One statement for the select and one for the insert, so the failures and schema changes left
  // no duplicates.
  EXPECT_EQ(open_statements(conn()).size(), 2u);
}

// Does not own the connection, which must outlive it at the same address. Tests call end()
// directly, and the connection calls it when transaction control arrives; `ends` counts both.
class CountingShared : public SharedTransaction {
 public:
  explicit CountingShared(Connection& connection) : connection_(connection) {}
  void begin() {
    // BEGIN runs before the registration; otherwise the connection would meet it as transaction
    // control on the shared transaction it is about to open.
    ASSERT_TRUE(connection_.execute_batch("BEGIN DEFERRED"));
    connection_.set_shared_transaction(this);
  }
  Result<void> end() override {
    ++ends;
    // Unregistered before COMMIT for the same reason: the COMMIT would otherwise lead back into
    // end().
    connection_.set_shared_transaction(nullptr);
    return connection_.execute_batch("COMMIT");
  }
  int ends = 0;

 private:
  Connection& connection_;
};

// Each time, as with no statement kept: transaction control ends the shared
// transaction first; a savepoint nests inside it.
TEST_F(StatementCacheTest, TransactionControlMeetsTheSharedTransactionEveryTime) {
  CountingShared shared(conn());
  const char* insert = "INSERT INTO t(id,s) VALUES(?1,?2)";
  struct Case {
    std::vector<const char*> statements;  // run in order through execute
    bool ends;
    const char* error;  // what the last one answers
  };
  const Case cases[] = {
      {{"BEGIN", "COMMIT"}, true, nullptr},
      {{"COMMIT"}, true, "cannot commit - no transaction is active"},
      {{"SAVEPOINT own", "RELEASE own"}, false, nullptr},
      {{"PRAGMA journal_mode"}, true, nullptr},
  };
  // Stops at the first failure, so the answer is either that error or the result of the last
  // statement.
  const auto run = [this](const Case& c) -> Result<std::size_t> {
    Result<std::size_t> got;
    for (const char* sql : c.statements) {
      if (got = conn().execute(sql); !got) break;
    }
    return got;
  };
  int id = 0;
  int ends = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statements.front());
    // The second round matters most: had the first one left a kept BEGIN or COMMIT, running it
    // again could pass by the shared transaction.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      shared.begin();
      ASSERT_TRUE(conn().execute(insert, ++id, std::string("in")));
      auto got = run(c);
      if (c.ends) ++ends;
      EXPECT_EQ(shared.ends, ends);
      EXPECT_EQ(conn().in_shared_transaction(), !c.ends);
      // Holds in both kinds of case: a shared transaction that is still open does not count as one
      // the caller began.
      EXPECT_FALSE(conn().in_transaction());
      if (!c.ends) {
        // The savepoint case leaves the shared transaction open, so it is ended here to let the
        // next round begin another; the expected number goes up with it.
        ASSERT_TRUE(shared.end());
        ++ends;
      }
      if (c.error) {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message(), c.error);
      } else {
        EXPECT_TRUE(got.has_value()) << got.error().message();
      }
    }
  }
  // The insert was committed by each end, and it alone is kept.
  EXPECT_EQ(conn().query_row<std::int64_t>("SELECT COUNT(*) FROM t").value(), id);
  // Four cases in two rounds ran the insert eight times, inside eight shared transactions, with
  // one statement.
  EXPECT_EQ(count_of(conn(), insert), 1u);
  for (const auto& s : open_statements(conn())) {
    EXPECT_TRUE(s.sql == insert || s.sql == std::string("SELECT COUNT(*) FROM t")) << s.sql;
  }

  // A kept statement run inside a shared transaction stays inside it.
  shared.begin();
  ASSERT_TRUE(conn().execute(insert, ++id, std::string("in")));
  EXPECT_TRUE(conn().in_shared_transaction());
  EXPECT_EQ(shared.ends, ends);
  ASSERT_TRUE(shared.end());
}

// Shared transactions that come and go leave the kept statements prepared
// (SQLite prepares every statement again when an authorizer is set or
// removed), and a moved connection still meets transaction control.
TEST_F(StatementCacheTest, SharedTransactionsLeaveKeptStatementsPrepared) {
  const char* insert = "INSERT INTO t(id,s) VALUES(?1,?2)";
  int id = 0;
  {
    CountingShared shared(conn());
    // Inserts alternate between inside and outside a shared transaction, so the kept statement is
    // used across each begin and end. Five rounds add ten rows.
    for (int round = 0; round < 5; ++round) {
      shared.begin();
      ASSERT_TRUE(conn().execute(insert, ++id, std::string("in")));
      ASSERT_TRUE(shared.end());
      ASSERT_TRUE(conn().execute(insert, ++id, std::string("out")));
    }
  }
  int prepared_again = 0;
  sqlite3* db = conn().handle();
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr; s = sqlite3_next_stmt(db, s)) {
    // SQLite counts how often it prepared a statement again; the last argument 0 reads the counter
    // without clearing it.
    prepared_again += sqlite3_stmt_status(s, SQLITE_STMTSTATUS_REPREPARE, 0);
  }
  EXPECT_EQ(prepared_again, 0);

  Connection moved = std::move(conn());
  // Destroys the object that was moved from, so the new connection cannot depend on anything at
  // the old address. conn() must not be used after this.
  conn_.reset();
  // Needs a new object, because the first one referred to the old connection.
  CountingShared shared(moved);
  shared.begin();
  ASSERT_TRUE(moved.execute(insert, ++id, std::string("in")));
  // Ends the shared transaction, which commits its insert, and then opens an ordinary one; that is
  // why in_transaction() holds two lines on.
  ASSERT_TRUE(moved.execute("BEGIN"));
  EXPECT_EQ(shared.ends, 1);
  EXPECT_TRUE(moved.in_transaction());
  ASSERT_TRUE(moved.execute("COMMIT"));
  EXPECT_EQ(moved.query_row<std::int64_t>("SELECT COUNT(*) FROM t").value(), id);
}

// nested(n): n, counted down through the same query run inside itself.
void nested(sqlite3_context* context, int, sqlite3_value** argv) {
  // The pointer was handed over when the function was registered, so the connection must not move
  // while the function is in use.
  auto& connection = *static_cast<Connection*>(sqlite3_user_data(context));
  const std::int64_t depth = sqlite3_value_int64(argv[0]);
  if (depth == 0) return sqlite3_result_int64(context, 0);
  // The outer statement with this same text is still being stepped. Lending it again would reset
  // it in the middle of its own row, so the inner call needs another one.
  auto inner = connection.query_row<std::int64_t>("SELECT nested(?1)", depth - 1);
  if (!inner) return sqlite3_result_error(context, inner.error().message().c_str(), -1);
  // Each level adds one on the way back: nested(0) is 0, nested(1) is 1, and nested(4) is 4.
  sqlite3_result_int64(context, *inner + 1);
}

// fill(): runs more distinct queries than the cache holds.
void fill(sqlite3_context* context, int, sqlite3_value**) {
  auto& connection = *static_cast<Connection*>(sqlite3_user_data(context));
  // Each number makes a text of its own, so these queries ask for more places than there are while
  // the statement that called fill() is still lent.
  for (std::size_t i = 0; i < StatementCache::kCapacity + 8; ++i) {
    if (!connection.query_row<std::int64_t>("SELECT " + std::to_string(i))) {
      return sqlite3_result_error(context, "inner query failed", -1);
    }
  }
  sqlite3_result_int64(context, 1);
}

TEST_F(StatementCacheTest, NestedCallsOfTheSameQueryGetStatementsOfTheirOwn) {
  ASSERT_EQ(sqlite3_create_function(conn().handle(), "nested", 1, SQLITE_UTF8, &conn(), &nested, nullptr, nullptr),
            SQLITE_OK);
  for (int round = 0; round < 2; ++round) {
    // Depths 4, 3, 2, 1 and 0 run inside one another, so five statements with the same text are
    // active at the deepest point.
    auto got = conn().query_row<std::int64_t>("SELECT nested(?1)", 4);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, 4);
  }
  // The extra statements of the inner calls are closed when they come back, and one stays for the
  // next call.
  EXPECT_EQ(count_of(conn(), "SELECT nested(?1)"), 1u);
  expect_all_idle();
}

TEST_F(StatementCacheTest, HoldsAtMostItsCapacityDroppingTheLeastRecentlyUsed) {
  const auto text = [](std::size_t i) { return "SELECT " + std::to_string(i); };
  // Fills each place once; the order of use is then 0, 1, 2 and so on, with 0 the oldest.
  for (std::size_t i = 0; i < StatementCache::kCapacity; ++i) ASSERT_TRUE(conn().query_row<std::int64_t>(text(i)));
  EXPECT_EQ(open_statements(conn()).size(), StatementCache::kCapacity);
  // Using 0 again makes 1 the oldest, so the next new text drops 1. A cache that went by the order
  // of insertion would drop 0 instead.
  ASSERT_TRUE(conn().query_row<std::int64_t>(text(0)));  // now the most recent
  ASSERT_TRUE(conn().query_row<std::int64_t>(text(StatementCache::kCapacity)));
  EXPECT_EQ(open_statements(conn()).size(), StatementCache::kCapacity);
  EXPECT_EQ(count_of(conn(), text(0)), 1u);
  EXPECT_EQ(count_of(conn(), text(1)), 0u);
  EXPECT_EQ(count_of(conn(), text(StatementCache::kCapacity)), 1u);

  // A statement lent while others push it to the end of the line stays.
  ASSERT_EQ(sqlite3_create_function(conn().handle(), "fill", 0, SQLITE_UTF8, &conn(), &fill, nullptr, nullptr),
            SQLITE_OK);
  // While fill() runs, its queries push out whatever is idle. The outer statement is in use and
  // must survive, and the total must be back at the capacity afterwards.
  ASSERT_EQ(conn().query_row<std::int64_t>("SELECT fill()").value(), 1);
  EXPECT_EQ(open_statements(conn()).size(), StatementCache::kCapacity);
  EXPECT_EQ(count_of(conn(), "SELECT fill()"), 1u);
  expect_all_idle();
}

TEST_F(StatementCacheTest, ClosingFinalizesWhatIsKept) {
  // In WAL mode the log file exists while the database is in use and goes when the last connection
  // closes cleanly, so its presence shows from outside whether the connection really closed.
  ASSERT_TRUE(conn().execute_batch("PRAGMA journal_mode=WAL"));
  const char* insert = "INSERT INTO t(id,s) VALUES(?1,?2)";
  ASSERT_TRUE(conn().execute(insert, 1, std::string("a")));
  ASSERT_TRUE(conn().query_row<std::int64_t>("SELECT COUNT(*) FROM t"));
  auto wal = path();
  // += appends to the file name itself, giving test.sqlite-wal; /= would add a path component.
  wal += "-wal";
  ASSERT_TRUE(std::filesystem::exists(wal));

  // A moved connection takes what it keeps along.
  Connection moved(std::move(conn()));
  EXPECT_FALSE(conn().is_open());
  EXPECT_EQ(open_statements(moved).size(), 2u);
  // Runs the insert that was prepared before the move, and the count stays at two, so it was found
  // again and not prepared anew.
  ASSERT_TRUE(moved.execute(insert, 2, std::string("b")));
  EXPECT_EQ(open_statements(moved).size(), 2u);

  // The last connection to close removes the log: it closed for real.
  moved.close();
  EXPECT_FALSE(moved.is_open());
  EXPECT_FALSE(std::filesystem::exists(wal));
  // This text was kept until the close. The call must be refused with the connection's own message
  // and not reach a finalized statement.
  auto closed = moved.execute(insert, 3, std::string("c"));
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().message(), "Database connection is closed");

  // Assigned over, a connection closes first, its kept statements with it.
  auto first = Connection::open(path());
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->execute(insert, 4, std::string("d")));
  ASSERT_TRUE(std::filesystem::exists(wal));
  // Uses a file of its own, so it does not hold the first database open and the first log can
  // disappear.
  auto other = Connection::open(dir_.path() / "other.sqlite");
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(other->query_row<std::int64_t>("SELECT 1"));
  *first = std::move(*other);
  // The log of the first database is gone, so assignment closed the old connection, including its
  // kept insert.
  EXPECT_FALSE(std::filesystem::exists(wal));
  // The one statement is the SELECT 1 that came with the assigned connection; running it again
  // below adds no other.
  EXPECT_EQ(open_statements(*first).size(), 1u);
  EXPECT_EQ(first->query_row<std::int64_t>("SELECT 1").value(), 1);
  EXPECT_EQ(open_statements(*first).size(), 1u);
}

}  // namespace
}  // namespace vurn::storage::sqlite
