// Set-up attempts and drafts on a real database file: the table upgrade,
// staging's checks, publishing, state changes, discarding and listing.

#include "storage/stores/mail_setup/attempts.h"

#include "storage/stores/mail_setup/owned_credentials.h"
#include "storage/stores/revisions/configuration_revision.h"
#include "storage/stores/mail_setup/mail_setup_fixture.h"

#include <gtest/gtest.h>

namespace vurn::storage::db_mail_setup {
namespace {

using namespace setup_fixture;

// Builds the table with seven columns and one row, then upgrades it twice. The first run has to
// give the row already there both flags; the second has to find nothing to do.
TEST_F(MailSetupTest, AnOldAttemptTableGainsBothFlagsOnceAndKeepsItsRows) {
  exec("DROP TABLE mail_setup_attempts;"
       "CREATE TABLE mail_setup_attempts(sequence INTEGER PRIMARY KEY AUTOINCREMENT,id TEXT NOT NULL UNIQUE,"
       "source_id TEXT NOT NULL,variable TEXT NOT NULL,state TEXT NOT NULL,operation_id TEXT,created_at INTEGER NOT "
       "NULL);"
       "INSERT INTO mail_setup_attempts(id,source_id,variable,state,created_at) VALUES('a','s','V','failed',1);");
  ASSERT_TRUE(migrate_mail_setup_attempts(db()));
  // One sum checks both flags: 0+0 is 0, while a NULL in either column would make the whole sum
  // NULL. Selecting by id 'a' also shows that the old row came through the upgrade.
  EXPECT_EQ(count("SELECT published+discarded FROM mail_setup_attempts WHERE id='a'"), 0);
  // SQLite keeps the table's CREATE text, so a column added again or a table rebuilt differently
  // by the second run would show up as a changed string.
  const std::string schema = query<std::string>("SELECT sql FROM sqlite_master WHERE name='mail_setup_attempts'");
  ASSERT_TRUE(migrate_mail_setup_attempts(db()));
  EXPECT_EQ(query<std::string>("SELECT sql FROM sqlite_master WHERE name='mail_setup_attempts'"), schema);
  // Seven old columns plus the two flags.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pragma_table_info('mail_setup_attempts')"), 9);
}

TEST_F(MailSetupTest, StagingChecksTheRevisionAndTheReferenceAndLeavesNothingWhenRefused) {
  // A reference may carry the bare source id as its credential id; a managed credential may not,
  // as the next test shows.
  const Source draft = mail_source(kSourceId, kSourceId, "reference");
  // No row for this source is stored, so a request that expects revision 1 conflicts.
  EXPECT_EQ(stage(kUuidA, draft, std::nullopt, SetupRequest{std::nullopt, 1}).error().message(),
            db_revisions::kConfigurationConflictText);
  // Works on a copy, because the complete draft is staged further down.
  Source unnamed = draft;
  unnamed.config.as_object().erase("secret_env");
  EXPECT_EQ(stage(kUuidA, unnamed).error().message(), kCredentialReferenceMissingText);
  // Both refusals used kUuidA. The accepted call below uses it again and would be refused as a
  // used setup id if either of them had left a row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM mail_setup_attempts"), 0);

  // 0 is the revision of a source that has none yet; with no managed
  // credential only the attempt is recorded, under the draft's variable.
  ASSERT_TRUE(stage(kUuidA, draft, std::nullopt, SetupRequest{std::nullopt, 0}));
  EXPECT_EQ(attempt_state(kUuidA), "staging");
  EXPECT_EQ(query<std::string>("SELECT variable FROM mail_setup_attempts"), variable_of(kSourceId));
  EXPECT_EQ(count("SELECT COUNT(*) FROM mail_owned_credentials"), 0);
  EXPECT_FALSE(stage(kUuidA, draft)) << "a used setup id";
}

TEST_F(MailSetupTest, AManagedCredentialMustBelongToTheSourceAndToAFreshVariable) {
  const std::string own = credential_id(kSourceId, kUuidB);
  // One way in which the draft, the credential name and the variable can disagree. In the first
  // four cases the variable is derived from the draft's own credential id, so the identity alone
  // is at fault.
  struct Case {
    const char* name;
    std::string credential;       // the draft's credential_id
    std::string managed_name;     // the credential name given
    std::optional<std::string> secret_env;  // replaces the draft's variable
    const char* error;
  };
  const Case cases[] = {
      {"the source id alone", kSourceId, std::string("mail:") + kSourceId, std::nullopt, kInvalidOwnershipText},
      {"another source's id", credential_id("other", kUuidB), "mail:" + credential_id("other", kUuidB), std::nullopt,
       kInvalidOwnershipText},
      {"no UUID after the id", std::string(kSourceId) + "-x", std::string("mail:") + kSourceId + "-x", std::nullopt,
       kInvalidOwnershipText},
      {"a name of another id", own, "mail:" + credential_id(kSourceId, kUuidC), std::nullopt, kInvalidOwnershipText},
      {"a variable that is not the credential's", own, "mail:" + own, "VURN_MAIL_OTHER_PASSWORD",
       kInvalidOwnershipText},
  };
  // The loop can reuse one setup id because a refused staging records no attempt.
  for (const Case& c : cases) {
    Source draft = mail_source(kSourceId, c.credential);
    // Has to come after mail_source, which fills secret_env with the variable that belongs to the
    // credential.
    if (c.secret_env) draft.config.set("secret_env", json::Value(*c.secret_env));
    auto staged = stage(kUuidA, draft, ManagedCredential{c.managed_name, "pw"});
    ASSERT_FALSE(staged) << c.name;
    EXPECT_EQ(staged.error().message(), c.error) << c.name;
  }
  Source no_id = mail_source(kSourceId, own);
  // Name and variable still match each other, so the missing credential_id is the only reason left
  // to refuse.
  no_id.config.as_object().erase("credential_id");
  EXPECT_EQ(stage(kUuidA, no_id, ManagedCredential{"mail:" + own, "pw"}).error().message(),
            kManagedIdentityMissingText);
  // The variable is already in the environment document.
  set_env(variable_of(own), "earlier");
  EXPECT_EQ(stage(kUuidA, mail_source(kSourceId, own), ManagedCredential{"mail:" + own, "pw"}).error().message(),
            kCredentialExistsText);
  EXPECT_EQ(count("SELECT COUNT(*) FROM mail_setup_attempts"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM mail_owned_credentials"), 0);

  // The braced form of the UUID passes, and the credential is owned.
  const std::string braced = credential_id(kSourceId, std::string("{") + kUuidC + "}");
  // The same setup id is accepted now, so none of the refusals above used it up.
  stage_managed(kUuidA, mail_source(kSourceId, braced), "pw");
  EXPECT_EQ(owned_state("mail:" + braced), "owned");
  // The fingerprint is computed from the variable and its value, so it has to match one computed
  // here from the same pair.
  EXPECT_EQ(query<std::string>("SELECT fingerprint FROM mail_owned_credentials"),
            owned_credential_fingerprint(store(), variable_of(braced), "pw"));
}

TEST_F(MailSetupTest, AVariableOfTheLaunchEnvironmentIsNeverOverwritten) {
  const std::string own = credential_id(kSourceId, kUuidB);
  // The variable stands in the launch snapshot alone, not in the environment document, yet staging
  // answers with the same error as for a variable in the document.
  open(platform::LaunchSnapshot{{variable_of(own), "from launch"}});
  EXPECT_EQ(stage(kUuidA, mail_source(kSourceId, own), ManagedCredential{"mail:" + own, "pw"}).error().message(),
            kCredentialExistsText);
}

TEST_F(MailSetupTest, OnlyTheNewestStagingAttemptThatWasNotDiscardedIsPublished) {
  const Source first = mail_source(kSourceId, credential_id(kSourceId, kUuidA));
  // Both attempts are for one source, and the second makes the first outdated before either is
  // published.
  ASSERT_TRUE(stage(kUuidA, first));
  ASSERT_TRUE(stage(kUuidB, first));
  // The older attempt is tested all the same but writes no draft.
  EXPECT_FALSE(db_fixture::got(publish_mail_setup_for_test_body(db(), first, kUuidA)));
  EXPECT_EQ(attempt_state(kUuidA), "testing");
  EXPECT_FALSE(draft(kSourceId));

  EXPECT_TRUE(db_fixture::got(publish_mail_setup_for_test_body(db(), first, kUuidB)));
  // The first call moved the attempt out of "staging", so the second finds nothing to publish.
  EXPECT_FALSE(db_fixture::got(publish_mail_setup_for_test_body(db(), first, kUuidB))) << "published twice";
  // Compares the stored text exactly, so the order of the keys counts too: setup_id, source,
  // state.
  EXPECT_EQ(*draft(kSourceId),
            R"({"setup_id":")" + std::string(kUuidB) + R"(","source":)" + json::to_text(json::to_value(first)) +
                R"(,"state":"testing"})");

  ASSERT_TRUE(stage(kUuidC, first));
  // The newest attempt is discarded before it is published. Unlike the outdated kUuidA, which
  // moved on to "testing", it stays in "staging".
  ASSERT_TRUE(discard_mail_draft_body(db(), kUuidC, std::nullopt));
  EXPECT_FALSE(db_fixture::got(publish_mail_setup_for_test_body(db(), first, kUuidC)));
  EXPECT_EQ(attempt_state(kUuidC), "staging");
  EXPECT_FALSE(db_fixture::got(publish_mail_setup_for_test_body(db(), first, "unknown")));
}

TEST_F(MailSetupTest, StateChangesApplyToOpenAttemptsAndFollowOnlyTheDraftTheyOwn) {
  const Source source = mail_source(kSourceId, kSourceId);
  ASSERT_TRUE(stage(kUuidA, source));
  // A bare ASSERT_TRUE on the result checks that the call succeeded; where the yes or no inside
  // matters, got() unwraps it first.
  ASSERT_TRUE(publish_mail_setup_for_test_body(db(), source, kUuidA));
  EXPECT_TRUE(db_fixture::got(set_setup_attempt_state(db(), kUuidA, "failed")));
  EXPECT_EQ(attempt_state(kUuidA), "failed");
  // The new state is written in two places, the attempt's row and the JSON of the draft it owns.
  EXPECT_NE(draft(kSourceId)->find(R"("state":"failed")"), std::string::npos);
  // A final state stays; the answer still says whose draft it is.
  EXPECT_TRUE(db_fixture::got(set_setup_attempt_state(db(), kUuidA, "interrupted")));
  EXPECT_EQ(attempt_state(kUuidA), "failed");

  ASSERT_TRUE(stage(kUuidB, source));
  ASSERT_TRUE(stage(kUuidC, source));
  // A source has one draft key, so this replaces the draft of kUuidA and kUuidC becomes its owner.
  EXPECT_TRUE(db_fixture::got(publish_mail_setup_for_test_body(db(), source, kUuidC)));
  // The row of kUuidB changes although the answer is false: the draft belongs to kUuidC and has to
  // keep its "testing".
  EXPECT_FALSE(db_fixture::got(set_setup_attempt_state(db(), kUuidB, "interrupted")));
  EXPECT_EQ(attempt_state(kUuidB), "interrupted");
  EXPECT_NE(draft(kSourceId)->find(R"("state":"testing")"), std::string::npos);
  // An unknown id is answered with false, not with an error.
  EXPECT_FALSE(db_fixture::got(set_setup_attempt_state(db(), "unknown", "failed")));
}

TEST_F(MailSetupTest, DiscardingRemovesTheDraftOfItsAttemptOnlyAndNeedsAUuid) {
  const Source source = mail_source(kSourceId, kSourceId);
  ASSERT_TRUE(stage(kUuidA, source));
  ASSERT_TRUE(publish_mail_setup_for_test_body(db(), source, kUuidA));
  // The form of the id is checked before anything is removed; the draft is still there two lines
  // down.
  EXPECT_EQ(discard_mail_draft_body(db(), "not-a-uuid", std::nullopt).error().message(), kInvalidSetupIdentityText);
  ASSERT_TRUE(discard_mail_draft_body(db(), kUuidB, std::nullopt)) << "unknown but well formed";
  EXPECT_TRUE(draft(kSourceId));
  ASSERT_TRUE(discard_mail_draft_body(db(), kUuidA, std::nullopt));
  EXPECT_FALSE(draft(kSourceId));
  // The row outlives its draft: discarding sets the flag and leaves the state as it was.
  EXPECT_EQ(count("SELECT discarded FROM mail_setup_attempts"), 1);
  EXPECT_EQ(attempt_state(kUuidA), "testing");
  ASSERT_TRUE(delete_meta_key(db(), kSourceId)) << "no draft left";
}

TEST_F(MailSetupTest, DraftsAreListedBySourceIdAndOneBadDraftFailsTheListing) {
  EXPECT_TRUE(db_fixture::got(list_mail_drafts_body(db())).empty());
  // Inserted with b before a, so the order of the result has to come from the listing. The value
  // of 'mail_test:a' is not JSON and would fail the listing if keys outside the draft prefix were
  // read.
  exec(R"(INSERT INTO meta VALUES('mail_draft:b','{"n":2}'),('mail_draft:a','{"n":1}'),('mail_test:a','x'))");
  const auto drafts = db_fixture::got(list_mail_drafts_body(db()));
  ASSERT_EQ(drafts.size(), 2u);
  EXPECT_EQ(json::to_text(drafts[0]), R"({"n":1})");
  EXPECT_EQ(json::to_text(drafts[1]), R"({"n":2})");
  // A lone brace is not complete JSON. The listing reports the failure instead of leaving the
  // draft out.
  exec("INSERT INTO meta VALUES('mail_draft:c','{')");
  EXPECT_FALSE(list_mail_drafts_body(db()));
}

}  // namespace
}  // namespace vurn::storage::db_mail_setup
