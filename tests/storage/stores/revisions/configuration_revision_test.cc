/*
 * Tests revision counters, one per kind and id, that keep a save from overwriting a change its
 * caller has not seen. A caller passes the revision it last read; a mismatch answers a conflict, a
 * match lets the number rise by one, and passing none skips the comparison. The later tests cover
 * verification, which for a source first runs a refresh that may itself raise the revision, and
 * the transaction around it. Most tests work on a plain connection; the last goes through the
 * Database thread.
 */
#include "storage/stores/revisions/configuration_revision.h"

#include "support/db_tables_fixture.h"
#include "domain/model/automation.h"
#include "runtime/runtime_fixture.h"
#include "storage/database/database.h"
#include "storage/stores/revisions/configuration_content.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vurn::storage::db_revisions {
namespace {

using db_fixture::DbTablesTest;

// The largest signed 64-bit value, which is also the largest integer SQLite can store.
constexpr std::uint64_t kMax = 9223372036854775807ULL;

class ConfigurationRevisionTest : public DbTablesTest {
 protected:
  // Writes the row directly, past the revision functions, so tests can set up values those would
  // refuse or never reach.
  void store_row(std::string_view kind, std::string_view id, std::int64_t revision) {
    ASSERT_TRUE(db().execute("INSERT OR REPLACE INTO configuration_revisions VALUES(?1,?2,?3)", kind, id, revision));
  }
  // Tells a missing row (nullopt) from a stored number, where configuration_revision answers 0 for
  // a missing row. A failed query is reported and also gives nullopt.
  std::optional<std::int64_t> row(std::string_view kind, std::string_view id) {
    auto found = db().query_optional<std::int64_t>(
        "SELECT revision FROM configuration_revisions WHERE kind=?1 AND id=?2", kind, id);
    EXPECT_TRUE(found.has_value());
    return found ? *found : std::nullopt;
  }
};

TEST_F(ConfigurationRevisionTest, UnknownItemIsAtZeroAndFirstBumpCreatesRevisionOne) {
  EXPECT_EQ(configuration_revision(db(), kSourceRevision, "s1"), 0u);
  ASSERT_TRUE(bump_configuration_revision(db(), kSourceRevision, "s1", 0u));
  EXPECT_EQ(row(kSourceRevision, "s1"), 1);
  // Kinds are separate namespaces of ids.
  EXPECT_EQ(configuration_revision(db(), kAutomationRuleRevision, "s1"), 0u);
}

TEST_F(ConfigurationRevisionTest, ExpectedRevisionDecidesBetweenChangeAndConflict) {
  // An absent `stored` means no row beforehand. An `after` of 0 means there is still none, since
  // the check below reads a missing row as 0.
  struct Case {
    std::optional<std::int64_t> stored;
    std::optional<std::uint64_t> expected;
    bool conflict;
    std::int64_t after;
  };
  // The expected number must match exactly: against a stored 4, both the older 3 and the 5 that is
  // still ahead conflict.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, 1},  // no check, still raised
      {std::nullopt, 0u, false, 1},
      {std::nullopt, 1u, true, 0},
      {4, 4u, false, 5},
      {4, 3u, true, 4},
      {4, 5u, true, 4},
      {4, std::nullopt, false, 5},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Every case gets its own id, so no row carries over from one to the next.
    const std::string id = "rule-" + std::to_string(n++);
    if (c.stored) store_row(kAutomationRuleRevision, id, *c.stored);
    // The check must leave the row alone: the bump after it sends the same expected number and
    // would conflict if the check had raised it.
    auto checked = check_configuration_revision(db(), kAutomationRuleRevision, id, c.expected);
    auto bumped = bump_configuration_revision(db(), kAutomationRuleRevision, id, c.expected);
    if (c.conflict) {
      ASSERT_FALSE(checked) << id;
      EXPECT_EQ(checked.error().message(), kConfigurationConflictText) << id;
      ASSERT_FALSE(bumped) << id;
      EXPECT_EQ(bumped.error().message(), kConfigurationConflictText) << id;
    } else {
      EXPECT_EQ(checked, static_cast<std::uint64_t>(c.stored.value_or(0))) << id;
      EXPECT_TRUE(bumped) << id;
    }
    EXPECT_EQ(row(kAutomationRuleRevision, id).value_or(0), c.after) << id;
  }
}

TEST_F(ConfigurationRevisionTest, RevisionIsExhaustedAtTheLargestSignedValue) {
  store_row(kCredentialRevision, "VURN_SUMMARY_API_KEY", static_cast<std::int64_t>(kMax - 1));
  // The number passed in is the current one and the row gets the one after it, so kMax - 1 is the
  // last value that can still be raised.
  EXPECT_EQ(store_configuration_revision(db(), kCredentialRevision, "VURN_SUMMARY_API_KEY", kMax - 1), kMax);
  EXPECT_EQ(configuration_revision(db(), kCredentialRevision, "VURN_SUMMARY_API_KEY"), kMax);

  // With no expected revision a conflict is ruled out, so the failure can come from the exhausted
  // counter alone.
  auto again = bump_configuration_revision(db(), kCredentialRevision, "VURN_SUMMARY_API_KEY", std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), kRevisionExhaustedText);
  // A number beyond the signed range has to be refused as well; it could not be stored as a 64-bit
  // integer.
  auto beyond = store_configuration_revision(db(), kCredentialRevision, "VURN_SUMMARY_API_KEY", kMax + 5);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message(), kRevisionExhaustedText);
  EXPECT_EQ(row(kCredentialRevision, "VURN_SUMMARY_API_KEY"), static_cast<std::int64_t>(kMax));
}

TEST_F(ConfigurationRevisionTest, NegativeOrNonIntegerStoredRevisionIsAnError) {
  store_row(kSourceRevision, "neg", -1);
  // This tests for an error, not for a revision of zero: a damaged row must not pass as an item
  // never saved.
  EXPECT_FALSE(configuration_revision(db(), kSourceRevision, "neg"));
  exec("INSERT INTO configuration_revisions VALUES('source','text','7')");  // stored as integer by affinity
  EXPECT_EQ(configuration_revision(db(), kSourceRevision, "text"), 7u);
  // 1.5 has no exact integer form, so the column keeps it as a real number.
  exec("INSERT INTO configuration_revisions VALUES('source','real',1.5)");
  EXPECT_FALSE(configuration_revision(db(), kSourceRevision, "real"));
}

TEST(ConfigurationConflictText, EveryConflictTextCarriesThePrefixCallersMatch) {
  for (const char* text : {kConfigurationConflictText, kSettingsConflictText}) {
    EXPECT_TRUE(is_configuration_conflict(text)) << text;
    // 22 is the length of the word compared here.
    EXPECT_EQ(std::string_view(text).substr(0, 22), "CONFIGURATION_CONFLICT") << text;
  }
  EXPECT_EQ(std::string_view(kConfigurationConflictText),
            "CONFIGURATION_CONFLICT: Configuration changed; reload before saving");
  EXPECT_EQ(std::string_view(kSettingsConflictText), "CONFIGURATION_CONFLICT: Settings changed; reload before saving");
  EXPECT_FALSE(is_configuration_conflict(kRevisionExhaustedText));
  // The bare word without the rest of the prefix is not taken for a conflict.
  EXPECT_FALSE(is_configuration_conflict("CONFIGURATION_CONFLICT"));
}

TEST(ConfigurationContent, IgnoresTheRevisionAndNothingElse) {
  domain::model::AutomationRule a;
  a.id = "r1";
  a.name = "backup";
  a.revision = 3;
  auto b = a;
  // The two rules differ in nothing but the revision, so equal contents show that it was left out.
  b.revision = 9;
  auto ca = configuration_content(a);
  auto cb = configuration_content(b);
  ASSERT_TRUE(ca && cb);
  EXPECT_EQ(*ca, *cb);
  EXPECT_FALSE(ca->contains("revision"));
  EXPECT_TRUE(ca->contains("name"));
  b.name = "restore";
  EXPECT_NE(*ca, *configuration_content(b));
}

TEST_F(ConfigurationRevisionTest, VerifyKeepsARefreshedBindingEvenWhenItAnswersAConflict) {
  int refreshed = 0;
  // Stands in for a refresh that finds a change: each call reads the source's revision and stores
  // the next one, so the effect shows in the row.
  MailBindingRefresh refresh = [&](sqlite::Connection& c, std::string_view id) -> Result<void> {
    ++refreshed;
    auto current = configuration_revision(c, kSourceRevision, id);
    if (!current) return std::unexpected(current.error());
    auto raised = store_configuration_revision(c, kSourceRevision, id, *current);
    if (!raised) return std::unexpected(raised.error());
    return {};
  };
  store_row(kSourceRevision, "mail-1", 2);

  // The refresh runs before the comparison: it raises 2 to 3, and the expected 2 no longer
  // matches. The raised row must survive the conflict, since the refresh itself succeeded.
  auto answer = verify_configuration_revision_body(db(), kSourceRevision, "mail-1", 2u, refresh);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), kConfigurationConflictText);
  EXPECT_EQ(row(kSourceRevision, "mail-1"), 3);
  EXPECT_FALSE(db().in_transaction());

  // Without an expected revision there is nothing to compare, so the call succeeds while the
  // refresh still takes 3 to 4.
  EXPECT_TRUE(verify_configuration_revision_body(db(), kSourceRevision, "mail-1", std::nullopt, refresh));
  EXPECT_EQ(row(kSourceRevision, "mail-1"), 4);
  // Other kinds never refresh a binding.
  EXPECT_TRUE(verify_configuration_revision_body(db(), kAutomationRuleRevision, "mail-1", 0u, refresh));
  // Three calls were made, but the one for an automation rule did not run the refresh.
  EXPECT_EQ(refreshed, 2);
}

TEST_F(ConfigurationRevisionTest, VerifyRollsBackAFailedRefresh) {
  MailBindingRefresh refresh = [](sqlite::Connection& c, std::string_view id) -> Result<void> {
    // Writes revision 1 and then fails. A failed write would answer another text, so the one
    // expected below proves that there was something to roll back.
    if (!store_configuration_revision(c, kSourceRevision, id, 0)) return fail("unexpected");
    return fail("binding unreadable");
  };
  auto answer = verify_configuration_revision_body(db(), kSourceRevision, "mail-2", std::nullopt, refresh);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "binding unreadable");
  EXPECT_EQ(row(kSourceRevision, "mail-2"), std::nullopt);
  EXPECT_FALSE(db().in_transaction());
}

// Adds the runtime that run() needs to wait for work done on the database thread.
class VerifyOnDatabaseTest : public runtime::testing::RuntimeTest {};

TEST_F(VerifyOnDatabaseTest, RunsAsOneJobOnTheDatabaseThread) {
  // Declared before the database so that the directory outlives it.
  vurn::testing::TempDir dir;
  auto opened = Database::open(dir.path());
  ASSERT_TRUE(opened) << opened.error().message();
  Database db = std::move(*opened);
  // IF NOT EXISTS lets the setup work whether or not opening the database has already made the
  // table. The row starts at 5, so an expected 4 is out of date.
  auto setup = [](sqlite::Connection& c) {
    return c.execute_batch(
        "CREATE TABLE IF NOT EXISTS configuration_revisions(kind TEXT NOT NULL,id TEXT NOT NULL,revision INTEGER NOT NULL,"
        "PRIMARY KEY(kind,id));INSERT INTO configuration_revisions VALUES('source','s1',5);");
  };
  ASSERT_TRUE(run(db.call(std::move(setup))));
  EXPECT_TRUE(run(verify_configuration_revision(db, "source", "s1", 5u)));
  auto conflict = run(verify_configuration_revision(db, "source", "s1", 4u));
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().message(), kConfigurationConflictText);
  // Shutdown takes the database over and is waited for, so it has finished before the directory
  // goes away.
  EXPECT_TRUE(run(Database::shutdown(std::move(db))));
}

}  // namespace
}  // namespace vurn::storage::db_revisions
