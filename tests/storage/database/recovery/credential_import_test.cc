/*
 * Tests the import of legacy credentials into a stage folder, where `.env`, `codex-hook.json` and
 * values looked up by reference end up in one protected `.env.dpapi`. The fixture supplies the
 * stage, the protection and an in-memory credential map that counts its lookups, so a test can
 * tell which references were asked for. Tests lay out stage files, run the import, then decode the
 * environment or compare the refusal text and the files left behind. A journal under `control`
 * carries state between runs: a ready one makes a further import repeat its summary, an
 * interrupted one blocks it.
 */
#include "storage/database/recovery/credential_import.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "domain/json/record.h"
#include "platform/face/identity_profile.h"
#include "storage/config/env_document.h"
#include "storage/config/protected_env.h"
#include "storage/config/sha256_hex.h"
#include "support/temp_dir.h"

namespace vurn::storage::recovery {
namespace {

namespace fs = std::filesystem;
using domain::model::Source;
using vurn::testing::read_file;
using vurn::testing::TempDir;

void write(const fs::path& path, const std::string& content) { vurn::testing::write_owner_file(path, content); }

// The parse result is dereferenced without a check, so `config` must be valid JSON. Without a
// `credential_id` the reference comes from the id: `m1` with `{}` is looked up as `mail:m1`, while
// `m2` with `credential_id` "shared" becomes `mail:shared`.
Source mail_source(std::string id, std::string config) {
  Source source;
  source.id = std::move(id);
  source.kind = "mail";
  source.config = *domain::json::parse(config);
  return source;
}

// The size is that of the token, not of the whole file. The tests below have 31 and 257 refused,
// 40 and 256 accepted.
std::string token_file(std::size_t bytes) {
  return R"({"token":")" + std::string(bytes, 't') + "\"}";
}

// A stage of a migration with its plain files, and a legacy credential
// folder given as a map (reference to plaintext) whose reads are counted.
class CredentialImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stage_ = dir_.path() / "stage";
    fs::create_directories(stage_);
    fs::permissions(stage_, fs::perms::owner_all);
  }

  // A reference that is not in the map gives a successful result holding an empty optional, not an
  // error. The count rises before the search, so lookups that find nothing are counted too. The
  // map is read at call time, so a test may change it between imports.
  CredentialLookup lookup() {
    return [this](std::string_view reference) -> Result<std::optional<std::string>> {
      ++reads_[std::string(reference)];
      auto found = credentials_.find(std::string(reference));
      if (found == credentials_.end()) return std::optional<std::string>();
      return std::optional<std::string>(found->second);
    };
  }

  Result<ImportSummary> import(const std::vector<Source>& sources = {}) {
    return import_credentials(stage_, sources, lookup(), protection_);
  }

  // A failed decode is recorded as a test failure but still returns an empty text, so the caller
  // carries on with no values.
  std::string environment() {
    auto text = decode_protected_env(protection_, read_file((stage_ / ".env.dpapi").string()));
    EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().message());
    return text ? *text : "";
  }

  EnvValues values() { return *parse_env_document(environment()); }

  TempDir dir_;
  fs::path stage_;
  // Its path lies beside the stage, not inside it, so tests that remove and recreate the stage
  // leave it alone. It is built from `dir_`, which must therefore be declared first.
  platform::DataProtection protection_{(dir_.path() / "keys").string()};
  std::map<std::string, std::string> credentials_;
  // To prove that a reference was not looked up, tests use `count()`, since `operator[]` would add
  // the entry it is asked about.
  std::map<std::string, int> reads_;
};

TEST_F(CredentialImportTest, WithoutCredentialFolderThePlainFilesBecomeTheProtectedEnvironment) {
  write(stage_ / ".env", "# kept\nVURN_SPEECH_VOICE=\"Anna\"\n");
  write(stage_ / "codex-hook.json", token_file(40));
  const std::vector<Source> sources{mail_source("m1", "{}"), mail_source("m2", R"({"credential_id":"shared"})")};
  auto summary = import_credentials(stage_, sources, legacy_credential_folder((dir_.path() / "absent").string()),
                                    protection_);
  ASSERT_TRUE(summary.has_value()) << summary.error().message();
  // The hook token reaches the environment, yet `imported_values` stays 0, because it counts
  // values taken from the credential lookup. An absent folder is no error: its references are
  // listed as missing. The absent identity shows as `imported_identity` false and not in that
  // list.
  EXPECT_EQ(encode_summary(*summary),
            R"({"schema":1,"phase":"ready","imported_values":0,"preserved_current_environment":false,)"
            R"("imported_identity":false,"missing":["minimax","summary","mail:m1","mail:shared"]})");
  EXPECT_EQ(read_file((stage_ / "control/windows-legacy-import.json").string()), encode_summary(*summary));
  const EnvValues env = values();
  EXPECT_EQ(env.at("VURN_SPEECH_VOICE"), "Anna");
  EXPECT_EQ(env.at("VURN_CODEX_HOOK_TOKEN"), std::string(40, 't'));
  // The parsed values would not show whether the comment line of the plain file survived, so the
  // raw text is checked.
  EXPECT_TRUE(environment().starts_with("# kept\n"));
  EXPECT_FALSE(fs::exists(stage_ / ".env"));
  EXPECT_FALSE(fs::exists(stage_ / "codex-hook.json"));
  EXPECT_FALSE(fs::exists(stage_ / "identity"));

  // Once more: the first summary, nothing changed.
  const std::string protected_env = read_file((stage_ / ".env.dpapi").string());
  // No sources are passed this time, yet the summary must still name `mail:m1` and `mail:shared`.
  // That, and the empty lookup count, shows the answer comes from the first run and not from a new
  // import.
  auto again = import();
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(encode_summary(*again), encode_summary(*summary));
  EXPECT_EQ(read_file((stage_ / ".env.dpapi").string()), protected_env);
  EXPECT_TRUE(reads_.empty());
}

// With a protected environment already in place nothing is merged into it. `missing` stays empty
// although `m1` has no credential.
TEST_F(CredentialImportTest, ACurrentProtectedEnvironmentWinsAndKeepsThePlainFiles) {
  write(stage_ / ".env.dpapi", *encode_protected_env(protection_, "VURN_SPEECH_VOICE=\"Kept\"\n"));
  write(stage_ / ".env", "VURN_SPEECH_VOICE=\"Plain\"\n");
  write(stage_ / "codex-hook.json", token_file(40));
  // Present in the map so that a lookup would succeed; the zero count at the end then shows that
  // none was made.
  credentials_["minimax"] = "secret";
  auto summary = import({mail_source("m1", "{}")});
  ASSERT_TRUE(summary.has_value()) << summary.error().message();
  EXPECT_TRUE(summary->preserved_current_environment);
  EXPECT_EQ(summary->imported_values, 0u);
  EXPECT_TRUE(summary->missing.empty());
  EXPECT_EQ(values().at("VURN_SPEECH_VOICE"), "Kept");
  EXPECT_TRUE(fs::exists(stage_ / ".env"));
  EXPECT_TRUE(fs::exists(stage_ / "codex-hook.json"));
  EXPECT_EQ(reads_.count("minimax"), 0u);
}

TEST_F(CredentialImportTest, CredentialsFillOnlyWhatTheDocumentLacksAndSharedReferencesAreReadOnce) {
  write(stage_ / ".env", "VURN_MINIMAX_API_KEY=\"from-env\"\n");
  credentials_["minimax"] = "from-folder";
  credentials_["summary"] = "summary-key";
  credentials_["mail:shared"] = "mail-password";
  const std::vector<Source> sources{
      mail_source("m1", R"({"credential_id":"shared","secret_env":"VURN_MAIL_ONE"})"),
      mail_source("m2", R"({"credential_id":"shared","secret_env":"VURN_MAIL_TWO"})"),
  };
  auto summary = import(sources);
  ASSERT_TRUE(summary.has_value()) << summary.error().message();
  // One for the summary key and two for the shared password, which is read once but stored under
  // two variables. The key already in `.env` is neither looked up nor counted.
  EXPECT_EQ(summary->imported_values, 3u);
  EXPECT_TRUE(summary->missing.empty());
  EXPECT_EQ(reads_.count("minimax"), 0u);
  EXPECT_EQ(reads_["mail:shared"], 1);
  const EnvValues env = values();
  EXPECT_EQ(env.at("VURN_MINIMAX_API_KEY"), "from-env");
  EXPECT_EQ(env.at("VURN_SUMMARY_API_KEY"), "summary-key");
  EXPECT_EQ(env.at("VURN_MAIL_ONE"), "mail-password");
  EXPECT_EQ(env.at("VURN_MAIL_TWO"), "mail-password");
}

TEST_F(CredentialImportTest, RefusalsLeaveTheStageUnchanged) {
  struct Case {
    std::string what;
    std::vector<Source> sources;
    std::map<std::string, std::string> credentials;
    std::string hook;  // "" for none
    std::string text;
  };
  // 5 bytes of prefix and 236 letters make 241.
  const std::string long_name = "VURN_" + std::string(236, 'A');
  // In the first case both sources name `VURN_MAIL_X`, but `mail:a` and `mail:b` hold different
  // values, so neither can be chosen. The NUL case passes the length 3 because the string would
  // otherwise end at the NUL and hold just "a".
  const std::vector<Case> cases{
      {"two references, one variable, two values",
       {mail_source("a", R"({"secret_env":"VURN_MAIL_X"})"), mail_source("b", R"({"secret_env":"VURN_MAIL_X"})")},
       {{"mail:a", "one"}, {"mail:b", "two"}},
       "",
       "Legacy sources disagree on a shared credential reference; explicit repair required"},
      {"a space in the variable", {mail_source("a", R"({"secret_env":"VURN_ X"})")}, {}, "",
       "Invalid legacy source credential reference"},
      {"a variable of 241 bytes", {mail_source("a", R"({"secret_env":")" + long_name + "\"}")}, {}, "",
       "Invalid legacy source credential reference"},
      {"a hook token of 31 bytes", {}, {}, token_file(31), "Legacy hook token format invalid; token redacted"},
      {"a hook token of 257 bytes", {}, {}, token_file(257), "Legacy hook token format invalid; token redacted"},
      {"a hook file without token", {}, {}, R"({"other":1})", "Legacy hook token missing"},
      {"a hook file that is not JSON", {}, {}, "token", "Legacy hook configuration is invalid; token redacted"},
      {"a credential with NUL", {}, {{"minimax", std::string("a\0b", 3)}}, "",
       "Invalid legacy credential size/format; contents redacted"},
      {"a credential that is not UTF-8", {}, {{"summary", "\xff"}}, "",
       "Legacy credential text is invalid; contents redacted"},
      {"an identity that is no profile", {}, {{"identity:owner", "not a profile"}}, "",
       platform::face::kProfileIncompatibleText},
  };
  for (const Case& c : cases) {
    // A journal or protected environment left by an earlier case could send the import down
    // another path before it reached the refusal being tested.
    fs::remove_all(stage_);
    fs::create_directories(stage_);
    write(stage_ / ".env", "VURN_SPEECH_VOICE=\"Anna\"\n");
    if (!c.hook.empty()) write(stage_ / "codex-hook.json", c.hook);
    credentials_ = c.credentials;
    auto summary = import(c.sources);
    ASSERT_FALSE(summary.has_value()) << c.what;
    EXPECT_EQ(summary.error().message(), c.text) << c.what;
    // A refusal leaves no journal, unlike an apply that fails midway, which leaves one in the
    // phase `preparing`.
    EXPECT_FALSE(fs::exists(stage_ / "control")) << c.what;
    EXPECT_FALSE(fs::exists(stage_ / ".env.dpapi")) << c.what;
    EXPECT_TRUE(fs::exists(stage_ / ".env")) << c.what;
  }
  // Accepted at the upper bound.
  fs::remove_all(stage_);
  fs::create_directories(stage_);
  write(stage_ / "codex-hook.json", token_file(256));
  // The map still holds the last case's invalid identity, which would make this import fail too.
  credentials_.clear();
  auto summary = import();
  ASSERT_TRUE(summary.has_value()) << summary.error().message();
  EXPECT_EQ(values().at("VURN_CODEX_HOOK_TOKEN"), std::string(256, 't'));
}

TEST_F(CredentialImportTest, AnExistingCredentialFileOfTheFolderIsNeverDroppedSilently) {
  const fs::path folder = dir_.path() / "credentials";
  // The folder names a file after the SHA-256 hex of its reference, so this one belongs to
  // `summary`. A file that is absent merely counts as missing, but one that exists and cannot be
  // decrypted stops the whole import.
  write(folder / (sha256_hex("summary") + ".dpapi"), "blob");
  write(stage_ / ".env", "VURN_SPEECH_VOICE=\"Anna\"\n");
  auto summary = import_credentials(stage_, {}, legacy_credential_folder(folder.string()), protection_);
  ASSERT_FALSE(summary.has_value());
  EXPECT_EQ(summary.error().message(), "Windows credential protection unavailable; detail redacted");
  EXPECT_TRUE(fs::exists(stage_ / ".env"));
  EXPECT_FALSE(fs::exists(stage_ / "control"));
}

TEST_F(CredentialImportTest, AFailedApplyIsUndoneAndItsJournalBlocksLaterImports) {
  // All components are zero but the first, which gives a vector of length 1.
  const platform::face::FaceTemplate one = [] {
    platform::face::FaceTemplate t{};
    t[0] = 1.0f;
    return t;
  }();
  credentials_["identity:owner"] = *platform::face::encode_identity_profile({one});
  write(stage_ / ".env", "VURN_SPEECH_VOICE=\"Anna\"\n");
  write(stage_ / "codex-hook.json", token_file(40));
  // The identity folder cannot take a new file.
  fs::create_directories(stage_ / "identity");
  // Permission bits do not hold back a superuser, so the failure needs the test to run as an
  // ordinary user.
  fs::permissions(stage_ / "identity", fs::perms::owner_read | fs::perms::owner_exec);
  auto failed = import();
  // Restored before the first assertion, because a failing `ASSERT` returns at once and would
  // leave the folder closed to writes.
  fs::permissions(stage_ / "identity", fs::perms::owner_all);
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(fs::exists(stage_ / ".env.dpapi"));
  EXPECT_FALSE(fs::exists(stage_ / "identity/owner.dpapi"));
  EXPECT_EQ(read_file((stage_ / ".env").string()), "VURN_SPEECH_VOICE=\"Anna\"\n");
  EXPECT_TRUE(fs::exists(stage_ / "codex-hook.json"));
  EXPECT_NE(read_file((stage_ / "control/windows-legacy-import.json").string()).find(R"("phase":"preparing")"),
            std::string::npos);

  // The first pass meets the journal alone. The second adds a protected environment, which without
  // a journal would be kept as the current one, and shows that the interrupted journal takes
  // precedence.
  for (bool with_env : {false, true}) {
    if (with_env) write(stage_ / ".env.dpapi", *encode_protected_env(protection_, ""));
    auto again = import();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), kInterruptedImportText) << with_env;
  }

  // With room for it, the identity is imported.
  fs::remove_all(stage_);
  fs::create_directories(stage_);
  // The credential map still holds the encoded profile, so the import has an identity to store
  // although the new stage has no plain files.
  auto imported = import();
  ASSERT_TRUE(imported.has_value()) << imported.error().message();
  EXPECT_TRUE(imported->imported_identity);
  EXPECT_TRUE(fs::exists(stage_ / "identity/owner.dpapi"));
}

// A ready journal says that the values were already moved. With no `.env.dpapi` beside it, the
// import refuses instead of looking them up again.
TEST_F(CredentialImportTest, AReadyJournalWithoutItsEnvironmentIsRefused) {
  write(stage_ / "control/windows-legacy-import.json",
        R"({"schema":1,"phase":"ready","imported_values":0,"preserved_current_environment":false,)"
        R"("imported_identity":false,"missing":[]})");
  auto summary = import();
  ASSERT_FALSE(summary.has_value());
  EXPECT_EQ(summary.error().message(), "Imported environment is missing; old values will not be resurrected");
  // Every field is present and just the schema number differs, so the refusal can be put down to
  // the version.
  write(stage_ / "control/windows-legacy-import.json", R"({"schema":2,"phase":"ready","imported_values":0,)"
                                                       R"("preserved_current_environment":false,)"
                                                       R"("imported_identity":false,"missing":[]})");
  EXPECT_EQ(import().error().message(), "Unsupported Windows import journal");
  // Here the schema is the supported one, but the remaining summary fields are absent, which gives
  // a different message.
  write(stage_ / "control/windows-legacy-import.json", R"({"schema":1,"phase":"ready"})");
  EXPECT_EQ(import().error().message(), "Invalid Windows import journal");
}

}  // namespace
}  // namespace vurn::storage::recovery
