/*
 * Checks how a mail source's credential is tied to its revision through a stored fingerprint. The
 * fingerprint depends on the source id, the store's revision key and, when a variable is named,
 * its value and origin. A refresh compares it with the stored one: the first refresh only stores
 * it, and a later difference raises the revision and stores the new fingerprint. Tests move one
 * input at a time, mostly by reopening the store over the same directory, and then read the
 * revision.
 */
#include "storage/stores/sources/mail_binding.h"

#include "domain/json/record.h"
#include "storage/config/config_store.h"
#include "storage/config/environment.h"
#include "storage/stores/revisions/configuration_revision.h"
#include "support/db_tables_fixture.h"
#include "support/env_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vurn::storage::db_sources {
namespace {

namespace json = domain::json;
using domain::model::Source;

constexpr const char* kVar = "VURN_MAIL_PASSWORD";

class MailBindingTest : public db_fixture::DbTablesTest {
 protected:
  // Each call loads a new store from the same config directory, so files such as revision.key
  // carry over from one store to the next. It also replaces environment_, so later document writes
  // go through the newest environment.
  std::shared_ptr<ConfigStore> open_store(platform::LaunchSnapshot launch = {}) {
    environment_ = env_.open(std::move(launch));
    EXPECT_TRUE(environment_) << env_.last_error();
    auto store = ConfigStore::load((dir_.path() / "config").string(), {}, environment_);
    EXPECT_TRUE(store) << store.error().message();
    return store ? *store : nullptr;
  }
  // Only the database row is created; config.toml does not learn of the source. Without the
  // variable, the config has no secret_env.
  void add_source(const std::string& id, const std::string& kind = "mail", bool with_variable = true) {
    Source s;
    s.id = id;
    s.name = id;
    s.kind = kind;
    s.enabled = true;
    s.sensitivity = "normal";
    if (with_variable) s.config.set("secret_env", json::Value(kVar));
    ASSERT_TRUE(db().execute("INSERT INTO sources(id,data) VALUES(?1,?2)", id, json::to_text(s)));
  }
  std::uint64_t revision(const std::string& id) {
    // This is the counter in the revision tables; data_revision reads the copy inside the source's
    // own JSON. A refresh has to raise both. 999 marks a failed read.
    return db_revisions::configuration_revision(db(), db_revisions::kSourceRevision, id).value_or(999);
  }
  std::uint64_t data_revision(const std::string& id) {
    auto data = db().query_row<std::string>("SELECT data FROM sources WHERE id=?1", id);
    return data ? json::from_text<Source>(*data).value_or(Source{}).revision : 999;
  }
  // The result says whether any binding moved. Without an id the refresh covers the stored mail
  // sources, with one it is limited to that source.
  bool refresh(const ConfigStore& store, std::optional<std::string> id = std::nullopt,
               std::optional<PendingCredential> pending = std::nullopt) {
    auto changed = refresh_mail_bindings(db(), store, id, pending);
    EXPECT_TRUE(changed) << changed.error().message();
    return changed.value_or(false);
  }
  void set_document_value(const std::string& value) {
    ASSERT_TRUE(environment_->write_env_document(kVar, std::nullopt, value));
  }

  EnvFixture env_;
  std::shared_ptr<Environment> environment_;
};

TEST_F(MailBindingTest, FirstRefreshOnlyStoresAndAChangedValueRaisesTheRevision) {
  auto store = open_store();
  set_document_value("first");
  add_source("mail-a");
  add_source("hook", "webhook");
  EXPECT_FALSE(refresh(*store));
  EXPECT_EQ(revision("mail-a"), 0u);
  // Two sources exist but only one fingerprint is stored, because the webhook has no mail binding.
  EXPECT_EQ(db_fixture::got(db().query_row<std::int64_t>("SELECT COUNT(*) FROM configuration_fingerprints")), 1);
  const std::string stored = db_fixture::got(db().query_row<std::string>(
      "SELECT fingerprint FROM configuration_fingerprints WHERE kind='mail_binding' AND id='mail-a'"));
  EXPECT_EQ(stored, mail_binding_fingerprint(*store, *json::from_text<Source>(*db().query_row<std::string>(
                                                          "SELECT data FROM sources WHERE id='mail-a'"))));

  EXPECT_FALSE(refresh(*store));
  set_document_value("second");
  EXPECT_TRUE(refresh(*store));
  EXPECT_EQ(revision("mail-a"), 1u);
  EXPECT_EQ(data_revision("mail-a"), 1u);
  // The raise also stored the new fingerprint, so the same value is not counted as a change again.
  EXPECT_FALSE(refresh(*store));
  EXPECT_FALSE(refresh(*store, "hook"));  // not a mail source: no rows
}

TEST_F(MailBindingTest, NewRevisionKeyOrOriginMovesTheBinding) {
  auto store = open_store();
  set_document_value("same");
  add_source("mail-a");
  EXPECT_FALSE(refresh(*store));

  // The same value from the launch environment has another origin.
  auto launched = open_store({{kVar, "same"}});
  // The value is still "same", so the origin alone has moved the fingerprint.
  EXPECT_TRUE(refresh(*launched));
  EXPECT_EQ(revision("mail-a"), 1u);

  const std::filesystem::path key = dir_.path() / "config" / "revision.key";
  // With the key file gone, the next load makes a new key. Value and origin stay as they were, so
  // the raise to 2 comes from the key alone.
  std::filesystem::remove(key);
  auto rekeyed = open_store({{kVar, "same"}});
  EXPECT_NE(rekeyed->revision_key(), launched->revision_key());
  EXPECT_TRUE(refresh(*rekeyed));
  EXPECT_EQ(revision("mail-a"), 2u);
}

TEST_F(MailBindingTest, PendingCredentialStandsInForTheLookup) {
  auto store = open_store();
  set_document_value("old");
  add_source("mail-a");
  add_source("bare", "mail", false);
  const Source bare = *json::from_text<Source>(*db().query_row<std::string>("SELECT data FROM sources WHERE id='bare'"));
  const Source a = *json::from_text<Source>(*db().query_row<std::string>("SELECT data FROM sources WHERE id='mail-a'"));
  // A pending value equal to the one in the document gives the same fingerprint, so saving an
  // unchanged password does not move the binding.
  EXPECT_EQ(mail_binding_fingerprint(*store, a, PendingCredential{kVar, "old"}), mail_binding_fingerprint(*store, a));
  // A pending credential without a value stands for the variable being removed, which differs from
  // the stored "old".
  EXPECT_NE(mail_binding_fingerprint(*store, a, PendingCredential{kVar, std::nullopt}),
            mail_binding_fingerprint(*store, a));
  // A pending credential for some other variable is ignored.
  EXPECT_EQ(mail_binding_fingerprint(*store, a, PendingCredential{"OTHER", "x"}), mail_binding_fingerprint(*store, a));
  // Without a variable only the id and the key count.
  EXPECT_EQ(mail_binding_fingerprint(*store, bare, PendingCredential{kVar, "x"}), mail_binding_fingerprint(*store, bare));

  EXPECT_FALSE(refresh(*store));
  // The document still holds "old" here. The refresh sees the change through the pending value
  // alone, so the revision can rise before the new password is written.
  EXPECT_TRUE(refresh(*store, "mail-a", PendingCredential{kVar, "new"}));
  EXPECT_EQ(revision("mail-a"), 1u);
  EXPECT_EQ(revision("bare"), 0u);
}

TEST_F(MailBindingTest, StoreLeavesTheRevisionAndSkipsOtherKinds) {
  auto store = open_store();
  Source hook;
  hook.id = "hook";
  hook.kind = "webhook";
  // For a kind other than mail the call succeeds without storing anything, so callers need not
  // check the kind themselves.
  ASSERT_TRUE(store_mail_binding_fingerprint(db(), *store, hook));
  Source mail = hook;
  mail.id = "m";
  mail.kind = "mail";
  ASSERT_TRUE(store_mail_binding_fingerprint(db(), *store, mail));
  EXPECT_EQ(db_fixture::got(db().query_row<std::string>("SELECT group_concat(kind||':'||id) FROM "
                                                        "configuration_fingerprints")),
            "mail_binding:m");
  // Unlike a refresh, storing the fingerprint directly leaves the revision alone.
  EXPECT_EQ(revision("m"), 0u);
}

TEST_F(MailBindingTest, ConfigurationFingerprintRaisesTheRevisionOnlyWhenItMoves) {
  // Here the first fingerprint already raises the revision to 1, whereas a mail binding's first
  // refresh leaves it at 0. Repeating "f1" keeps 1, and "f2" brings it to 2.
  EXPECT_EQ(db_fixture::got(update_configuration_fingerprint(db(), "credential", "summary", "f1")), 1u);
  EXPECT_EQ(db_fixture::got(update_configuration_fingerprint(db(), "credential", "summary", "f1")), 1u);
  EXPECT_EQ(db_fixture::got(update_configuration_fingerprint(db(), "credential", "summary", "f2")), 2u);
  // This is the largest signed 64-bit integer, the most an SQLite integer column can hold. The
  // next raise has to be an error, since there is no higher number to store.
  exec("UPDATE configuration_revisions SET revision=9223372036854775807 WHERE id='summary'");
  auto exhausted = update_configuration_fingerprint(db(), "credential", "summary", "f3");
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().message(), "Configuration revision exhausted");
}

}  // namespace
}  // namespace vurn::storage::db_sources
