/*
 * Checks the deletion of a source in the database alone and together with config.toml. Both forms
 * compare the expected revision first and then cancel the source's open work, remove its row and
 * raise its revision. With a configuration store, the file entry may disappear only if the commit
 * succeeds, and a mail source has its credential binding refreshed before the comparison. The
 * fixture writes each source to both places, so every test can check the file, the rows, the jobs
 * and the revision after a refusal or a failure.
 */
#include "storage/stores/sources/delete_source.h"

#include "domain/json/record.h"
#include "storage/config/environment.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/revisions/configuration_revision.h"
#include "storage/stores/sources/delete_rows.h"
#include "storage/stores/sources/mail_binding.h"
#include "support/configured_db_fixture.h"
#include "support/test_job.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::storage::db_sources {
namespace {

namespace json = domain::json;
using domain::model::Source;

constexpr std::int64_t kNow = 1'767'000'000'000;
constexpr const char* kConflict = "CONFIGURATION_CONFLICT: Configuration changed; reload before saving";
// The mail source refers to its password by this variable name; changing the variable's value is
// what moves the binding.
constexpr const char* kMailVar = "VURN_MAIL_PASSWORD";

class DeleteSourceTest : public db_fixture::ConfiguredDbTest {
 protected:
  // The source in config.toml and in the database, with one job of each status.
  Source add_source(const std::string& id, const std::string& kind = "webhook") {
    Source s;
    s.id = id;
    s.name = id;
    s.kind = kind;
    s.enabled = true;
    s.sensitivity = "normal";
    if (kind == "mail") s.config.set("secret_env", json::Value(kMailVar));
    // The file entry and the row are written separately and not through the normal source save, so
    // the database revision of a new source is still 0.
    auto saved = store().save_source(s);
    EXPECT_TRUE(saved) << saved.error().message();
    EXPECT_TRUE(db().execute("INSERT INTO sources(id,data) VALUES(?1,?2)", id, json::to_text(s)));
    for (const char* status : {"queued", "playing", "failed", "completed"}) {
      auto job = vurn::testing::test_job(id + "-" + status, status);
      job.source_id = id;
      EXPECT_TRUE(db_jobs::save_job(db(), job));
    }
    exec("INSERT INTO reminder_plans VALUES('plan-" + id + "','" + id + "','{\"cancelled\":false,\"next_at\":5}')");
    return s;
  }
  std::uint64_t revision(const std::string& id) {
    // A failed read turns into 999, which none of the tests expects, so it shows up as a wrong
    // number.
    return db_revisions::configuration_revision(db(), db_revisions::kSourceRevision, id).value_or(999);
  }
  int rows(const std::string& id) { return query<int>("SELECT count(*) FROM sources WHERE id='" + id + "'"); }
  // The id is searched for with its quotes, so it does not match inside a longer name.
  bool listed(const std::string& id) { return file("config.toml").find("\"" + id + "\"") != std::string::npos; }
  // Every job of the source is either untouched or cancelled by the deletion.
  void expect_jobs_cancelled(const std::string& id, bool cancelled) {
    for (const char* status : {"queued", "playing", "failed"}) {
      const auto job = db_jobs::load_job(db(), id + "-" + status).value();
      if (cancelled) {
        EXPECT_EQ(job.status, "cancelled") << status;
        EXPECT_EQ(job.wait_reason, kSourceDeletedReason) << status;
        EXPECT_EQ(job.updated_at, kNow) << status;
      } else {
        EXPECT_EQ(job.status, status);
      }
    }
    // The completed job is checked in both cases: a deletion must leave its status and its time
    // alone.
    const auto done = db_jobs::load_job(db(), id + "-completed").value();
    EXPECT_EQ(done.status, "completed");
    EXPECT_NE(done.updated_at, kNow);
    EXPECT_EQ(query<int>("SELECT json_extract(data,'$.cancelled') FROM reminder_plans WHERE id='plan-" + id + "'"),
              cancelled ? 1 : 0);
  }
};

TEST_F(DeleteSourceTest, DatabaseDeletionChecksTheRevisionAndStopsTheSourcesWork) {
  add_source("hook");
  add_source("other");
  // Raises the revision from 0 to 1, which makes the expected 0 in the first attempt stale.
  ASSERT_TRUE(db_revisions::bump_configuration_revision(db(), db_revisions::kSourceRevision, "hook", std::nullopt));

  auto stale = delete_source_body(db(), "hook", 0, kNow);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), kConflict);
  EXPECT_EQ(rows("hook"), 1);
  expect_jobs_cancelled("hook", false);
  EXPECT_EQ(revision("hook"), 1u);

  ASSERT_TRUE(delete_source_body(db(), "hook", 1, kNow));
  EXPECT_EQ(rows("hook"), 0);
  // The revision outlives the row and rises once more, so a caller still holding 1 no longer
  // matches.
  EXPECT_EQ(revision("hook"), 2u);
  expect_jobs_cancelled("hook", true);
  expect_jobs_cancelled("other", false);
  EXPECT_EQ(rows("other"), 1);

  // An id without a row: no error, and its revision still rises.
  ASSERT_TRUE(delete_source_body(db(), "never", std::nullopt, kNow));
  // An unknown id starts at 0 and rises to 1 although there was nothing to delete.
  EXPECT_EQ(revision("never"), 1u);
}

TEST_F(DeleteSourceTest, ConfiguredDeletionLeavesConfigTomlOnlyWhenItCommits) {
  add_source("hook");
  ASSERT_TRUE(listed("hook"));

  // A commit that fails: the database and config.toml both keep the source.
  {
    db_fixture::FailingCommit failing(db());
    auto failed = delete_configured_source_body(db(), store(), "hook", 0, kNow);
    ASSERT_FALSE(failed);
    // Shows that the deletion got as far as the commit. The checks below then prove an undo and
    // not merely an early exit.
    EXPECT_TRUE(failing.fired());
  }
  EXPECT_TRUE(listed("hook"));
  EXPECT_EQ(rows("hook"), 1);
  // The raised revision was rolled back with the rest, which is why the last deletion can still
  // expect 0.
  EXPECT_EQ(revision("hook"), 0u);
  expect_jobs_cancelled("hook", false);
  EXPECT_FALSE(store().is_out_of_sync());

  auto stale = delete_configured_source_body(db(), store(), "hook", 3, kNow);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), kConflict);
  EXPECT_TRUE(listed("hook"));

  ASSERT_TRUE(delete_configured_source_body(db(), store(), "hook", 0, kNow));
  EXPECT_FALSE(listed("hook"));
  EXPECT_EQ(rows("hook"), 0);
  EXPECT_EQ(revision("hook"), 1u);
  expect_jobs_cancelled("hook", true);
}

TEST_F(DeleteSourceTest, AMailBindingThatMovedRaisesTheRevisionBeforeTheCheck) {
  ASSERT_TRUE(env_->write_env_document(kMailVar, std::nullopt, "first"));
  const Source mail = add_source("mail-a", "mail");
  // Stores the fingerprint for the first password as the baseline; without it there would be
  // nothing to compare the second password with.
  ASSERT_TRUE(store_mail_binding_fingerprint(db(), store(), mail));
  const std::uint64_t read = revision("mail-a");
  ASSERT_TRUE(env_->write_env_document(kMailVar, std::nullopt, "second"));

  // The caller's revision still equals the stored one at this point. The deletion first notices
  // the changed password and raises the revision, so the comparison is between read and read + 1
  // and fails.
  auto refused = delete_configured_source_body(db(), store(), "mail-a", read, kNow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kConflict);
  // The raise is kept although the deletion was refused, so a caller who reloads sees the new
  // revision.
  EXPECT_EQ(revision("mail-a"), read + 1);
  EXPECT_EQ(rows("mail-a"), 1);
  EXPECT_TRUE(listed("mail-a"));
  expect_jobs_cancelled("mail-a", false);
  // The new fingerprint is kept as well, so the same password change does not raise the revision a
  // second time.
  EXPECT_EQ(query<std::string>(
                "SELECT fingerprint FROM configuration_fingerprints WHERE kind='mail_binding' AND id='mail-a'"),
            mail_binding_fingerprint(store(), mail));
}

}  // namespace
}  // namespace vurn::storage::db_sources
