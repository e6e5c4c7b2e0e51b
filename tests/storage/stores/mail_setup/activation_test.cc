// Activation of a tested draft and the start-up repair, on a real database
// file with config.toml.

#include "storage/stores/mail_setup/activation.h"

#include "storage/stores/mail_setup/mail_setup_fixture.h"
#include "storage/stores/mail_setup/recovery.h"
#include "storage/stores/revisions/configuration_revision.h"

#include <gtest/gtest.h>

namespace vurn::storage::db_mail_setup {
namespace {

using namespace setup_fixture;

// Adds helpers to the mail setup fixture that bring a draft up to the point of activation, run the
// activation, and read back the live row and its revision.
class ActivationTest : public MailSetupTest {
 protected:
  // A staged and published attempt of `source`.
  void publish(const std::string& setup_id, const Source& source) {
    // The attempt must be staged before it can be published under the same id. Staging a later
    // attempt for the same source supersedes it.
    ASSERT_TRUE(stage(setup_id, source));
    ASSERT_TRUE(db_fixture::got(publish_mail_setup_for_test_body(db(), source, setup_id)));
  }
  // Without a setup_id the activation belongs to no attempt. Without `expected` the caller claims
  // that no live row exists, and an existing row then makes the activation fail.
  Result<void> activate(const Source& source, std::optional<std::string> setup_id,
                        std::optional<Source> expected = std::nullopt) {
    // The members are filled by position, so the order has to follow the struct. "fp" is the value
    // later found under the mail_test key in meta.
    MailDraftActivation activation{std::nullopt, source, "fp", std::move(setup_id), std::move(expected),
                                   std::nullopt};
    return activate_mail_draft_body(db(), store_.get(), activation);
  }
  // Returns nothing when the source has no live row, so callers dereference it only after an
  // activation or insert that worked.
  std::optional<Source> stored(const std::string& id) {
    auto data = db().query_row<std::string>("SELECT data FROM sources WHERE id=?1", id);
    if (!data) return std::nullopt;
    return json::from_text<Source>(*data).value();
  }
  // Reads the revision from the revisions store, not from the source's own JSON, so the two can be
  // checked separately.
  std::uint64_t revision(const std::string& id) {
    return db_fixture::got(db_revisions::configuration_revision(db(), db_revisions::kSourceRevision, id));
  }
};

TEST_F(ActivationTest, AFirstActivationWritesEverythingTogether) {
  const Source source = mail_source(kSourceId, kSourceId);
  publish(kUuidA, source);
  // The published draft holds on to its credential variable, but only under that exact name.
  ASSERT_TRUE(db_fixture::got(mail_draft_uses_credential_body(db(), kSourceId, kSourceId, variable_of(kSourceId))));
  EXPECT_FALSE(db_fixture::got(mail_draft_uses_credential_body(db(), kSourceId, kSourceId, "VURN_OTHER")));
  ASSERT_TRUE(activate(source, std::string(kUuidA)));
  EXPECT_EQ(stored(kSourceId)->revision, 1u);
  // The query returns the truth value of the expression, so 1 means that the hash is NULL, not
  // that one row was found.
  EXPECT_EQ(count("SELECT token_hash IS NULL FROM sources"), 1);
  EXPECT_EQ(query<std::string>("SELECT value FROM meta WHERE key='mail_test:" + std::string(kSourceId) + "'"), "fp");
  EXPECT_FALSE(draft(kSourceId));
  EXPECT_EQ(attempt_state(kUuidA), "activated");
  EXPECT_NE(file("config.toml").find(kSourceId), std::string::npos);
  // The draft is gone after the activation, so it no longer counts as a user of the variable.
  EXPECT_FALSE(db_fixture::got(mail_draft_uses_credential_body(db(), kSourceId, kSourceId, variable_of(kSourceId))));

  // The same source again keeps its revision; an activation without an
  // attempt still removes a draft.
  publish(kUuidB, source);
  // The live row now has revision 1, so the copy has to carry it too in order to be the same
  // source.
  Source again = source;
  again.revision = 1;
  ASSERT_TRUE(activate(again, std::nullopt, stored(kSourceId)));
  EXPECT_EQ(revision(kSourceId), 1u);
  EXPECT_FALSE(draft(kSourceId));
  // The activation named no attempt, so kUuidB stays in "testing" even though its draft was
  // removed.
  EXPECT_EQ(attempt_state(kUuidB), "testing");
}

TEST_F(ActivationTest, ASupersededDraftOrAChangedSourceIsRefusedAndTheLiveRowStays) {
  const Source source = mail_source(kSourceId, kSourceId);
  publish(kUuidA, source);
  // Staging alone, without publishing, is enough to make the older attempt kUuidA unfit for
  // activation.
  ASSERT_TRUE(stage(kUuidB, source));
  EXPECT_EQ(activate(source, std::string(kUuidA)).error().message(), kDraftSupersededText);
  EXPECT_EQ(attempt_state(kUuidA), "testing");
  EXPECT_TRUE(draft(kSourceId));

  // A row appeared meanwhile although none was expected; then a stored row
  // whose revision moved.
  Source live = source;
  live.name = "live";
  store_row(live);
  // `expected` is left out, which claims that there is no live row; the one just stored
  // contradicts that.
  EXPECT_EQ(activate(source, std::nullopt).error().message(), kSourceChangedText);
  Source read = live;
  // Only the revision differs from the stored row, and that is enough for a refusal.
  read.revision = 7;
  EXPECT_EQ(activate(source, std::nullopt, read).error().message(), kSourceChangedText);
  // None of the refusals left anything behind: the live row keeps its name, the draft is still
  // there and config.toml does not mention the source.
  EXPECT_EQ(stored(kSourceId)->name, "live");
  EXPECT_TRUE(draft(kSourceId));
  EXPECT_EQ(file("config.toml").find(kSourceId), std::string::npos);
}

TEST_F(ActivationTest, AFailedCommitPutsConfigTomlBack) {
  const Source source = mail_source(kSourceId, kSourceId);
  publish(kUuidA, source);
  // Read after publishing, so the comparison below covers only what the activation does to the
  // file.
  const std::string before = file("config.toml");
  {
    // The inner block ends the forced failure before the checks run against the database.
    db_fixture::FailingCommit failing(db());
    EXPECT_FALSE(activate(source, std::string(kUuidA)));
  }
  EXPECT_EQ(file("config.toml"), before);
  // The database must match the restored file: no live row, and the draft is kept so that the
  // activation can be tried again.
  EXPECT_FALSE(stored(kSourceId));
  EXPECT_TRUE(draft(kSourceId));
  EXPECT_FALSE(store().is_out_of_sync());
}

TEST_F(ActivationTest, LegacyDraftsGetAnInterruptedAttemptOrFailTheRepairWhole) {
  const Source source = mail_source(kSourceId, kSourceId);
  Source unnamed = mail_source("b-source", "b-source");
  // Without secret_env the repair has no variable name to record, so this draft's attempt ends up
  // with an empty one.
  unnamed.config.as_object().erase("secret_env");
  // Two old forms of a draft: one has no setup_id but an unknown extra field, the other has a
  // setup_id without an id in it.
  exec("INSERT INTO meta VALUES('mail_draft:" + std::string(kSourceId) + "','" +
       json::to_text(json::Value(json::Object{{"source", json::to_value(source)}, {"extra", json::Value(1)}})) +
       "'),('mail_draft:b-source','" +
       json::to_text(json::Value(json::Object{{"source", json::to_value(unnamed)}, {"setup_id", json::Value()}})) +
       "')");
  int made = 0;
  // Hands out kUuidA first and kUuidB from then on, which gives the two drafts different ids. Both
  // attempts end up "interrupted", so the checks don't depend on which draft comes first.
  const SetupIdSource ids = [&made]() -> std::optional<std::string> {
    return ++made == 1 ? std::string(kUuidA) : std::string(kUuidB);
  };
  ASSERT_TRUE(repair_legacy_mail_drafts_body(db(), store_.get(), ids, 5));
  EXPECT_EQ(attempt_state(kUuidA), "interrupted");
  EXPECT_EQ(attempt_state(kUuidB), "interrupted");
  EXPECT_EQ(count("SELECT COUNT(*) FROM mail_setup_attempts WHERE published=1 AND variable=''"), 1);
  const std::string repaired = *draft(kSourceId);
  // The unknown field survives the repair, and the new setup_id is added beside it.
  EXPECT_TRUE(repaired.starts_with(R"({"extra":1,"setup_id":")")) << repaired;
  EXPECT_NE(repaired.find(R"("state":"interrupted")"), std::string::npos);
  ASSERT_TRUE(repair_legacy_mail_drafts_body(db(), store_.get(), ids, 6)) << "nothing left to repair";
  // The second run created no further attempts: drafts that already have an id are left alone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM mail_setup_attempts"), 2);

  // Neither draft can be repaired: the first has a source with an empty config, the second no
  // source at all.
  exec("INSERT INTO meta VALUES('mail_draft:a','{\"source\":{\"config\":{}}}'),('mail_draft:c','{}')");
  // Joins all values in meta, so a change to any draft would show; the failed repair must leave
  // every one as it was.
  const std::string untouched = query<std::string>("SELECT group_concat(value) FROM meta");
  EXPECT_EQ(repair_legacy_mail_drafts_body(db(), store_.get(), ids, 7).error().message(), kLegacyDraftRepairText);
  EXPECT_EQ(query<std::string>("SELECT group_concat(value) FROM meta"), untouched);
}

TEST_F(ActivationTest, OpenAttemptsAreInterruptedAndADraftOfANewerAttemptKeepsItsState) {
  const Source source = mail_source(kSourceId, kSourceId);
  // Leaves two open attempts of one source: kUuidA published, with the draft, and kUuidB only
  // staged.
  ASSERT_TRUE(stage(kUuidA, source));
  ASSERT_TRUE(db_fixture::got(publish_mail_setup_for_test_body(db(), source, kUuidA)));
  ASSERT_TRUE(stage(kUuidB, source));
  ASSERT_TRUE(interrupt_unfinished_mail_setups_body(db()));
  EXPECT_EQ(attempt_state(kUuidA), "interrupted");
  EXPECT_EQ(attempt_state(kUuidB), "interrupted");
  EXPECT_NE(draft(kSourceId)->find(R"("state":"interrupted")"), std::string::npos);

  ASSERT_TRUE(stage(kUuidC, source));
  ASSERT_TRUE(db_fixture::got(publish_mail_setup_for_test_body(db(), source, kUuidC)));
  // Reopens kUuidA by hand while the draft belongs to kUuidC, whose attempt is set to a final
  // state next. The repair then has an open attempt that is not the draft's.
  exec("UPDATE mail_setup_attempts SET state='testing' WHERE id='" + std::string(kUuidA) + "'");
  exec("UPDATE mail_setup_attempts SET state='activated' WHERE id='" + std::string(kUuidC) + "'");
  ASSERT_TRUE(interrupt_unfinished_mail_setups_body(db()));
  EXPECT_EQ(attempt_state(kUuidA), "interrupted");
  // The draft still says "testing": interrupting kUuidA must not rewrite a draft that carries
  // another attempt's id.
  EXPECT_NE(draft(kSourceId)->find(R"("state":"testing")"), std::string::npos);

  // The release leaves a final state alone and still collects.
  EXPECT_TRUE(release_mail_setup_attempt_body(db(), store_.get(), kUuidC));
  EXPECT_EQ(attempt_state(kUuidC), "activated");
}

}  // namespace
}  // namespace vurn::storage::db_mail_setup
