/*
 * Saves credentials through save_provider_credential_body and compares what three places hold
 * afterwards: the returned SecretState, the running environment and the documents on disk. The
 * fixture supplies the database and the store, and small helpers build requests and flatten
 * results into strings. A save is expected to change all the places together or, when refused or
 * failing, to leave them as they were. Several tests therefore read a revision or a document first
 * and compare it again after the call.
 */
#include "storage/stores/credentials/save_provider_credential.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/stores/credentials/provider_credential_kind.h"
#include "storage/stores/credentials/provider_credential_states.h"
#include "storage/stores/revisions/configuration_revision.h"
#include "storage/stores/settings/revision.h"
#include "support/configured_db_fixture.h"

namespace vurn::storage::db_credentials {
namespace {

class SaveProviderCredentialTest : public db_fixture::ConfiguredDbTest {
 protected:
  // Takes the request by value, so a test can send one request, change a field and send it again.
  Result<SecretState> save(CredentialSave request) { return save_provider_credential_body(db(), store(), request); }
  // Leaves expected_revision, origin and settings at their defaults. Such a request is not refused
  // for a stale revision: the failing-commit test saves twice this way although the first save
  // moved the revision on.
  static CredentialSave set(std::string name, std::string value) {
    CredentialSave s;
    s.name = std::move(name);
    s.value = std::move(value);
    return s;
  }
  // Success becomes "<ok>", because error() may be called only on a failed result; comparing with
  // an expected message then fails readably.
  static std::string error_of(const Result<SecretState>& done) {
    return done ? std::string("<ok>") : done.error().message();
  }
  // A missing slot is reported as a non-fatal failure and gives an empty state, since the fatal
  // assertions cannot be used in a function that returns a value.
  SecretState state_of(std::string_view name) {
    auto state = credential_slot_state(db(), store(), name);
    EXPECT_TRUE(state.has_value());
    return state ? state->first : SecretState{};
  }
};

TEST_F(SaveProviderCredentialTest, ValuesThatCannotBeStoredAreRefusedWithoutTheirText) {
  // In order: a newline, a tab, one character over the length limit, DEL, and the control
  // character U+0085 in its two-byte UTF-8 form.
  const std::vector<std::string> refused = {"sk-a\nb", "sk-\tb", std::string(32769, 'k'), "sk-\x7F", "sk-\xC2\x85"};
  for (const std::string& value : refused) {
    auto checked = check_provider_credential_value(value);
    ASSERT_FALSE(checked.has_value());
    // The message is one fixed text for all these values, so nothing of the refused value can
    // reach it.
    EXPECT_EQ(checked.error().message(), kInvalidProviderCredentialText);
  }
  // The limit is inclusive: 32768 characters pass where 32769 above do not.
  EXPECT_TRUE(check_provider_credential_value(std::string(32768, 'k')).has_value());
  EXPECT_TRUE(check_provider_credential_value("密钥-ключ").has_value());
}

TEST_F(SaveProviderCredentialTest, ASummaryKeyAndItsOriginGoToTheDocumentTogether) {
  const std::uint64_t before = state_of("summary").revision;
  CredentialSave request = set("summary", "sk-summary-1");
  request.expected_revision = before;
  request.origin = OriginBinding::set("https://ai.example");
  auto saved = save(request);
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_TRUE(saved->configured);
  EXPECT_EQ(saved->origin, "env_file");
  // Key and origin are two variables but one save, so the revision moves by one and not by two.
  EXPECT_EQ(saved->revision, before + 1);
  // This request carries no settings, so the reported settings revision must equal the stored one,
  // read as 0 when meta has no such row.
  EXPECT_EQ(saved->settings_revision, query<std::int64_t>("SELECT COALESCE((SELECT CAST(value AS INTEGER) FROM meta "
                                                          "WHERE key='settings_revision'),0)"));
  EXPECT_EQ(env_->get("VURN_SUMMARY_API_KEY"), "sk-summary-1");
  EXPECT_EQ(env_->get("VURN_SUMMARY_API_KEY_ORIGIN"), "https://ai.example");
  const std::string document = files_.document();
  EXPECT_NE(document.find("sk-summary-1"), std::string::npos);
  EXPECT_NE(document.find("VURN_SUMMARY_API_KEY_ORIGIN"), std::string::npos);
  EXPECT_EQ(files_.raw_file().find("sk-summary-1"), std::string::npos) << "the file on disk is protected";
  EXPECT_EQ(file("config.toml").find("sk-summary-1"), std::string::npos);

  // The same request with the revision it read before: a conflict.
  EXPECT_EQ(error_of(save(request)), "CONFIGURATION_CONFLICT: Configuration changed; reload before saving");

  // Saving the value already stored keeps the revision.
  request.expected_revision = saved->revision;
  auto again = save(request);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->revision, saved->revision);

  // A blank value writes nothing and reports the current state.
  auto blank = save(set("summary", "   "));
  ASSERT_TRUE(blank.has_value());
  EXPECT_EQ(blank->revision, saved->revision);
  EXPECT_EQ(env_->get("VURN_SUMMARY_API_KEY"), "sk-summary-1");

  // Removal writes the variable empty and clears the origin.
  CredentialSave removal;
  // The value is left untouched here, while the blank save above set it to spaces; that one keeps
  // the key and this one removes it.
  removal.name = "summary";
  removal.origin = OriginBinding::remove();
  auto removed = save(removal);
  ASSERT_TRUE(removed.has_value()) << removed.error().message();
  EXPECT_FALSE(removed->configured);
  EXPECT_EQ(removed->origin, "missing");
  EXPECT_EQ(removed->revision, saved->revision + 1);
  // An empty value and an absent variable are different results: the key's name stays in the
  // document with nothing after it, while the origin's name is gone altogether.
  EXPECT_EQ(env_->document_value("VURN_SUMMARY_API_KEY"), "");
  EXPECT_FALSE(env_->document_value("VURN_SUMMARY_API_KEY_ORIGIN").has_value());
}

TEST_F(SaveProviderCredentialTest, TheCalendarLinkHasNoOriginVariable) {
  CredentialSave request = set("calendar_ics", "https://cal.example/feed.ics");
  // The origin is given although this slot has no variable for it; the save succeeds and drops it
  // instead of refusing the request.
  request.origin = OriginBinding::set("https://cal.example");
  ASSERT_TRUE(save(request).has_value());
  EXPECT_EQ(env_->get("VURN_CALENDAR_ICS_URL"), "https://cal.example/feed.ics");
  EXPECT_EQ(files_.document().find("ORIGIN"), std::string::npos);
}

TEST_F(SaveProviderCredentialTest, RefusalsWriteNothing) {
  // Reopens with the key coming from the launch environment, which a save may not replace.
  open({{"VURN_SUMMARY_API_KEY", "sk-launch"}});
  EXPECT_EQ(error_of(save(set("summary", "sk-new"))), kLaunchEnvironmentCredentialText);
  EXPECT_EQ(env_->get("VURN_SUMMARY_API_KEY"), "sk-launch");
  EXPECT_EQ(error_of(save(set("nonsense", "x"))), kUnknownProviderCredentialText);
  // Nothing may have been written at all, so the document is read only once the file is known to
  // exist.
  EXPECT_FALSE(files_.file_exists() && files_.document().find("sk-new") != std::string::npos);
}

TEST_F(SaveProviderCredentialTest, AnOutsideEditOfTheVariableStopsTheSave) {
  ASSERT_TRUE(save(set("tts_openai", "sk-one")).has_value());
  // Written behind the store's back: the store still knows sk-one while the document now says
  // sk-edited, and that difference stops the next save.
  files_.write_document("VURN_OPENAI_TTS_API_KEY=sk-edited\nVURN_OTHER=kept\n");
  EXPECT_EQ(error_of(save(set("tts_openai", "sk-two"))),
            "CONFIGURATION_FILE_CHANGED: Restart the Service and reload before saving");
  EXPECT_NE(files_.document().find("sk-edited"), std::string::npos);
  EXPECT_EQ(files_.document().find("sk-two"), std::string::npos);
}

TEST_F(SaveProviderCredentialTest, AFailingCommitPutsBothDocumentsBack) {
  CredentialSave request = set("summary", "sk-before");
  ASSERT_TRUE(save(request).has_value());
  const std::string document = files_.document();
  const std::string config = file("config.toml");
  const std::uint64_t revision = state_of("summary").revision;
  auto settings_revision = db_settings::read_settings_revision(db());
  ASSERT_TRUE(settings_revision.has_value());

  domain::model::Settings settings;
  // With settings in the request the save also writes config.toml, so a failed commit has two
  // documents to restore.
  settings.summary.credential_origin = "https://ai.example";
  request = set("summary", "sk-after");
  request.origin = OriginBinding::set("https://ai.example");
  request.settings = settings;
  {
    // The block ends the failure's lifetime before the last save, which has to commit.
    db_fixture::FailingCommit failing(db());
    EXPECT_NE(error_of(save(request)), "<ok>");
    // Shows that the error came from the commit and not from an earlier refusal, which would have
    // left nothing to put back.
    EXPECT_TRUE(failing.fired());
  }
  EXPECT_EQ(files_.document(), document);
  EXPECT_EQ(file("config.toml"), config);
  EXPECT_EQ(env_->get("VURN_SUMMARY_API_KEY"), "sk-before") << "the running environment never saw the new key";
  EXPECT_EQ(db_settings::read_settings_revision(db()), settings_revision);
  EXPECT_EQ(state_of("summary").revision, revision);
  EXPECT_FALSE(store().is_out_of_sync());

  // With settings, a successful save advances the settings revision too.
  auto saved = save(request);
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  // Exactly one above the value read before the failed attempt, so that attempt used up no
  // revision.
  EXPECT_EQ(saved->settings_revision, *settings_revision + 1);
  EXPECT_NE(file("config.toml").find("https://ai.example"), std::string::npos);
}

}  // namespace
}  // namespace vurn::storage::db_credentials
