// The owned mail credentials on a real database file and environment
// document: registering a source's credential and the clean-up steps.

#include "storage/stores/mail_setup/owned_credentials.h"

#include "storage/config/credential_usage.h"
#include "storage/stores/mail_setup/mail_setup_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <vector>

namespace vurn::storage::db_mail_setup {
namespace {

using namespace setup_fixture;

// Adds helpers for the life of an owned credential: own() registers one, step() runs one clean-up
// batch and gives the number removed, cursor() tells where the next batch will go on.
class OwnedCredentialsTest : public MailSetupTest {
 protected:
  // An owned credential of source `id` whose variable holds `value`.
  std::string own(const std::string& uuid, const std::string& value, const std::string& id = kSourceId) {
    const std::string credential = credential_id(id, uuid);
    // The variable has to be set first: registering a credential whose variable is not in the
    // document succeeds but records nothing.
    set_env(variable_of(credential), value);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(record_owned_mail_credential(db(), store(), mail_source(id, credential), 1));
    return credential;
  }
  std::size_t step() { return db_fixture::got(collect_mail_credentials_batch(db(), store())); }
  std::string cursor() {
    return db().query_row<std::string>("SELECT value FROM meta WHERE key='mail_cleanup_cursor'").value_or("<none>");
  }
};

TEST_F(OwnedCredentialsTest, OnlyAManagedCredentialOfTheSourceInTheDocumentIsRegistered) {
  const std::string credential = credential_id(kSourceId, kUuidA);
  struct Case {
    const char* name;
    Source source;
  };
  Source webhook = mail_source(kSourceId, credential);
  webhook.kind = "webhook";
  // The credential id starts with kSourceId, so it does not belong to a source called "other".
  Source other = mail_source("other", credential);
  Source wrong_variable = mail_source(kSourceId, credential);
  wrong_variable.config.set("secret_env", json::Value("VURN_MY_OWN_PASSWORD"));
  const Case cases[] = {
      {"a reference", mail_source(kSourceId, credential, "reference")},
      {"not mail", webhook},
      {"another source's credential id", other},
      {"a variable that is not the credential's", wrong_variable},
  };
  // Set before the cases run, so that each is turned away because of its source and not for want
  // of a value.
  set_env(variable_of(credential), "secret");
  for (const Case& c : cases) {
    // Being turned away is no error here: the call succeeds and the table stays empty.
    ASSERT_TRUE(record_owned_mail_credential(db(), store(), c.source, 1)) << c.name;
    EXPECT_EQ(count("SELECT COUNT(*) FROM mail_owned_credentials"), 0) << c.name;
  }
  // Unset: nothing; then owned, and a collected row comes back with a new fingerprint.
  ASSERT_TRUE(record_owned_mail_credential(db(), store(), mail_source(kSourceId, credential_id(kSourceId, kUuidB)), 1));
  EXPECT_EQ(count("SELECT COUNT(*) FROM mail_owned_credentials"), 0);
  ASSERT_TRUE(record_owned_mail_credential(db(), store(), mail_source(kSourceId, credential), 1));
  // Puts the row into the form that clean-up leaves behind: state 'collected' and an empty
  // fingerprint.
  exec("UPDATE mail_owned_credentials SET state='collected',fingerprint=''");
  set_env(variable_of(credential), "again");
  // Registers with time 2. The row is revived rather than replaced, so created_at below is still
  // 1.
  ASSERT_TRUE(record_owned_mail_credential(db(), store(), mail_source(kSourceId, credential), 2));
  EXPECT_EQ(owned_state("mail:" + credential), "owned");
  EXPECT_EQ(query<std::string>("SELECT fingerprint FROM mail_owned_credentials"),
            owned_credential_fingerprint(store(), variable_of(credential), "again"));
  EXPECT_EQ(count("SELECT created_at FROM mail_owned_credentials"), 1);
}

TEST_F(OwnedCredentialsTest, AVariableOnlyInTheLaunchEnvironmentIsNotRegistered) {
  const std::string credential = credential_id(kSourceId, kUuidA);
  // Reopened with the variable in the launch snapshot and nothing in the document, which alone
  // counts for ownership.
  open(platform::LaunchSnapshot{{variable_of(credential), "launch"}});
  ASSERT_TRUE(record_owned_mail_credential(db(), store(), mail_source(kSourceId, credential), 1));
  EXPECT_EQ(count("SELECT COUNT(*) FROM mail_owned_credentials"), 0);
}

TEST_F(OwnedCredentialsTest, SixtyFiveUnusedCredentialsAreRemovedAs64Then1Then0) {
  for (int i = 0; i < 65; ++i) {
    char uuid[40];
    // Padding with zeros makes text order equal number order, so the cursor moves from ...000 to
    // ...064. Each UUID has 36 characters and fits the buffer with its terminator.
    std::snprintf(uuid, sizeof uuid, "aaaaaaaa-0000-4000-8000-%012d", i);
    own(uuid, "value");
  }
  // One batch takes at most 64 credentials: numbers 0 to 63, which leaves the cursor on 63. The
  // second batch finds only number 64.
  EXPECT_EQ(step(), 64u);
  EXPECT_EQ(cursor(), "mail:" + credential_id(kSourceId, "aaaaaaaa-0000-4000-8000-000000000063"));
  EXPECT_EQ(step(), 1u);
  const std::string last = cursor();
  // With nothing left to take up, the cursor stays where it was.
  EXPECT_EQ(step(), 0u);
  EXPECT_EQ(cursor(), last);
  // Collected rows are kept, with their fingerprints cleared; only the variables disappear.
  EXPECT_EQ(count("SELECT COUNT(*) FROM mail_owned_credentials WHERE state='collected' AND fingerprint=''"), 65);
  EXPECT_EQ(env_->get(variable_of(credential_id(kSourceId, "aaaaaaaa-0000-4000-8000-000000000007"))), std::nullopt);
  EXPECT_EQ(files_.document().find("VURN_MAIL_"), std::string::npos);
}

TEST_F(OwnedCredentialsTest, ACredentialStillNeededOrNotTheServicesOwnIsLeftInPlace) {
  // Eight credentials with equal values, each then given its own reason to stay or go. All fit
  // into one batch, so a single step decides on every one.
  const std::string by_source = own(kUuidA, "v");
  const std::string by_token = own(kUuidB, "v");
  const std::string by_draft = own(kUuidC, "v");
  const std::string by_attempt = own("dddddddd-0000-4000-8000-000000000004", "v");
  const std::string failed_attempt = own("eeeeeeee-0000-4000-8000-000000000005", "v");
  const std::string changed = own("ffffffff-0000-4000-8000-000000000006", "v");
  const std::string gone = own("abababab-0000-4000-8000-000000000007", "v");
  const std::string in_use = own("cdcdcdcd-0000-4000-8000-000000000008", "v");
  store_row(mail_source(kSourceId, by_source));
  Source hook = mail_source("hook", kSourceId);
  hook.kind = "webhook";
  // A webhook names its variable under token_env, so clean-up has to look at more than the
  // secret_env of mail sources.
  hook.config = json::Value(json::Object{{"token_env", json::Value(variable_of(by_token))}});
  store_row(hook);
  exec("INSERT INTO meta VALUES('mail_draft:x','{\"source\":{\"config\":{\"secret_env\":\"" + variable_of(by_draft) +
       "\"}}}')");
  // Both rows name a variable, but only the attempt still in "testing" protects it; a failed one
  // no longer needs it.
  exec("INSERT INTO mail_setup_attempts(id,source_id,variable,state,created_at) VALUES('t1','s','" +
       variable_of(by_attempt) + "','testing',1),('t2','s','" + variable_of(failed_attempt) + "','failed',1)");
  // Changed after registration, so the value no longer matches the fingerprint. Clean-up then
  // gives up ownership and leaves the value alone.
  set_env(variable_of(changed), "the user's own");
  // Writing nullopt removes the variable. Its row is closed as collected but does not count as a
  // removal, hence the 1 below.
  ASSERT_TRUE(env_->write_env_document(variable_of(gone), std::nullopt, std::nullopt));
  auto guard = credential_usage_guard(credential_usage_registry(), variable_of(in_use));
  ASSERT_TRUE(guard);

  EXPECT_EQ(step(), 1u) << "only the failed attempt's variable goes";
  for (const std::string& kept : {by_source, by_token, by_draft, by_attempt, in_use}) {
    EXPECT_EQ(owned_state("mail:" + kept), "owned") << kept;
  }
  EXPECT_EQ(owned_state("mail:" + failed_attempt), "collected");
  EXPECT_EQ(owned_state("mail:" + changed), "external");
  EXPECT_EQ(env_->get(variable_of(changed)), "the user's own");
  EXPECT_EQ(owned_state("mail:" + gone), "collected");

  // The running test ends: its credential goes once the cursor wraps.
  { auto released = std::move(*guard); }
  EXPECT_EQ(step(), 1u);
  EXPECT_EQ(owned_state("mail:" + in_use), "collected");
}

TEST_F(OwnedCredentialsTest, ARoundTakesUpEveryCredentialWhereverTheCursorStandsAndNamesThoseInUse) {
  // Named for their place around the cursor set below: it stands on the first of three, so one
  // batch from there would miss `below`.
  const std::string below = own(kUuidA, "v");
  const std::string in_use = own(kUuidB, "v");
  const std::string above = own(kUuidC, "v");
  auto guard = credential_usage_guard(credential_usage_registry(), variable_of(in_use));
  ASSERT_TRUE(guard);
  // A step from this cursor takes up only what lies after it.
  exec("INSERT INTO meta VALUES('mail_cleanup_cursor','mail:" + below + "')");
  auto round = collect_mail_credentials_round(db(), store());
  ASSERT_TRUE(round) << round.error().message();
  EXPECT_EQ(round->removed, 2u);
  // Lists the variable, not the credential name.
  EXPECT_EQ(round->in_use, std::vector<std::string>{variable_of(in_use)});
  EXPECT_EQ(owned_state("mail:" + below), "collected");
  EXPECT_EQ(owned_state("mail:" + above), "collected");
  EXPECT_EQ(owned_state("mail:" + in_use), "owned");

  // Nothing owned: an empty round.
  { auto released = std::move(*guard); }
  // The credential passed over earlier is still owned, so the next round takes it up as soon as
  // the guard is gone.
  round = collect_mail_credentials_round(db(), store());
  ASSERT_TRUE(round);
  EXPECT_EQ(round->removed, 1u);
  EXPECT_TRUE(round->in_use.empty());
  round = collect_mail_credentials_round(db(), store());
  ASSERT_TRUE(round);
  EXPECT_EQ(round->removed, 0u);
}

TEST_F(OwnedCredentialsTest, ALaunchVariableBecomesExternalAndAnUnhealthyStoreRefuses) {
  const std::string credential = credential_id(kSourceId, kUuidA);
  set_env(variable_of(credential), "v");
  ASSERT_TRUE(record_owned_mail_credential(db(), store(), mail_source(kSourceId, credential), 1));
  // The row was registered as owned while the variable stood in the document alone. With a launch
  // value present, the step removes nothing and hands the credential over as external.
  open(platform::LaunchSnapshot{{variable_of(credential), "launch"}});
  EXPECT_EQ(step(), 0u);
  EXPECT_EQ(owned_state("mail:" + credential), "external");

  // A store marked out of sync makes the batch return an error instead of a count.
  store().mark_out_of_sync();
  EXPECT_EQ(collect_mail_credentials_batch(db(), store()).error().message(), kCleanupNeedsHealthyConfigText);
}

TEST_F(OwnedCredentialsTest, AFailedCommitPutsTheVariableBackAndKeepsTheRowOwned) {
  const std::string credential = own(kUuidA, "v");
  // The step commits the cursor on its own first; the removal's commit is
  // the second.
  struct SecondCommitFails {
    int commits = 0;
    // SQLite turns a commit into a rollback when the hook returns non-zero, so 1 is returned for
    // the second commit only. It is static because the C interface takes a plain function pointer;
    // the object arrives through `self`.
    static int hook(void* self) { return ++static_cast<SecondCommitFails*>(self)->commits == 2 ? 1 : 0; }
  } failing;
  sqlite3_commit_hook(db().handle(), &SecondCommitFails::hook, &failing);
  EXPECT_FALSE(collect_mail_credentials_batch(db(), store()));
  // Removed before the later step commits again, and before `failing`, to which the connection
  // holds a pointer, goes out of scope.
  sqlite3_commit_hook(db().handle(), nullptr, nullptr);
  EXPECT_EQ(failing.commits, 2);
  // The first commit stands, so the cursor has already moved past the credential although its
  // removal was undone.
  EXPECT_EQ(cursor(), "mail:" + credential);
  EXPECT_EQ(owned_state("mail:" + credential), "owned");
  // The database rollback does not cover the environment document. The value has to be restored
  // there too, or an owned row would name a variable that is gone.
  EXPECT_EQ(env_->get(variable_of(credential)), "v");
  EXPECT_NE(files_.document().find(variable_of(credential)), std::string::npos);
  EXPECT_FALSE(store().is_out_of_sync());
  EXPECT_EQ(step(), 1u) << "taken up again after the cursor wraps";
}

}  // namespace
}  // namespace vurn::storage::db_mail_setup
