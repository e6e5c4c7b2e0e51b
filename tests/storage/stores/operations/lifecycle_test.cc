/*
 * Checks the life of a row in control_operations: created once per principal and key, moved
 * between states, read, listed in pages, cancelled, and swept when a start finds it running. Calls
 * go through run() to the fixture's database, while exec and query write and read the tables
 * directly, so a test can seed rows and look past the functions it checks. Time comes from a test
 * clock that stands still until a test advances it, which makes an unwanted rewrite of a timestamp
 * visible.
 */
#include "storage/stores/operations/lifecycle.h"

#include "storage/stores/operations/resources.h"
#include "storage/stores/operations/schema.h"
#include "support/service_db_fixture.h"
#include "support/test_clock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace vurn::storage::db_operations {
namespace {

using Kind = BeginOutcome::Kind;

class OperationsTest : public db_fixture::ServiceDbTest {
 protected:
  void SetUp() override {
    // Keep this ahead of the base SetUp, so that the test clock is already in place when the base
    // fixture sets itself up.
    clock_ = time_;
    ServiceDbTest::SetUp();
  }
  BeginOutcome begin(const std::string& key, const std::string& method = "save_source",
                     const std::string& fingerprint = "fp", const std::string& principal = "owner") {
    // The helper puts the key first and the principal last so that tests can leave defaults out;
    // begin_operation wants the principal first. A failure is reported here and yields a blank
    // outcome, so the calling test runs on.
    auto begun = run(begin_operation(db(), principal, key, method, fingerprint));
    EXPECT_TRUE(begun) << begun.error().message();
    return begun ? *begun : BeginOutcome{};
  }
  Result<bool> move(const std::string& id, const std::string& from, const std::string& to) {
    return run(transition_operation(db(), id, from, to));
  }
  // Joins the four columns into one string, so two snapshots compare unequal if any of them
  // changed. Principal, key and created_at are not part of it.
  std::string row_of(const std::string& id) {
    return query<std::string>("SELECT method||'|'||fingerprint||'|'||state||'|'||updated_at FROM control_operations "
                              "WHERE id='" + id + "'");
  }
  // Writes the row directly, which lets a test choose principals, states and times that
  // begin_operation would not give. Both timestamps get the same value, and the key is derived
  // from the id ("a" gives "key-a") so that rows of one principal do not share a key. The values
  // are positional and must follow the table's column order.
  void insert(const std::string& id, const std::string& principal, const std::string& state, std::int64_t at) {
    exec("INSERT INTO control_operations VALUES('" + id + "','" + principal + "','key-" + id + "','m','f','" + state +
         "'," + std::to_string(at) + "," + std::to_string(at) + ")");
  }

  std::shared_ptr<vurn::testing::TestClock> time_ = std::make_shared<vurn::testing::TestClock>();
};

TEST_F(OperationsTest, BeginCreatesThenRecognisesTheRequestOrRefusesOtherContent) {
  const BeginOutcome created = begin("k1");
  ASSERT_EQ(created.kind, Kind::kCreated);
  EXPECT_EQ(created.record.id.size(), 36u);
  EXPECT_EQ(created.record.state, "accepted");
  EXPECT_EQ(created.record.created_at, created.record.updated_at);
  EXPECT_TRUE(created.record.resources.empty());
  EXPECT_FALSE(created.record.cancel_requested);

  // A resource is added between the two calls, so the second begin shows that it loads what is
  // stored for the operation and does not just return a blank record.
  ASSERT_TRUE(on_db([id = created.record.id](sqlite::Connection& c) {
    return record_operation_resource(c, id, "source", "s1", "intent");
  }));
  const BeginOutcome again = begin("k1");
  ASSERT_EQ(again.kind, Kind::kExisting);
  EXPECT_EQ(again.record.id, created.record.id);
  EXPECT_EQ(again.record.resources, (std::vector<OperationResource>{{"source", "s1", "intent"}}));

  // Taken before the conflicting calls: a refused request must leave the stored method,
  // fingerprint, state and time as they were.
  const std::string stored = row_of(created.record.id);
  EXPECT_EQ(begin("k1", "save_source", "other-fp").kind, Kind::kConflict);
  EXPECT_EQ(begin("k1", "delete_source", "fp").kind, Kind::kConflict);
  EXPECT_EQ(row_of(created.record.id), stored);
  // The key is unique per principal, so the same key from another principal starts an operation of
  // its own. Five calls with "k1" therefore leave two rows.
  const BeginOutcome automation = begin("k1", "save_source", "fp", "automation");
  EXPECT_EQ(automation.kind, Kind::kCreated);
  EXPECT_NE(automation.record.id, created.record.id);
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM control_operations"), 2);
}

TEST_F(OperationsTest, TransitionsOutsideTheStateMachineAreRefusedBeforeAnyDatabaseWork) {
  // Seven names give 49 pairs, including each name paired with itself and one name in the wrong
  // case.
  const std::string all[] = {"accepted", "running", "succeeded", "failed", "cancelled", "outcome_unknown", "Running"};
  int allowed = 0;
  for (const std::string& from : all) {
    for (const std::string& to : all) {
      // No row has this id, which separates the two kinds of refusal: an allowed pair succeeds
      // with false because nothing matched, while a forbidden pair is an error.
      auto moved = move("no-such-id", from, to);
      if (is_operation_transition(from, to)) {
        ++allowed;
        ASSERT_TRUE(moved) << from << "->" << to;
        EXPECT_FALSE(*moved) << from << "->" << to;  // no row
      } else {
        ASSERT_FALSE(moved) << from << "->" << to;
        EXPECT_EQ(moved.error().message(), "Invalid operation transition");
      }
    }
  }
  // The loop takes its expectation from is_operation_transition itself, so it would still pass if
  // that rule and the store changed together. This fixed count catches a pair added or lost.
  EXPECT_EQ(allowed, 6);
  // With the database thread gone, a refused pair still gets its own text:
  // nothing was sent.
  EXPECT_FALSE(on_db([](sqlite::Connection&) -> Result<void> { throw std::logic_error("end the thread"); }));
  // An allowed pair does have to reach the database, so here it fails with some other message.
  auto sent = move("x", "running", "succeeded");
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().message(), "Invalid operation transition");
  EXPECT_EQ(move("x", "running", "running").error().message(), "Invalid operation transition");
}

TEST_F(OperationsTest, TwoClaimsOfOneOperationGiveTrueThenFalse) {
  const std::string id = begin("k").record.id;
  ASSERT_TRUE(*move(id, "accepted", "running"));
  const std::string after_first = row_of(id);
  // Without this step a second write would store the same time as the first, and the comparison
  // below could not notice it.
  time_->advance(std::chrono::milliseconds(2));
  EXPECT_FALSE(*move(id, "accepted", "running"));
  EXPECT_EQ(row_of(id), after_first);  // updated_at keeps the first claim's time
  EXPECT_TRUE(*move(id, "running", "succeeded"));
  // The row is "succeeded" by now. A transition applies only while the row is still in the from
  // state, so this late one changes nothing and answers false.
  EXPECT_FALSE(*move(id, "running", "failed"));
}

// get_operation finds rows of "owner" and "automation" and treats a row of "user" like a missing
// one: a successful result holding an empty optional. get_operation_for matches exactly the
// principal it is given, so it finds the "user" row, yet hides an owner's row from "automation".
TEST_F(OperationsTest, GetKeepsToTheKnownPrincipals) {
  insert("own", "owner", "accepted", 1);
  insert("auto", "automation", "running", 2);
  insert("other", "user", "accepted", 3);
  EXPECT_TRUE(run(get_operation(db(), "own"))->has_value());
  EXPECT_TRUE(run(get_operation(db(), "auto"))->has_value());
  EXPECT_FALSE(run(get_operation(db(), "other"))->has_value());
  EXPECT_FALSE(run(get_operation(db(), "missing"))->has_value());
  EXPECT_TRUE(run(get_operation_for(db(), "other", "user"))->has_value());
  EXPECT_FALSE(run(get_operation_for(db(), "own", "automation"))->has_value());
  const auto own = run(get_operation_for(db(), "own", "owner"));
  ASSERT_TRUE(own && own->has_value());
  EXPECT_EQ((*own)->method, "m");
  EXPECT_EQ((*own)->created_at, 1);
}

TEST_F(OperationsTest, ListArgumentsAreCheckedBeforeAnyDatabaseWork) {
  struct Case {
    std::optional<std::string> state;
    std::size_t cursor_bytes;
    std::uint64_t limit;
    bool accepted;
  };
  // The cases sit on both sides of each bound: limits 1 and 100 pass while 0 and 101 fail, and a
  // cursor id of 128 bytes passes while 129 fails. State names are case-sensitive.
  const Case cases[] = {
      {std::nullopt, 0, 1, true},   {std::nullopt, 0, 100, true},  {std::nullopt, 0, 0, false},
      {std::nullopt, 0, 101, false}, {"running", 0, 50, true},     {"Running", 0, 50, false},
      {std::nullopt, 128, 50, true}, {std::nullopt, 129, 50, false},
  };
  for (const Case& c : cases) {
    std::optional<OperationCursor> before;
    // Zero bytes stands for no cursor at all, so a cursor with an empty id is not covered here.
    if (c.cursor_bytes > 0) before = OperationCursor{5, std::string(c.cursor_bytes, 'a')};
    auto page = run(list_operations(db(), c.state, before, c.limit));
    EXPECT_EQ(page.has_value(), c.accepted) << c.limit << " " << c.cursor_bytes;
    if (!page) {
      EXPECT_EQ(page.error().message(), "Invalid operation query");
    }
  }
}

TEST_F(OperationsTest, PagesGoNewestFirstWithoutSkippingOrRepeating) {
  // Three in one millisecond, ordered by id descending within it.
  insert("a", "owner", "accepted", 10);
  insert("c", "owner", "running", 10);
  insert("b", "automation", "accepted", 10);
  insert("d", "owner", "accepted", 20);
  insert("x", "user", "accepted", 30);  // never listed
  std::vector<std::string> seen;
  std::optional<OperationCursor> before;
  for (;;) {
    // With two items a page, the first page is d and c and the second b and a. The break falls
    // among three rows that share time 10, so a cursor holding the time alone would lose b and a
    // or repeat c; the id in it settles the order.
    auto page = run(list_operations(db(), std::nullopt, before, 2));
    ASSERT_TRUE(page) << page.error().message();
    for (const OperationRecord& r : page->items) seen.push_back(r.id);
    if (!page->next) break;
    EXPECT_EQ(page->next->second, page->items.back().id);
    before = page->next;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"d", "c", "b", "a"}));

  // The limit equals the number of listed rows. A full page with nothing after it must carry no
  // cursor, or callers would fetch an empty page.
  auto exact = run(list_operations(db(), std::nullopt, std::nullopt, 4));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->items.size(), 4u);
  EXPECT_FALSE(exact->next);
  auto accepted = run(list_operations(db(), "accepted", std::nullopt, 10));
  ASSERT_TRUE(accepted);
  // These are a, b and d: c is running, and x belongs to an unlisted principal.
  EXPECT_EQ(accepted->items.size(), 3u);
}

TEST_F(OperationsTest, CancelRecordsTheRequestOfLiveOperationsOnly) {
  EXPECT_FALSE(run(cancel_operation(db(), "missing"))->has_value());
  // An unknown id is answered with an empty optional and must not leave a cancellation row behind.
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM operation_cancellations"), 0);
  EXPECT_FALSE(*run(cancel_operation_requested(db(), "missing")));

  insert("done", "owner", "succeeded", 1);
  const auto done = run(cancel_operation(db(), "done"));
  ASSERT_TRUE(done && done->has_value());
  EXPECT_EQ((*done)->state, "succeeded");
  // A finished operation comes back unchanged and without a request, so callers have to look at
  // the record to learn whether the cancel took hold.
  EXPECT_FALSE((*done)->cancel_requested);

  insert("busy", "owner", "running", 1);
  const auto first = run(cancel_operation(db(), "busy"));
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ((*first)->state, "running");
  EXPECT_TRUE((*first)->cancel_requested);
  // No WHERE is needed, since "missing" and "done" left no rows and "busy" has the only one. The
  // repeated cancel below must keep this first time although the clock has moved.
  const auto requested_at = query<std::int64_t>("SELECT requested_at FROM operation_cancellations");
  time_->advance(std::chrono::milliseconds(2));
  EXPECT_TRUE((*run(cancel_operation(db(), "busy")))->cancel_requested);
  EXPECT_EQ(query<std::int64_t>("SELECT requested_at FROM operation_cancellations"), requested_at);

  // An accepted operation goes straight to "cancelled", whereas the running one above kept its
  // state and only gained a request for its worker to notice.
  const std::string waiting = begin("k").record.id;
  const auto cancelled = run(cancel_operation(db(), waiting));
  ASSERT_TRUE(cancelled && cancelled->has_value());
  EXPECT_EQ((*cancelled)->state, "cancelled");
  EXPECT_TRUE((*cancelled)->cancel_requested);
  EXPECT_GT((*cancelled)->updated_at, (*cancelled)->created_at - 1);
  // This is the claim a worker would make; it has to lose against the earlier cancel.
  EXPECT_FALSE(*move(waiting, "accepted", "running"));
  EXPECT_TRUE(*run(cancel_operation_requested(db(), waiting)));
}

TEST_F(OperationsTest, StartMarksOnlyRunningOperationsUnknown) {
  insert("r", "owner", "running", 1);
  insert("a", "owner", "accepted", 1);
  insert("s", "owner", "succeeded", 1);
  insert("u", "automation", "outcome_unknown", 1);
  ASSERT_TRUE(run(mark_running_operations_unknown(db())));
  // The rows were inserted with time 1, so updated_at>1 gives 1 just for rows the call touched.
  // The inner ORDER BY fixes the order in which group_concat joins them.
  EXPECT_EQ(query<std::string>("SELECT group_concat(id||':'||state||':'||(updated_at>1),',') FROM "
                               "(SELECT * FROM control_operations ORDER BY id)"),
            "a:accepted:0,r:outcome_unknown:1,s:succeeded:0,u:outcome_unknown:0");
  // Nothing is running any more, and a call that matches no row still succeeds.
  ASSERT_TRUE(run(mark_running_operations_unknown(db())));
}

TEST_F(OperationsTest, SchemaStepKeepsExistingTables) {
  insert("a", "owner", "accepted", 1);
  // The tables already exist, as the insert above shows, so the step must neither fail on them nor
  // empty them.
  ASSERT_TRUE(on_db([](sqlite::Connection& c) { return migrate_control_operations(c); }));
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM control_operations"), 1);
}

}  // namespace
}  // namespace vurn::storage::db_operations
