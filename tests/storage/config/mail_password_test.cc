/*
 * Checks where the password of a mail account comes from: the variable named in its configuration
 * goes first, and a stored secret is the fallback unless the account is in "reference" mode.
 * Secrets are saved through store_named_secret() under "mail:" plus an id and then looked up by
 * mail_password().
 */
#include "storage/config/mail_password.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/config/secrets.h"
#include "support/env_fixture.h"

namespace vurn::storage {
namespace {

domain::model::MailConfig account(std::string mode, std::string credential_id = {}) {
  domain::model::MailConfig a;
  a.id = "acc";
  a.secret_env = "VURN_TEST_IMAP_PASSWORD";
  a.credential_mode = std::move(mode);
  a.credential_id = std::move(credential_id);
  return a;
}

// The "= " prefix keeps a password apart from an error text, so one string comparison covers both
// outcomes.
std::string password_of(const Environment* env, const domain::model::MailConfig& a) {
  auto got = mail_password(env, a);
  return got ? "= " + *got : got.error().message();
}

TEST(MailPassword, VariableFirstThenTheStoredSecretOfAManagedAccount) {
  EnvFixture fixture;
  auto blank = fixture.open({{"VURN_TEST_IMAP_PASSWORD", "  "}});
  ASSERT_TRUE(blank) << fixture.last_error();
  ASSERT_TRUE(store_named_secret(blank.get(), "mail:acc", "stored-secret"));
  ASSERT_TRUE(store_named_secret(blank.get(), "mail:cred-1", "credential-secret"));
  // The variable is set but blank, which counts as unset.
  EXPECT_EQ(password_of(blank.get(), account("reference")), kMailReferenceUnsetText);
  EXPECT_EQ(password_of(blank.get(), account("managed")), "= stored-secret");
  // A credential id takes the place of the account id "acc" in the lookup. When it has no secret,
  // as with cred-2 below, there is no fallback to the account's own.
  EXPECT_EQ(password_of(blank.get(), account("managed", "cred-1")), "= credential-secret");
  EXPECT_EQ(password_of(blank.get(), account("managed", "cred-2")), kMailPasswordMissingText);
  // A mode outside the table is kept as read and counts as no reference.
  EXPECT_EQ(password_of(blank.get(), account("Reference")), "= stored-secret");

  auto set = fixture.open({{"VURN_TEST_IMAP_PASSWORD", "from-variable"}});
  ASSERT_TRUE(set) << fixture.last_error();
  EXPECT_EQ(password_of(set.get(), account("reference")), "= from-variable");
  EXPECT_EQ(password_of(set.get(), account("managed")), "= from-variable");
}

}  // namespace
}  // namespace vurn::storage
