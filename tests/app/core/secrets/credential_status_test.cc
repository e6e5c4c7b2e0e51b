/*
 * Reads the credential states as JSON text and searches it for exact fragments, once through the
 * database handle alone and once through the core with a settings value. Each test fixes the
 * launch environment and the document first, because both are in place before open_with starts the
 * core. Closing and reopening over the same stored state shows which changes raise a revision. The
 * parameterised part repeats the read over several mail set-ups and demands that the refresh
 * generation stands still, also after a restart.
 */
#include "app/core/secrets/credential_status.h"

#include <gtest/gtest.h>

#include <string>

#include "app/core/core_harness.h"
#include "domain/json/text_writer.h"
#include "domain/minimax/minimax_origin_secret_name.h"
#include "domain/minimax/minimax_site.h"
#include "storage/stores/credentials/provider_credential_states.h"
#include "domain/json/record.h"
#include "domain/model/source.h"
#include "storage/config/secrets.h"
#include "storage/sqlite/connection.h"

namespace vurn::app::core {
namespace {

class CredentialStatusTest : public testing::CoreHarness {
 protected:
  // A failed read comes back as text starting with "error: ", so callers can search and print one
  // string in both cases. The repeated-read test below relies on that prefix.
  std::string status(const domain::model::Settings& settings) {
    auto got = run(managed_credential_status(*core_, settings));
    if (!got) return "error: " + got.error().message();
    return domain::json::to_text(*got);
  }
  std::string states() {
    auto got = run(storage::db_credentials::provider_credential_states(core_->db));
    return got ? domain::json::to_text(*got) : "error: " + got.error().message();
  }
};

TEST_F(CredentialStatusTest, ObservedChangesRaiseTheRevisionOnceAndOriginsFollowTheRule) {
  ASSERT_TRUE(open_with({{"VURN_OPENAI_TTS_API_KEY", "sk-launch"}}));
  const std::string first = states();
  // The closing brace belongs to the needle: the slot must hold these three fields in this order,
  // with nothing after the revision.
  EXPECT_NE(first.find(R"("tts_openai":{"configured":true,"origin":"process_env","revision":1})"), std::string::npos)
      << first;
  EXPECT_EQ(states(), first);  // nothing changed: no revision moves

  // The same value moved from the launch environment to the document.
  close();
  env_.write_document("VURN_OPENAI_TTS_API_KEY=sk-launch\nVURN_SUMMARY_API_KEY=\"   \"\n");
  // No launch variables this time, so the key can only come from the document. Its value is the
  // same, but the origin goes from process_env to env_file, and that alone lifts revision 1 to 2.
  // It also shows that the count outlives the restart.
  ASSERT_TRUE(open_with());
  const std::string moved = states();
  EXPECT_NE(moved.find(R"("tts_openai":{"configured":true,"origin":"env_file","revision":2})"), std::string::npos)
      << moved;
  // A blank document value reads as missing.
  EXPECT_NE(moved.find(R"("summary":{"configured":false,"origin":"missing","revision":2})"), std::string::npos)
      << moved;
  // The text tells where a key comes from and never its value.
  EXPECT_EQ(moved.find("sk-launch"), std::string::npos);
}

TEST_F(CredentialStatusTest, MinimaxSitesAreShownByTheKeyOfTheirEndpoint) {
  const std::string custom = "https://speech.example.com/v1/t2a_v2";
  // The variable of a custom site is derived from its endpoint, so the test asks the same function
  // for the name instead of spelling it out.
  auto name = domain::minimax_origin_secret_name(custom);
  ASSERT_TRUE(name);
  std::string variable = "VURN_" + *name + "_API_KEY";
  // toupper is undefined for negative char values, hence the cast to unsigned char first.
  for (char& c : variable) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  env_.write_document(variable + "=key-for-custom\n");
  ASSERT_TRUE(open_with({{"VURN_MINIMAX_GLOBAL_API_KEY", "key-global"}}));

  domain::model::Settings settings = domain::model::Settings::defaults();
  // Both fields matter: the original endpoint names the site switched from, the base URL the
  // custom one. Clearing the first, at the end of this test, leaves the custom slot unconfigured.
  settings.speech.original_endpoint = std::string(domain::MINIMAX_CN_ENDPOINT);
  settings.speech.base_url = custom;
  const std::string shown = status(settings);
  EXPECT_EQ(shown.find("_mail_changed"), std::string::npos) << shown;
  EXPECT_NE(shown.find(R"("minimax_custom":{"configured":true,"destination_origin":"https://speech.example.com",)"
                       R"("origin":"env_file","revision":1})"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find(R"("minimax_global":{"configured":true,"destination_origin":"https://api.minimax.io",)"
                       R"("origin":"process_env","revision":1})"),
            std::string::npos)
      << shown;
  // The key of the global site must not make this one configured. The needle stops after the
  // destination, so origin and revision are left open.
  EXPECT_NE(shown.find(R"("minimax":{"configured":false,"destination_origin":"https://api.minimaxi.com",)"),
            std::string::npos)
      << shown;
  // These slots have to be present whatever they hold, so the needle ends at the opening brace.
  for (const char* slot : {"calendar_ics", "summary", "summary_fallback", "tts_openai"}) {
    EXPECT_NE(shown.find(std::string("\"") + slot + "\":{"), std::string::npos) << slot;
  }

  // Without a site switch the custom site has no endpoint.
  settings.speech.original_endpoint.reset();
  // The key is still in the document, but the slot now reads as missing at revision 0 and no
  // longer has a destination_origin field.
  EXPECT_NE(status(settings).find(R"("minimax_custom":{"configured":false,"origin":"missing","revision":0})"),
            std::string::npos);
}

TEST_F(CredentialStatusTest, WithoutAConfigurationStoreNothingRuns) {
  ASSERT_TRUE(open_with());
  storage::Database bare = core_->db;
  bare.set_config_store(nullptr);
  auto refused = run(storage::db_credentials::provider_credential_states(bare));
  ASSERT_FALSE(refused);
  // A handle without a store must give this error, not a status in which every key is missing.
  EXPECT_EQ(refused.error().message(), "Managed provider storage unavailable");
}

// The window reads the states on every change event; with nothing changed
// that must never cut the open mail connections, nor after a restart.
struct UnchangedMailCase {
  // Becomes the last part of the test name, so it has to be unique and may hold only ASCII
  // letters, digits and underscores.
  const char* name;
  platform::LaunchSnapshot launch;
  std::string document;
  std::string config;  // a source of our own with this configuration; empty: none
};

class UnchangedMailBindingTest : public CredentialStatusTest,
                                 public ::testing::WithParamInterface<UnchangedMailCase> {};

TEST_P(UnchangedMailBindingTest, RepeatedReadsLeaveTheMailConnectionsAlone) {
  const UnchangedMailCase& c = GetParam();
  // An empty text means that no document is written at all.
  if (!c.document.empty()) env_.write_document(c.document);
  ASSERT_TRUE(open_with(c.launch));
  if (!c.config.empty()) {
    domain::model::Source source;
    source.id = "box";
    source.name = "box";
    source.kind = "mail";
    source.sensitivity = "normal";
    auto config = domain::json::from_text<domain::json::Value>(c.config);
    ASSERT_TRUE(config);
    source.config = std::move(*config);
    // Written with plain SQL before the generation is first read, so adding the source does not
    // count as a change in the loop below.
    auto added = on_db([text = domain::json::to_text(source)](storage::sqlite::Connection& db) -> Result<void> {
      auto done = db.execute("INSERT INTO sources(id,data) VALUES('box',?1)", text);
      if (!done) return std::unexpected(done.error());
      return {};
    });
    ASSERT_TRUE(added) << added.error().message();
  }
  const domain::model::Settings settings = domain::model::Settings::defaults();
  // Two starts with three reads each. The second start uses the same launch snapshot, so its first
  // read shows whether a restart alone is taken for a change.
  for (int start = 0; start < 2; ++start) {
    if (start > 0) {
      close();
      ASSERT_TRUE(open_with(c.launch));
    }
    for (int round = 0; round < 3; ++round) {
      const auto before = core_->refresh.generation.load();
      const std::string shown = status(settings);
      // rfind from position 0 looks only at the start of the text. Without this check a read that
      // fails early would pass, as it moves no generation either.
      EXPECT_EQ(shown.rfind("error", 0), std::string::npos) << shown;
      EXPECT_EQ(core_->refresh.generation.load(), before) << "start " << start << ", round " << round;
    }
  }
}

constexpr const char* kManagedId = "box-0f8fad5b-d9cb-469f-a165-70867728950e";

// Asks the store's own naming function, so the cases below use the variable the store would look
// up. If no name comes back, "?" stands in and the suite can still be built.
std::string managed_variable() { return storage::secret_env_key(std::string("mail:") + kManagedId).value_or("?"); }

// Covers the built-in mailbox, sources that refer to a variable and managed ones. Two cases have
// no password anywhere: a missing secret must read as unchanged just like a present one.
INSTANTIATE_TEST_SUITE_P(
    MailSetUps, UnchangedMailBindingTest,
    ::testing::Values(
        UnchangedMailCase{"builtin_launch_password",
                          {{"VURN_IMAP_HOST", "imap.example.com"}, {"VURN_IMAP_PASSWORD", "pw"}, {"VURN_IMAP_ENABLED", "1"}},
                          "",
                          ""},
        UnchangedMailCase{"builtin_document_password", {}, "VURN_IMAP_HOST=imap.example.com\nVURN_IMAP_PASSWORD=pw\n", ""},
        UnchangedMailCase{"reference_document_password", {}, "VURN_BOX_PASSWORD=pw\n",
                          R"({"host":"h","secret_env":"VURN_BOX_PASSWORD","credential_mode":"reference"})"},
        UnchangedMailCase{"reference_launch_password", {{"VURN_BOX_PASSWORD", "pw"}}, "",
                          R"({"host":"h","secret_env":"VURN_BOX_PASSWORD","credential_mode":"reference"})"},
        UnchangedMailCase{"reference_variable_unset", {}, "",
                          R"({"host":"h","secret_env":"VURN_BOX_PASSWORD","credential_mode":"reference"})"},
        UnchangedMailCase{"managed_several_folders", {}, managed_variable() + "=pw\n",
                          R"({"host":"h","mailbox":"INBOX,Work","secret_env":")" + managed_variable() +
                              R"(","credential_mode":"managed","credential_id":")" + kManagedId + R"("})"},
        UnchangedMailCase{"managed_without_variable", {}, "", R"({"host":"h"})"}),
    [](const ::testing::TestParamInfo<UnchangedMailCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vurn::app::core
