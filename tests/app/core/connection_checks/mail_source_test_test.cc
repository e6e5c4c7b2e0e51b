// The "mail" kind of run_connection_test: the login test of a stored mail
// source against the test environment's Dovecot, with its outcome recorded
// under "mail_test:" + the source id on a real database file.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/core/app_core.h"
#include "app/core/connection_checks/connection_checks.h"
#include "app/core/core_harness.h"
#include "domain/json/record.h"
#include "domain/model/mail_config.h"
#include "domain/model/source.h"
#include "integrations/mail/imap_fixture.h"
#include "storage/config/mail_password.h"
#include "storage/stores/meta/values.h"
#include "storage/stores/sources/reads.h"
#include "storage/stores/sources/save_source.h"

namespace vurn::app::core {
namespace {

using namespace std::chrono_literals;
using domain::model::MailConfig;
using test::ImapFixture;

// Joins the shared IMAP environment, started once for the suite, with a core opened anew for each
// test. The suite hooks are forwarded by hand because the class derives from CoreHarness and not
// from ImapFixture.
class MailSourceTestTest : public testing::CoreHarness {
 protected:
  static void SetUpTestSuite() { ImapFixture::SetUpTestSuite(); }
  static void TearDownTestSuite() { ImapFixture::TearDownTestSuite(); }

  void SetUp() override {
    CoreHarness::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to use a core_
    // that was never opened.
    ASSERT_FALSE(ImapFixture::var("IMAP_PORT").empty()) << "the imap part did not start";
    // The core resolves passwords in its own environment.
    auto opened = open_with(ImapFixture::password_launch());
    ASSERT_TRUE(opened) << opened.error().message();
  }

  // A mail source of alice whose password is the variable `secret_env`,
  // named as a reference.
  domain::model::Source save_mail_source(const std::string& id, const std::string& secret_env) {
    MailConfig config = ImapFixture::config("alice");
    config.id = id;
    config.secret_env = secret_env;
    config.credential_mode = "reference";
    domain::model::Source source;
    source.id = id;
    source.name = id;
    source.kind = "mail";
    source.enabled = true;
    // Converts the configuration as it stands now, so its fields must be set before this line.
    source.config = domain::json::to_value(config);
    auto saved = run(storage::db_sources::save_source(core_->db, source));
    EXPECT_TRUE(saved) << saved.error().message();
    // Returns the source as saved; after a failure, already recorded above, the unsaved one lets
    // the test go on.
    return saved.value_or(source);
  }

  // Folds both outcomes into one text, with "error: " marking a failure, so a test compares a
  // single string.
  std::string test_mail(std::optional<std::string> id) {
    auto result = run(run_connection_test(*core_, nullptr, "mail", std::move(id)));
    return result ? *result : "error: " + result.error().message();
  }
  // Keeps a key that was never written (nullopt) apart from one holding the empty text, which is
  // how a failed test is recorded.
  std::optional<std::string> meta(const std::string& key) {
    auto value = run(storage::db::meta_value(core_->db, key));
    EXPECT_TRUE(value) << value.error().message();
    return value.value_or(std::nullopt);
  }
  void set_meta(const std::string& key, const std::string& value) {
    auto done = run(storage::db::set_meta_value(core_->db, key, value));
    ASSERT_TRUE(done) << done.error().message();
  }
  // Whether the workers were woken since the last call.
  bool woken() {
    auto wait = [](AppCore& core) -> boost::asio::awaitable<bool> {
      co_return co_await core.delivery.state_changed.wait_for(200ms);
    };
    return run(wait(*core_));
  }
  // Drops a permit left by the preparations, which would otherwise pass for a wake by the tested
  // call. It belongs after the last save or set_meta; 1 ms is enough because a stored permit is
  // taken at once.
  void forget_wakes() {
    auto wait = [](AppCore& core) -> boost::asio::awaitable<bool> {
      co_return co_await core.delivery.state_changed.wait_for(1ms);
    };
    run(wait(*core_));
  }
};

TEST_F(MailSourceTestTest, APassedTestRecordsTheConfigurationFingerprint) {
  const auto source = save_mail_source("mail-pass", "VURN_IMAP_PASSWORD");
  forget_wakes();
  EXPECT_EQ(test_mail("mail-pass"), "只读连接验证成功，支持 IDLE");
  const storage::Environment* env = core_->environment().get();
  // The expected value is worked out from the saved source and the password found in the core's
  // own environment, so the record must agree with both.
  const std::string fingerprint = domain::model::mail_config_fingerprint(
      source, [env](const MailConfig& c) { return storage::mail_password(env, c).value_or(""); });
  EXPECT_EQ(meta("mail_test:mail-pass"), fingerprint);
  EXPECT_TRUE(woken());
}

TEST_F(MailSourceTestTest, AFailedTestRecordsTheEmptyTextAndWakesTheWorkers) {
  save_mail_source("mail-unset", "VURN_MAIL_UNSET_PASSWORD");
  // With an earlier pass in place, the empty text below proves that a failure overwrites the old
  // record.
  set_meta("mail_test:mail-unset", "an earlier pass");
  forget_wakes();
  EXPECT_EQ(test_mail("mail-unset"), std::string("error: ") + storage::kMailReferenceUnsetText);
  EXPECT_EQ(meta("mail_test:mail-unset"), "");
  EXPECT_TRUE(woken());
}

TEST_F(MailSourceTestTest, TheSourceMustBeNamedAndExist) {
  EXPECT_EQ(test_mail(std::nullopt), std::string("error: ") + kMailSourceMissingText);
  EXPECT_EQ(test_mail("mail-nowhere"), std::string("error: ") + storage::db_sources::kSourceNotFoundText);
  // An unknown id leaves no record at all, not even the empty one of a failed login test.
  EXPECT_EQ(meta("mail_test:mail-nowhere"), std::nullopt);
}

}  // namespace
}  // namespace vurn::app::core
