/*
 * Checks how the sources table is brought in line with the source list in the configuration files.
 * A test fills the file side with list and the database side with add_row, calls reconcile, and
 * then looks at rows, token hashes, revisions, jobs and dispatches. Variables from the document
 * are written before open is called, so that the opened store can see them. Running it again must
 * be harmless, and a refused run must leave the table as it was.
 */
#include "storage/stores/sources/reconcile.h"

#include "domain/json/record.h"
#include "domain/operation/fingerprint.h"
#include "storage/config/config_store.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/sources/delete_rows.h"
#include "storage/stores/sources/webhook_token.h"
#include "support/captured_log.h"
#include "support/configured_db_fixture.h"
#include "support/test_job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vurn::storage::db_sources {
namespace {

namespace json = domain::json;
using domain::model::Source;
using domain::operation::sha256_hex;

// Also the time expected in updated_at of a job that reconcile cancels.
constexpr std::int64_t kNow = 1'767'000'000'000;

// The config has to be valid JSON, as the parsed result is used without a check.
Source source_of(std::string id, std::string kind = "local", std::string config = "{}") {
  Source s;
  s.id = std::move(id);
  s.name = s.id;
  s.kind = std::move(kind);
  s.enabled = true;
  s.sensitivity = "normal";
  s.config = *json::parse(config);
  return s;
}

class ReconcileTest : public db_fixture::ConfiguredDbTest {
 protected:
  // A source row as an earlier run of the service left it.
  void add_row(const Source& source, std::optional<std::string> hash = std::nullopt) {
    // No column names, so the values must follow the order of the table: id, token hash, data. No
    // revision is written with it.
    ASSERT_TRUE(db().execute("INSERT INTO sources VALUES(?1,?2,?3)", source.id, hash, json::to_text(source)));
  }
  void list(std::vector<Source> sources) { ASSERT_TRUE(store().save_sources(sources)); }
  Result<void> reconcile() { return reconcile_sources_body(db(), store(), kNow); }
  // Gives 0 when no revision was ever counted, which the tests read as "never touched".
  std::int64_t revision(const std::string& id) {
    return db().query_optional<std::int64_t>(
                   "SELECT revision FROM configuration_revisions WHERE kind='source' AND id=?1", id)
        .value()
        .value_or(0);
  }
  // The row itself must exist. An empty answer means that it has no token.
  std::optional<std::string> hash(const std::string& id) {
    return db().query_row<std::optional<std::string>>("SELECT token_hash FROM sources WHERE id=?1", id).value();
  }
  std::vector<std::string> ids() {
    auto all = texts("SELECT id FROM sources ORDER BY id");
    return {all.begin(), all.end()};
  }
  std::vector<std::string> texts(const std::string& sql) {
    std::vector<std::string> out;
    auto statement = db().prepare(sql);
    while (statement && statement->step().value_or(false)) out.push_back(statement->get<std::string>(0).value());
    return out;
  }
};

TEST_F(ReconcileTest, UnlistedSourcesGoButTheServicesOwnStay) {
  // Only "kept" is listed below. Of the other five, just "gone" is an ordinary source; the rest
  // belong to the service and stay without being listed.
  for (const char* id : {"local-ui", "env-client", "mail-env", "codex-hook", "gone", "kept"}) add_row(source_of(id));
  domain::model::Job queued = vurn::testing::test_job("j1", "queued");
  queued.source_id = "gone";
  ASSERT_TRUE(db_jobs::save_job(db(), queued));
  domain::model::Job done = vurn::testing::test_job("j2", "completed");
  done.source_id = "gone";
  ASSERT_TRUE(db_jobs::save_job(db(), done));
  list({source_of("kept")});

  ASSERT_TRUE(reconcile());
  EXPECT_EQ(ids(), (std::vector<std::string>{"codex-hook", "env-client", "kept", "local-ui", "mail-env"}));
  const auto cancelled = db_jobs::load_job(db(), "j1").value();
  EXPECT_EQ(cancelled.status, "cancelled");
  EXPECT_EQ(cancelled.wait_reason, kSourceDeletedReason);
  EXPECT_EQ(cancelled.updated_at, kNow);
  // A job that has ended keeps its status, even though its source is gone.
  EXPECT_EQ(db_jobs::load_job(db(), "j2").value().status, "completed");
  // The deletion itself counts, from 0 to 1, and the revision outlives the row.
  EXPECT_EQ(revision("gone"), 1);
  EXPECT_EQ(revision("local-ui"), 0);
  EXPECT_EQ(revision("codex-hook"), 0);
}

TEST_F(ReconcileTest, ASecondRunWithTheSameFilesChangesNoRevision) {
  list({source_of("a"), source_of("b", "webhook", R"({"token_env":"VURN_B_TOKEN"})")});
  ASSERT_TRUE(reconcile());
  EXPECT_EQ(revision("a"), 1);
  // The first run counted the new rows as 1. Nothing differs now, so a second count would be
  // wrong.
  ASSERT_TRUE(reconcile());
  EXPECT_EQ(revision("a"), 1);
  EXPECT_EQ(revision("b"), 1);
}

TEST_F(ReconcileTest, TokenHashesComeFromTheVariableThenSecurityJson) {
  files_.write_document("VURN_TRAIL_TOKEN=\"tail \"\nVURN_BLANK_TOKEN=\"   \"\n");
  open();
  // Hashes on the security.json side. Each of the three sources shows a different rule for when
  // such a hash is used.
  ASSERT_TRUE(store().set_source_token_hash("blank", "stale-hash"));
  ASSERT_TRUE(store().set_source_token_hash("unset", "kept-hash"));
  ASSERT_TRUE(store().set_source_token_hash("ref", "ignored-hash"));
  list({source_of("trail", "webhook", R"({"token_env":"VURN_TRAIL_TOKEN"})"),
        source_of("blank", "webhook", R"({"token_env":"VURN_BLANK_TOKEN"})"),
        source_of("unset", "webhook", R"({"token_env":"VURN_UNSET_TOKEN"})"),
        source_of("ref", "webhook", R"({"token_env":"VURN_UNSET_TOKEN","token_mode":"reference"})")});
  add_row(source_of("blank", "webhook", R"({"token_env":"VURN_BLANK_TOKEN"})"), "old-hash");
  ASSERT_TRUE(reconcile());
  // The variable is hashed with its trailing space. A blank variable means no token and outweighs
  // both the hash kept by the store and the one in the row; only an unset variable falls back to
  // the kept hash. In reference mode that fallback is not used, so "ref" has none.
  EXPECT_EQ(hash("trail"), sha256_hex("tail "));
  EXPECT_EQ(hash("blank"), std::nullopt);
  EXPECT_EQ(hash("unset"), "kept-hash");
  EXPECT_EQ(hash("ref"), std::nullopt);
}

TEST_F(ReconcileTest, TwoSourcesWithOneTokenLeaveNothingBehind) {
  files_.write_document("VURN_SAME_TOKEN=shared-value\n");
  open();
  add_row(source_of("old"));
  // Both refer to one variable, so both would get the same hash.
  list({source_of("a", "webhook", R"({"token_env":"VURN_SAME_TOKEN","token_mode":"reference"})"),
        source_of("b", "webhook", R"({"token_env":"VURN_SAME_TOKEN","token_mode":"reference"})")});
  auto refused = reconcile();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kTokenInUseText);
  // "old" is not listed and would have been removed. It is still there at revision 0, so its
  // removal was undone with the rest.
  EXPECT_EQ(ids(), std::vector<std::string>{"old"});
  EXPECT_EQ(revision("old"), 0);
}

TEST_F(ReconcileTest, AVariableTokenOutsideTheRuleIsNoTokenAndIsLoggedWithoutItsValue) {
  // A document cannot hold a control character; the launch variables here can.
  open({{"VURN_BAD_TOKEN", std::string("secret\x01value")}});
  // Empties the log, so that lines from opening the store are not counted below.
  test::CapturedLog::get().take();
  list({source_of("bad", "webhook", R"({"token_env":"VURN_BAD_TOKEN"})")});
  // Would be used if the variable were unset. A refused variable counts as set, so the source ends
  // up without a token.
  ASSERT_TRUE(store().set_source_token_hash("bad", "from-security"));
  ASSERT_TRUE(reconcile());
  EXPECT_EQ(hash("bad"), std::nullopt);
  const auto lines = test::CapturedLog::get().take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "vurn_desktop_lib::storage::db_sources SOURCE_TOKEN_VARIABLE_REFUSED; source_id=bad "
            "variable=VURN_BAD_TOKEN reason=control_character");
}

TEST_F(ReconcileTest, DisabledSourcesLoseTheirAcceptedDispatchesAtEveryStart) {
  Source off = source_of("off");
  off.enabled = false;
  list({off});
  ASSERT_TRUE(reconcile());
  // The source does not change between the rounds, so the cancelling cannot hang on a change: each
  // run has to find the new dispatch by itself.
  for (int round = 0; round < 2; ++round) {
    const std::string id = "d" + std::to_string(round);
    exec("INSERT INTO control_operations VALUES('" + id + "','automation','" + id +
         "','automation.run','fp','accepted',1,1)");
    exec("INSERT INTO automation_dispatches VALUES('" + id + "','" + id + "','r','v','{}','{\"source_id\":\"off\"}')");
    ASSERT_TRUE(reconcile());
    EXPECT_EQ(texts("SELECT state FROM control_operations WHERE id='" + id + "'"),
              std::vector<std::string>{"cancelled"});
  }
}

}  // namespace
}  // namespace vurn::storage::db_sources
