/*
 * Checks the environment that joins launch variables with a protected document on disk, where a
 * launch value wins and blocks writes to its name. Values are read from memory, so an edit made to
 * the file from outside is not seen until the environment is opened again. write_env_document()
 * saves and publishes in one step, while write_env_credential() writes the file first and hands
 * back a staged write that must be committed, or else the old file is restored. Both compare the
 * caller's expected value and the file with what is in memory before they write. Staged writes
 * hold the file lock until they end, so the order of scopes and commits in these tests matters.
 */
#include "storage/config/environment.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/env_fixture.h"
#include "storage/config/secrets.h"

namespace vurn::storage {
namespace {

using Expected = std::optional<std::optional<std::string>>;
using Value = std::optional<std::string>;

// Both write paths answer with this text when the value the caller expected is not the one in
// memory.
const std::string kConflict = "CONFIGURATION_CONFLICT: Credential changed before saving";

// GoogleTest builds a new fixture object for each test, so no test sees the document or the last
// error of another.
class EnvironmentTest : public ::testing::Test {
 protected:
  EnvFixture fx_;
};

TEST_F(EnvironmentTest, OpensAnAbsentDocumentAsEmptyAndRefusesALegacyOne) {
  auto env = fx_.open();
  ASSERT_TRUE(env);
  EXPECT_FALSE(env->get("VURN_SUMMARY_API_KEY"));
  EXPECT_EQ(vurn::testing::mode_of(fx_.data_dir()), 0700u);
  // Opening creates the private directory but no document; the file appears with the first write.
  EXPECT_FALSE(fx_.file_exists());

  vurn::testing::write_file(fx_.data_dir() + "/.env", "VURN_SUMMARY_API_KEY=plain\n");
  EXPECT_FALSE(fx_.open());
  EXPECT_EQ(fx_.last_error(),
            "Legacy plaintext environment requires an explicit Windows migration; nothing imported");

  // Once a document in the protected form exists, opening succeeds again and its value is the one
  // read.
  fx_.write_document("VURN_SUMMARY_API_KEY=\"protected\"\n");
  env = fx_.open();
  ASSERT_TRUE(env);
  EXPECT_EQ(env->get("VURN_SUMMARY_API_KEY"), "protected");
}

TEST_F(EnvironmentTest, LaunchEnvironmentWinsAndCannotBeWritten) {
  fx_.write_document("VURN_SUMMARY_API_KEY=\"doc-key\"\nVURN_MINIMAX_API_KEY=\"   \"\n");
  auto env = fx_.open({{"VURN_SUMMARY_API_KEY", "launch-key"}});
  ASSERT_TRUE(env);
  // Taken before the three refused writes and compared after them, so a refusal that still rewrote
  // the file would be noticed.
  const std::string before = fx_.raw_file();

  EXPECT_EQ(env->get("VURN_SUMMARY_API_KEY"), "launch-key");
  // document_value() looks past the launch environment, while get() returns the launch value for
  // the same name.
  EXPECT_EQ(env->document_value("VURN_SUMMARY_API_KEY"), "doc-key");
  EXPECT_EQ(env->origin("VURN_SUMMARY_API_KEY"), "process_env");
  EXPECT_EQ(read_secret(env.get(), "summary")->value(), "launch-key");
  EXPECT_EQ(secret_origin(env.get(), "summary"), "process_env");

  // A blank document value is present but counts as no credential.
  EXPECT_EQ(env->origin("VURN_MINIMAX_API_KEY"), "env_file");
  // The result itself is a success that holds an empty optional: a blank credential is not an
  // error. origin() still reports where the blank value stands, but secret_origin() calls it
  // missing.
  EXPECT_FALSE(read_secret(env.get(), "minimax")->has_value());
  EXPECT_EQ(secret_origin(env.get(), "minimax"), "missing");
  EXPECT_EQ(env_value_nonblank(env.get(), "VURN_MINIMAX_API_KEY"), std::nullopt);
  EXPECT_FALSE(env->origin("VURN_OPENAI_TTS_API_KEY"));

  EXPECT_EQ(env->write_env_document("VURN_SUMMARY_API_KEY", {}, "x").error().message(),
            "VURN_SUMMARY_API_KEY 由进程环境覆盖；未修改 .env");
  // "doc-key" matches the document, so this refusal comes from the launch variable and not from a
  // stale expectation.
  EXPECT_EQ(env->write_env_credential("VURN_SUMMARY_API_KEY", "doc-key", "x").error().message(),
            "Credential is controlled by the launch environment");
  EXPECT_EQ(store_named_secret(env.get(), "summary", "x").error().message(),
            "VURN_SUMMARY_API_KEY 由进程环境覆盖；未修改 .env，请在启动环境中调整");
  EXPECT_EQ(fx_.raw_file(), before);
}

TEST(SecretNamesTest, MapsCredentialNamesToVariables) {
  const std::string hex64(64, 'a');
  // An origin name needs exactly 64 lower-case hex digits after its prefix; 63 digits, capitals or
  // a `g` give no variable. For mail, letters become upper case and other characters turn into
  // underscores: in the second mail case the two-byte character yields one underscore, giving
  // A_B_C. An empty mail id has no variable.
  const struct {
    std::string name;
    std::optional<std::string> variable;
  } cases[] = {
      {"minimax", "VURN_MINIMAX_API_KEY"},
      {"minimax_cn", "VURN_MINIMAX_CN_API_KEY"},
      {"minimax_global", "VURN_MINIMAX_GLOBAL_API_KEY"},
      {"minimax_custom", "VURN_MINIMAX_CUSTOM_API_KEY"},
      {"summary", "VURN_SUMMARY_API_KEY"},
      {"summary_fallback", "VURN_SUMMARY_FALLBACK_API_KEY"},
      {"tts_openai", "VURN_OPENAI_TTS_API_KEY"},
      {"calendar_ics", "VURN_CALENDAR_ICS_URL"},
      {"minimax_origin_0123456789abcdef" + std::string(48, 'f'),
       "VURN_MINIMAX_ORIGIN_0123456789ABCDEF" + std::string(48, 'F') + "_API_KEY"},
      {"minimax_origin_" + std::string(63, 'a'), std::nullopt},
      {"minimax_origin_" + std::string(64, 'A'), std::nullopt},
      {"minimax_origin_" + std::string(63, 'a') + "g", std::nullopt},
      {"mail:Work-1", "VURN_MAIL_WORK_1_PASSWORD"},
      {"mail:a\xC3\xA9" "b.c", "VURN_MAIL_A_B_C_PASSWORD"},
      {"mail:", std::nullopt},
      {"Summary", std::nullopt},
      {"other", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(secret_env_key(c.name), c.variable) << c.name;

  // Refused are an empty name, one of 201 characters, a newline and the control character U+009F.
  // The limit itself, 200, is accepted below.
  for (const std::string& bad :
       {std::string(), std::string(201, 'a'), std::string("a\nb"), std::string("a\xC2\x9F")}) {
    EXPECT_EQ(validate_secret_name(bad).error().message(), "Invalid secret name");
  }
  EXPECT_TRUE(validate_secret_name(std::string(200, 'a')));
}

TEST(SecretLookupTest, WithoutAnEnvironment) {
  // The three errors show the order of the checks: first the form of the name, then whether it is
  // a known credential, and last whether there is an environment. A bad name is therefore reported
  // as such even when nothing has been opened.
  EXPECT_EQ(read_secret(nullptr, "summary").error().message(), "环境配置尚未初始化");
  EXPECT_EQ(read_secret(nullptr, "nope").error().message(), "未知凭据类型");
  EXPECT_EQ(read_secret(nullptr, "").error().message(), "Invalid secret name");
  EXPECT_EQ(secret_origin(nullptr, "summary"), "unavailable");
  EXPECT_EQ(secret_origin(nullptr, "nope"), "missing");
  EXPECT_EQ(store_named_secret(nullptr, "summary", "v").error().message(), "环境配置尚未初始化");
  EXPECT_TRUE(store_named_secret(nullptr, "summary", "  "));  // blank stores nothing
  EXPECT_EQ(env_value_nonblank(nullptr, "VURN_SUMMARY_API_KEY"), std::nullopt);
}

TEST_F(EnvironmentTest, ImmediateWritesCheckTheCallerAndTheFile) {
  fx_.write_document("# keys\nVURN_SUMMARY_API_KEY=\"old\" # primary\n");
  auto env = fx_.open();
  ASSERT_TRUE(env);
  const std::string before = fx_.raw_file();

  // The outer optional says whether to compare at all and the inner one what the caller believes
  // is stored. Value("stale") expects that text, and Value() below expects the variable to be
  // absent; both are wrong here because "old" is stored.
  EXPECT_EQ(env->write_env_document("VURN_SUMMARY_API_KEY", Expected(Value("stale")), "new")
                .error()
                .message(),
            kConflict);
  EXPECT_EQ(env->write_env_document("VURN_SUMMARY_API_KEY", Expected(Value()), "new")
                .error()
                .message(),
            kConflict);
  EXPECT_EQ(fx_.raw_file(), before);

  auto change = env->write_env_document("VURN_SUMMARY_API_KEY", Expected(Value("old")), "new");
  ASSERT_TRUE(change);
  // The returned record holds the raw file bytes before and after the write as well as the
  // replaced value.
  EXPECT_EQ(change->file_before, before);
  EXPECT_EQ(change->file_written, fx_.raw_file());
  EXPECT_EQ(change->value_before, "old");
  EXPECT_EQ(fx_.document(), "# keys\nVURN_SUMMARY_API_KEY=\"new\" # primary\n");
  EXPECT_EQ(env->get("VURN_SUMMARY_API_KEY"), "new");

  ASSERT_TRUE(store_named_secret(env.get(), "mail:Work-1", "pw"));
  EXPECT_EQ(read_secret(env.get(), "mail:Work-1")->value(), "pw");
  // The empty second argument skips the comparison, and nullopt as the new value removes the
  // variable. Its comment survives as a line of its own.
  ASSERT_TRUE(env->write_env_document("VURN_SUMMARY_API_KEY", {}, std::nullopt));
  EXPECT_EQ(fx_.document(), "# keys\n# primary\nVURN_MAIL_WORK_1_PASSWORD=\"pw\"\n");
  EXPECT_FALSE(env->get("VURN_SUMMARY_API_KEY"));
}

TEST_F(EnvironmentTest, OutsideEditsAreKeptButNotOverwritten) {
  fx_.write_document("VURN_SUMMARY_API_KEY=\"old\"\n");
  auto env = fx_.open();
  ASSERT_TRUE(env);
  // Changes the file behind the open environment, which goes on holding "old" in memory.
  fx_.write_document("VURN_SUMMARY_API_KEY=\"edited\"\nVURN_CALENDAR_ICS_URL=\"https://c\"\n");

  EXPECT_EQ(env->write_env_document("VURN_SUMMARY_API_KEY", {}, "new").error().message(),
            "CONFIGURATION_FILE_CHANGED: Restart the Service and reload the edited configuration");
  // The caller's "old" agrees with memory, yet the file now says "edited". Saving would overwrite
  // the outside edit, so this path refuses as well.
  EXPECT_EQ(env->write_env_credential("VURN_SUMMARY_API_KEY", "old", "new").error().message(),
            "CONFIGURATION_FILE_CHANGED: Restart the Service and reload before saving");
  EXPECT_EQ(env->get("VURN_SUMMARY_API_KEY"), "old");  // until restart

  // Another variable may still be saved, because the file agrees with memory on that one. The edit
  // is applied to the text now on disk, which is why both outside changes survive.
  ASSERT_TRUE(env->write_env_document("VURN_MINIMAX_API_KEY", {}, "m"));
  EXPECT_EQ(fx_.document(),
            "VURN_SUMMARY_API_KEY=\"edited\"\nVURN_CALENDAR_ICS_URL=\"https://c\"\n"
            "VURN_MINIMAX_API_KEY=\"m\"\n");
  // The saved file contains the calendar URL, but this write publishes its own variable and does
  // not reload the rest.
  EXPECT_FALSE(env->get("VURN_CALENDAR_ICS_URL"));
}

TEST_F(EnvironmentTest, AnExportTabLineIsEditedAsTheReaderReadsIt) {
  // The reader takes "export<TAB>" lines; an edit must reach them too.
  fx_.write_document("export\tVURN_SUMMARY_API_KEY=old\nVURN_MINIMAX_API_KEY=m\n");
  auto env = fx_.open();
  ASSERT_TRUE(env);
  ASSERT_TRUE(env->write_env_document("VURN_SUMMARY_API_KEY", {}, "new"));
  EXPECT_EQ(fx_.document(), "VURN_SUMMARY_API_KEY=\"new\"\nVURN_MINIMAX_API_KEY=m\n");
  EXPECT_EQ(env->get("VURN_SUMMARY_API_KEY"), "new");
  // The first edit has already replaced the `export` form with a plain quoted line, so the removal
  // works on that line.
  ASSERT_TRUE(env->write_env_document("VURN_SUMMARY_API_KEY", {}, std::nullopt));
  EXPECT_EQ(fx_.document(), "VURN_MINIMAX_API_KEY=m\n");
  EXPECT_FALSE(env->get("VURN_SUMMARY_API_KEY"));
}

TEST_F(EnvironmentTest, StagedWritesCommitOrRestoreTheFile) {
  fx_.write_document("VURN_SUMMARY_API_KEY=\"old\"\n");
  auto env = fx_.open();
  ASSERT_TRUE(env);
  const std::string before = fx_.raw_file();

  EXPECT_EQ(env->write_env_credential("VURN_SUMMARY_API_KEY", "stale", "new").error().message(),
            kConflict);
  {
    // The block ends the staged write before the next one begins. The optional second variable is
    // written to the file along with the first and becomes visible with the same commit.
    auto staged = env->write_env_credential("VURN_SUMMARY_API_KEY", "old", "new",
                                            EnvSecondVariable{"VURN_SUMMARY_API_KEY_ORIGIN",
                                                              "https://a.example"});
    ASSERT_TRUE(staged);
    EXPECT_EQ(fx_.document(),
              "VURN_SUMMARY_API_KEY=\"new\"\nVURN_SUMMARY_API_KEY_ORIGIN=\"https://a.example\"\n");
    EXPECT_EQ(env->get("VURN_SUMMARY_API_KEY"), "old");  // not visible before the commit
    ASSERT_TRUE(staged->rollback());
    EXPECT_FALSE(staged->staged());
  }
  // Compares raw bytes and not the decoded text: a rollback puts back the earlier file itself.
  EXPECT_EQ(fx_.raw_file(), before);
  {
    // Neither commit nor rollback is called here, so the destructor has to restore the file.
    auto dropped = env->write_env_credential("VURN_SUMMARY_API_KEY", "old", "new");
    ASSERT_TRUE(dropped);
  }
  EXPECT_EQ(fx_.raw_file(), before);

  auto staged = env->write_env_credential("VURN_SUMMARY_API_KEY", "old", "new",
                                          EnvSecondVariable{"VURN_SUMMARY_API_KEY_ORIGIN", "o"});
  ASSERT_TRUE(staged);
  staged->commit();
  EXPECT_EQ(env->get("VURN_SUMMARY_API_KEY"), "new");
  EXPECT_EQ(env->get("VURN_SUMMARY_API_KEY_ORIGIN"), "o");
  // A second environment reads the value from disk, which shows that the commit left the new file
  // in place and did not just update memory.
  EXPECT_EQ(fx_.open()->get("VURN_SUMMARY_API_KEY"), "new");
}

TEST_F(EnvironmentTest, RollingBackTheFirstWriteRemovesTheFile) {
  auto env = fx_.open();
  ASSERT_TRUE(env);
  auto staged = env->write_env_credential("VURN_MINIMAX_API_KEY", std::nullopt, "k");
  ASSERT_TRUE(staged);
  EXPECT_TRUE(fx_.file_exists());
  // There was no file before the staged write, so going back means deleting it. Leaving an empty
  // document behind would not be the earlier state.
  ASSERT_TRUE(staged->rollback());
  EXPECT_FALSE(fx_.file_exists());
  EXPECT_FALSE(env->get("VURN_MINIMAX_API_KEY"));
}

TEST_F(EnvironmentTest, AFailedRestoreOnDropIsLoggedWithoutDetail) {
  fx_.write_document("VURN_SUMMARY_API_KEY=\"old\"\n");
  auto env = fx_.open();
  ASSERT_TRUE(env);
  std::vector<std::string> lines;
  env->set_error_log([&](std::string_view target, std::string_view line) {
    lines.push_back(std::string(target) + " " + std::string(line));
  });
  {
    auto staged = env->write_env_credential("VURN_SUMMARY_API_KEY", "old", "sk-new-secret");
    ASSERT_TRUE(staged);
    // The restore puts the old bytes back only while the file is still the one the staged write
    // produced. Here it is not, so the drop leaves "meanwhile" alone and reports the failure in
    // one log line.
    fx_.write_document("VURN_SUMMARY_API_KEY=\"meanwhile\"\n");  // restore can no longer match
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "vurn_desktop_lib::storage::env_file STAGED_ENV_ROLLBACK_FAILED; detail=redacted");
  EXPECT_EQ(fx_.document(), "VURN_SUMMARY_API_KEY=\"meanwhile\"\n");
  // The lock was released in any case.
  EXPECT_TRUE(env->write_env_document("VURN_MINIMAX_API_KEY", {}, "m"));
}

TEST_F(EnvironmentTest, ConcurrentSavesWaitAndSeeTheFirstCommit) {
  fx_.write_document("VURN_SUMMARY_API_KEY=\"old\"\n");
  auto env = fx_.open();
  ASSERT_TRUE(env);
  auto first = env->write_env_credential("VURN_SUMMARY_API_KEY", "old", "first");
  ASSERT_TRUE(first);
  std::string second_error;
  std::thread second([&] {
    // The outcome does not depend on timing. Whether this call waits for the first save or starts
    // after its commit, it compares "old" with "first" and gets the conflict.
    auto result = env->write_env_credential("VURN_SUMMARY_API_KEY", "old", "second");
    second_error = result ? "saved" : result.error().message();
  });
  // The commit must come before the join: the second thread may be waiting for the lock that the
  // first write holds, and joining first would then never return. The join also makes it valid to
  // read second_error without a mutex.
  first->commit();
  second.join();
  EXPECT_EQ(second_error, kConflict);
  EXPECT_EQ(fx_.document(), "VURN_SUMMARY_API_KEY=\"first\"\n");
}

TEST_F(EnvironmentTest, AWriterThatEndedAbnormallyBreaksTheFileLock) {
  auto env = fx_.open();
  ASSERT_TRUE(env);
  try {
    auto staged = env->write_env_credential("VURN_MINIMAX_API_KEY", std::nullopt, "k");
    ASSERT_TRUE(staged);
    // The exception destroys the staged write while the stack unwinds. The file is restored as
    // with an ordinary drop, but the lock counts as broken afterwards, and both ways of saving
    // below are refused.
    throw std::runtime_error("task failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(fx_.file_exists());  // restored while unwinding
  EXPECT_EQ(env->write_env_document("VURN_MINIMAX_API_KEY", {}, "k").error().message(),
            "环境文件正在保存");
  EXPECT_EQ(store_named_secret(env.get(), "minimax", "k").error().message(), "环境文件正在保存");
}

TEST_F(EnvironmentTest, NoErrorOrLogLineCarriesASecret) {
  // The stored, expected and new values below are built from this text, and the final search looks
  // for its middle part, so a message that quotes just a piece of a value is caught as well.
  const std::string secret = "sk-TOPSECRET-1234";
  fx_.write_document("VURN_SUMMARY_API_KEY=\"" + secret + "\"\n");
  auto env = fx_.open({{"VURN_MINIMAX_API_KEY", secret + "-launch"}});
  ASSERT_TRUE(env);
  std::vector<std::string> texts;
  env->set_error_log([&](std::string_view, std::string_view line) { texts.emplace_back(line); });
  // If a call succeeds unexpectedly, ASSERT_FALSE leaves the lambda before a text is added.
  const auto collect = [&](const auto& result) {
    ASSERT_FALSE(result);
    texts.push_back(result.error().message());
  };
  collect(env->write_env_document("VURN_SUMMARY_API_KEY", Expected(Value(secret + "x")), secret));
  collect(env->write_env_document("VURN_MINIMAX_API_KEY", {}, secret));
  collect(env->write_env_document("VURN_SUMMARY_API_KEY", {}, secret + "\x07"));
  collect(env->write_env_document("VURN_SUMMARY_API_KEY", {}, secret + std::string(40000, 'x')));
  collect(env->write_env_credential("VURN_SUMMARY_API_KEY", secret + "x", secret));
  collect(env->write_env_credential("VURN_MINIMAX_API_KEY", secret, secret));
  collect(store_named_secret(env.get(), "minimax", secret));
  // Here the secret is part of the variable name, so the message for a bad name must not repeat
  // the name.
  collect(env->write_env_document("bad name " + secret, {}, secret));
  // The last line has an open quote, which gives the parser a failure right at a secret. The next
  // two writes and the reopening all have to report it without quoting the line.
  fx_.write_document("VURN_SUMMARY_API_KEY=\"" + secret + "-edited\"\nBROKEN=\"" + secret);
  collect(env->write_env_document("VURN_SUMMARY_API_KEY", {}, secret));
  collect(env->write_env_credential("VURN_SUMMARY_API_KEY", secret, secret));
  // A successful open becomes an empty success, which collect() then flags as a failure.
  collect(fx_.open() ? Result<void>() : fail(fx_.last_error()));
  {
    auto staged = env->write_env_credential("VURN_CALENDAR_ICS_URL", std::nullopt, secret);
    (void)staged;
  }
  // There are 11 calls to collect(), so fewer texts would mean that one of them had nothing to
  // check.
  ASSERT_GE(texts.size(), 11u);
  for (const std::string& text : texts) {
    EXPECT_EQ(text.find("TOPSECRET"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vurn::storage
