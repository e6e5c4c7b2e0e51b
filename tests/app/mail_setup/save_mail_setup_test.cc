// The mailbox set-up workflow and its action on a real core (database file,
// environment document, config.toml), with the server test replaced by a
// scripted one: every end of a save, the draft checks and the action's
// guards and status texts.

#include "app/mail_setup/save_mail_setup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/actions/mail_actions.h"
#include "app/actions/source_actions.h"
#include "app/core/app_core.h"
#include "app/core/core_harness.h"
#include "app/router/dispatcher.h"
#include "control/request_handler.h"
#include "domain/json/record.h"
#include "domain/model/mail_config.h"
#include "domain/model/source.h"
#include "storage/config/credential_usage.h"
#include "storage/config/environment.h"
#include "storage/config/secrets.h"
#include "storage/stores/sources/reads.h"
#include "storage/stores/sources/save_source.h"
#include "storage/stores/mail_setup/owned_credentials.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace vurn::app::mail_setup {
namespace {

namespace json = domain::json;
using domain::model::MailConfig;
using domain::model::Source;

// Runs whole saves through save_mail_setup and reads back what they left in the database, the
// environment and the config file. The fixture builds drafts and gives each save a MailTester that
// records the password and variable it received before it answers, so a test sees which credential
// was tried and can run code in the middle of a save. A save over a stored source names the
// revision it started from, in the draft or as the expected one. The state of a credential that
// was let go is read after settle() has run. The last test enters through action_mail_setup and
// also checks the status texts.
constexpr const char* kNewId = "0f0e0d0c-0b0a-4908-8706-050403020100";
// The captured log lines are searched for this text, so it must be a string that no log line holds
// for another reason.
constexpr const char* kPassword = "s3cret-pass-word";

// The helpers work on the harness's core_, which SetUp opens for each test. The recorded passwords
// and variables add up over a whole test, so a comparison that follows an earlier save has to
// clear them first or expect those entries too.
class SaveMailSetupTest : public core::testing::CoreHarness {
 protected:
  void SetUp() override {
    CoreHarness::SetUp();
    auto opened = open_with({{"VURN_MY_MAIL_PASSWORD", "referenced"}});
    ASSERT_TRUE(opened) << opened.error().message();
  }

  // The id is written twice, into the source and into its config, and a test that changes the id
  // of a mailbox has to change both. The spaces around the name are there to be trimmed: the
  // stored name is later compared with "My inbox".
  static Source draft(const std::string& id = kNewId) {
    MailConfig config;
    config.id = id;
    config.host = "imap.example.org";
    config.username = "me@example.org";
    Source s;
    s.id = id;
    s.name = "  My inbox  ";
    s.kind = "mail";
    s.enabled = true;
    s.config = json::to_value(config);
    return s;
  }

  // The scripted server test: passes unless `failing`, after running `during`.
  MailTester tester(bool failing = false, std::function<boost::asio::awaitable<void>()> during = {}) {
    // The coroutine reads `failing` and `during` through the lambda object, not from its own
    // frame, so the MailTester must stay alive until the awaited call has ended. The config and
    // password are by-value parameters and live in the frame. Recording comes before `during`, so
    // a save nested in it adds its entries after those of the outer one.
    return [this, failing, during](MailConfig config, std::string password) -> boost::asio::awaitable<MailTestResult> {
      tested_passwords.push_back(password);
      tested_variables.push_back(config.secret_env);
      if (during) co_await during();
      // The first field means failure here, the opposite sense of the flags in MailSetupOutcome:
      // true goes with the refused login, false with the verified connection.
      if (failing) co_return MailTestResult{true, "IMAP 认证：服务器拒绝认证"};
      co_return MailTestResult{false, "只读连接验证成功，支持 IDLE"};
    };
  }

  // Built anew for each save and not kept in the fixture. The test that waits for the core to
  // expire depends on that, as core_ is one of the handles passed on.
  MailSetupServices services() {
    return MailSetupServices{core_->db, core_->environment(), core_->delivery, core_->refresh, core_};
  }

  // Blocks until the save has ended. With `save_it` false the draft is only tested; `expected` is
  // the revision the caller believes to be stored.
  Result<MailSetupOutcome> save(Source d, std::string password, bool save_it, MailTester test,
                                std::optional<std::uint64_t> expected = std::nullopt) {
    return run(save_mail_setup(services(), std::move(d), std::move(password), save_it,
                               MailSetupRequest{std::nullopt, expected}, std::move(test)));
  }
  // Only an error result gives a message. A save that was stored but not activated is still a
  // value and would read "no error", so this helper suits drafts that are refused outright.
  std::string error_of(Source d, std::string password, bool save_it = true) {
    auto saved = save(std::move(d), std::move(password), save_it, tester());
    return saved ? "no error" : saved.error().message();
  }
  // Reads the database rather than the save's answer. A failed read also becomes nullopt, so a
  // test that dereferences the result must know that the source is there.
  std::optional<Source> stored(const std::string& id) {
    auto source = run(storage::db_sources::get_source(core_->db, id));
    return source ? std::optional<Source>(*source) : std::nullopt;
  }
  // A failed query is recorded as a test failure and returns -1, which no COUNT can give, so the
  // caller's own comparison fails as well.
  std::int64_t count(const std::string& sql) {
    auto body = [sql](storage::sqlite::Connection& c) { return c.query_row<std::int64_t>(sql); };
    auto n = on_db(std::move(body));
    EXPECT_TRUE(n) << n.error().message();
    return n.value_or(-1);
  }
  std::string text(const std::string& sql) {
    auto body = [sql](storage::sqlite::Connection& c) { return c.query_row<std::string>(sql); };
    return on_db(std::move(body)).value_or("<none>");
  }
  // Waits for the attempt's release, then walks the owned credentials once
  // more (the clean-up steps resume at a cursor).
  void settle() {
    // A failed ASSERT leaves settle() only; the calling test carries on, with the failure
    // recorded.
    ASSERT_TRUE(run(core_->db.replay_checkpoint()));
    ASSERT_TRUE(run(storage::db_mail_setup::collect_unused_mail_credentials(core_->db)));
    ASSERT_TRUE(run(storage::db_mail_setup::collect_unused_mail_credentials(core_->db)));
  }
  // Activates `d` with a new password and returns the stored source.
  Source activate(Source d, const std::string& password) {
    // No expected revision is passed, so an edit of a stored source has to carry the revision in
    // `d`.
    auto saved = save(std::move(d), password, true, tester());
    EXPECT_TRUE(saved && saved->activated) << (saved ? saved->message : saved.error().message());
    // Looks up kNewId whatever id `d` has, so `d` must use that id. If nothing is stored the
    // caller gets a default Source.
    return stored(kNewId).value_or(Source{});
  }

  // One entry per run of the scripted test, in the order of the calls. An empty list therefore
  // shows that a draft was turned away before any connection would have been made.
  std::vector<std::string> tested_passwords;
  std::vector<std::string> tested_variables;
};

TEST_F(SaveMailSetupTest, ATestOnlyStoresNothing) {
  auto tested = save(draft(), kPassword, false, tester());
  ASSERT_TRUE(tested) << tested.error().message();
  // The flags read: saved, activated, passed the server test. Here only the last is true.
  EXPECT_EQ(*tested, (MailSetupOutcome{false, false, true, "只读连接验证成功，支持 IDLE"}));
  // A mailbox that fails its server test is an answer and not an error: the result holds a value
  // whose third flag is false.
  auto failed = save(draft(), kPassword, false, tester(true));
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, (MailSetupOutcome{false, false, false, "IMAP 认证：服务器拒绝认证"}));
  EXPECT_EQ(tested_passwords, (std::vector<std::string>{kPassword, kPassword}));
  // Counts cannot be negative, so a sum of 0 proves all four empty at once: the source row, the
  // attempts, the owned credentials and the stored drafts.
  EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM sources WHERE id='" + std::string(kNewId) +
                  "')+(SELECT COUNT(*) FROM mail_setup_attempts)+(SELECT COUNT(*) FROM mail_owned_credentials)+"
                  "(SELECT COUNT(*) FROM meta WHERE key GLOB 'mail_draft:*')"),
            0);
}

TEST_F(SaveMailSetupTest, TheDraftChecksComeBeforeAnyConnection) {
  Source notification;
  // This id is no UUID either, yet its case expects the answer about the kind. The source must
  // therefore be stored before the loop, or the id would count as a new one and fail the UUID
  // rule.
  notification.id = "notify-1";
  notification.name = "n";
  notification.kind = "notification";
  notification.config = json::Value(json::Object{{"bundle_id", json::Value("org.example.app")}});
  ASSERT_TRUE(run(storage::db_sources::save_source(core_->db, notification)));
  std::string long_name;
  // The character takes three bytes in UTF-8, so the name is 243 bytes long but counts 81
  // characters.
  for (int i = 0; i < 81; ++i) long_name += "邮";
  struct Case {
    const char* what;
    std::function<void(Source&)> edit;
    std::string password;
    const char* error;
  };
  // Every row spoils a fresh valid draft, or its password, in one respect. The blank name contains
  // an ideographic space, so trimming ASCII blanks alone would let it pass. 32769 letters are one
  // more than the longest accepted password, which is tried after the loop.
  const Case cases[] = {
      {"a new id that is no UUID", [](Source& s) { s.id = "mail-1"; s.config.set("id", json::Value("mail-1")); },
       kPassword, kInvalidDraftIdText},
      {"the id of a notification source", [](Source& s) { s.id = "notify-1"; }, kPassword, kNotMailEditableText},
      {"another kind", [](Source& s) { s.kind = "webhook"; }, kPassword, kNotMailEditableText},
      {"81 characters", [&](Source& s) { s.name = long_name; }, kPassword, kNameTooLongText},
      {"a blank name", [](Source& s) { s.name = " \u3000 "; }, kPassword, kNameRequiredText},
      {"a config that is no MailConfig", [](Source& s) { s.config.set("port", json::Value("x")); }, kPassword,
       kInvalidMailConfigText},
      {"no password for a new managed mailbox", [](Source&) {}, "  ", kPasswordRequiredText},
      {"a line feed", [](Source&) {}, "pass\nword", kPasswordInvalidText},
      {"too long", [](Source&) {}, std::string(32769, 'p'), kPasswordInvalidText},
  };
  for (const Case& c : cases) {
    Source d = draft();
    c.edit(d);
    EXPECT_EQ(error_of(d, c.password), c.error) << c.what;
  }
  // Must be checked before the next line, whose save passes the draft checks and does run the
  // scripted test.
  EXPECT_TRUE(tested_passwords.empty());
  EXPECT_EQ(error_of(draft(), std::string(32768, 'p')), "no error") << "the longest password";
}

TEST_F(SaveMailSetupTest, AnActivatedSaveOwnsItsNewCredentialAndKeepsTheRuleLists) {
  Source d = draft();
  json::Array vips;
  // Sixty senders against the fifty the stored list may hold: the last ten have to go while the
  // save still succeeds.
  for (int i = 0; i < 60; ++i) vips.push_back(json::Value("vip" + std::to_string(i) + "@example.org"));
  d.config.set("vip_senders", json::Value(std::move(vips)));
  // A rule list of the wrong type is stored as an empty list, whereas a wrong type in a connection
  // field such as the port refuses the draft. The unknown key below is dropped without an error.
  d.config.set("include_keywords", json::Value("not a list"));
  d.config.set("vip_bypass_quiet", json::Value(true));
  d.config.set("unknown", json::Value(1));
  // 0 is the expected revision of a source that has no row yet.
  auto saved = save(d, kPassword, true, tester(), 0);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(*saved, (MailSetupOutcome{true, true, true, kActivatedText}));

  const Source live = *stored(kNewId);
  const MailConfig config = *json::from_value<MailConfig>(live.config);
  EXPECT_EQ(live.name, "My inbox");
  EXPECT_EQ(config.credential_mode, "managed");
  // The credential id is the source id, a dash and a further part, and the variable's name is
  // derived from it. A later password for the same mailbox can so get a variable of its own while
  // the old one is still in use.
  EXPECT_TRUE(config.credential_id.starts_with(std::string(kNewId) + "-")) << config.credential_id;
  EXPECT_EQ(config.secret_env, *storage::secret_env_key("mail:" + config.credential_id));
  // The scripted test already saw the final variable name, so the name is settled before the
  // connection is tried.
  EXPECT_EQ(tested_variables, std::vector<std::string>{config.secret_env});
  EXPECT_EQ(core_->environment()->get(config.secret_env), kPassword);
  EXPECT_EQ(live.config.find("vip_senders")->as_array().size(), 50u);
  EXPECT_TRUE(live.config.find("include_keywords")->as_array().empty());
  EXPECT_EQ(live.config.find("vip_bypass_quiet")->as_bool(), true);
  EXPECT_EQ(live.config.find("unknown"), nullptr);
  EXPECT_EQ(text("SELECT state FROM mail_setup_attempts"), "activated");
  EXPECT_EQ(text("SELECT state FROM mail_owned_credentials"), "owned");
  EXPECT_EQ(count("SELECT COUNT(*) FROM meta WHERE key GLOB 'mail_draft:*'"), 0);
  // The mark of a passed test is the fingerprint of the live source together with the password
  // that was tested. The callback supplies that password here in place of a lookup.
  EXPECT_EQ(text("SELECT value FROM meta WHERE key='mail_test:" + std::string(kNewId) + "'"),
            domain::model::mail_config_fingerprint(live, [](const MailConfig&) { return std::string(kPassword); }));
  EXPECT_NE(vurn::testing::read_file((data_dir() / "config.toml").string()).find(config.secret_env), std::string::npos);
  for (const std::string& line : test::CapturedLog::get().take()) {
    EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
  }
}

TEST_F(SaveMailSetupTest, AFailedTestLeavesTheLiveSourceAndTheNextPasswordReplacesTheOldOne) {
  const Source first = activate(draft(), kPassword);
  const std::string first_variable = json::from_value<MailConfig>(first.config)->secret_env;

  Source edit = draft();
  edit.revision = first.revision;
  auto failed = save(edit, "wrong-password", true, tester(true), first.revision);
  ASSERT_TRUE(failed) << failed.error().message();
  // The draft is kept although its test failed; the comparison with `first` below shows that the
  // live row did not change, its revision included.
  EXPECT_EQ(*failed, (MailSetupOutcome{true, false, false, std::string(kSavedNotActiveText) + "IMAP 认证：服务器拒绝认证"}));
  EXPECT_EQ(*stored(kNewId), first);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meta WHERE key GLOB 'mail_draft:*' AND value LIKE '%\"state\":\"failed\"%'"), 1);
  // The failed draft still names its password.
  settle();
  // Two are owned: the password of the live source and that of the failed draft.
  EXPECT_EQ(count("SELECT COUNT(*) FROM mail_owned_credentials WHERE state='owned'"), 2);

  // The third credential of this test. It replaces the live one and the failed draft with it, so
  // after settle() one of the three is still owned.
  const Source second = activate(edit, "right-password");
  settle();
  EXPECT_NE(json::from_value<MailConfig>(second.config)->secret_env, first_variable);
  // Collecting keeps the row and marks it, while the value itself leaves the environment.
  EXPECT_EQ(text("SELECT state FROM mail_owned_credentials WHERE variable='" + first_variable + "'"), "collected");
  EXPECT_EQ(core_->environment()->get(first_variable), std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM mail_owned_credentials WHERE state='owned'"), 1);
}

// A mail session (as the mail worker holds one while it reads) still uses
// the credential that a change lets go: it goes once the session ends.
TEST_F(SaveMailSetupTest, ACredentialLetGoWhileAMailSessionUsesItIsCollectedWhenTheSessionEnds) {
  struct Case {
    const char* name;
    std::function<void(const Source& live)> change;
  };
  const Case cases[] = {
      {"its source deleted",
       [this](const Source&) {
         router::ActionTable table;
         actions::add_source_actions(table);
         control::RequestContext context;
         context.connection_id = "c1";
         context.alive = std::make_shared<std::atomic<bool>>(true);
         // The call holds bare pointers to the core, its database and the context, so these must
         // outlive the dispatch below.
         router::ActionCall call{core_.get(), &core_->db, &context};
         auto deleted = run(table.dispatch(call, "delete_source", json::Value(json::Object{{"id", json::Value(kNewId)}})));
         ASSERT_TRUE(deleted) << deleted.error().message();
       }},
      {"replaced by a new password",
       [this](const Source& live) {
         Source edit = draft();
         edit.revision = live.revision;
         auto saved = save(edit, "right-password", true, tester(), live.revision);
         ASSERT_TRUE(saved && saved->activated) << (saved ? saved->message : saved.error().message());
       }},
  };
  // The deletion comes first, so the second round finds no source under this id and activate()
  // creates it again from a draft without a revision.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Source live = activate(draft(), kPassword);
    const std::string variable = json::from_value<MailConfig>(live.config)->secret_env;
    // Taken before the change: without a registered use, the credential could be collected as soon
    // as it is let go.
    auto session = storage::credential_usage_guard(storage::credential_usage_registry(), variable);
    ASSERT_TRUE(session);
    c.change(live);
    settle();
    const std::string state = "SELECT state FROM mail_owned_credentials WHERE variable='" + variable + "'";
    // settle() has already walked the credentials twice, which is enough to collect a free one.
    // Only the open session explains that this one is still owned and readable.
    EXPECT_EQ(text(state), "owned");
    EXPECT_EQ(core_->environment()->get(variable), kPassword);

    { auto ended = std::move(*session); }
    // The end of the session starts the clean-up as a task of the core, so the state can be read
    // only after the tasks have run out.
    run(core_->tasks->wait_idle());
    EXPECT_EQ(text(state), "collected");
    EXPECT_EQ(core_->environment()->get(variable), std::nullopt);
  }
}

// The clean-up that waits for such a session holds the core only weakly: the
// core and its database go when their holders let go, and a session that
// ends after them starts nothing.
TEST_F(SaveMailSetupTest, ACleanupWaitingForAMailSessionDoesNotKeepTheCoreAlive) {
  const Source live = activate(draft(), kPassword);
  const std::string variable = json::from_value<MailConfig>(live.config)->secret_env;
  auto session = storage::credential_usage_guard(storage::credential_usage_registry(), variable);
  ASSERT_TRUE(session);
  Source edit = draft();
  edit.revision = live.revision;
  auto saved = save(edit, "right-password", true, tester(), live.revision);
  ASSERT_TRUE(saved && saved->activated) << (saved ? saved->message : saved.error().message());
  settle();
  // Work that can run without the session's end is done by now; what remains is the clean-up that
  // waits for it.
  run(core_->tasks->wait_idle());

  std::weak_ptr<core::AppCore> weak = core_;
  close();  // the database thread must end: nothing else holds a handle
  // The session is still open here. A waiting clean-up that owned the core would keep this pointer
  // from expiring.
  EXPECT_TRUE(weak.expired());
  { auto ended = std::move(*session); }
}

TEST_F(SaveMailSetupTest, WithoutANewPasswordTheLiveCredentialIsTestedAndAChangeDuringTheTestIsCaught) {
  const Source live = activate(draft(), kPassword);
  const MailConfig config = *json::from_value<MailConfig>(live.config);
  // Drops the entry that activate() left, so that the comparison below sees the next save alone.
  tested_passwords.clear();
  // The draft names no credential of its own: the live one is borrowed.
  auto kept = save(draft(), "", false, tester());
  ASSERT_TRUE(kept);
  EXPECT_EQ(tested_passwords, std::vector<std::string>{kPassword});

  // A referenced variable that changes while the test runs.
  Source reference = draft();
  reference.config.set("credential_mode", json::Value("reference"));
  reference.config.set("secret_env", json::Value("VURN_OWN_MAIL_PASSWORD"));
  // The variable has to hold a value before the save starts, so that the save has a password to
  // test and a value to compare with later.
  ASSERT_TRUE(core_->environment()->write_env_document("VURN_OWN_MAIL_PASSWORD", std::nullopt, "before"));
  // Runs inside the scripted test, after the password was handed over and before the activation.
  // The test itself then reports success, so the changed variable is the only reason left to
  // refuse.
  auto change = [this]() -> boost::asio::awaitable<void> {
    (void)core_->environment()->write_env_document("VURN_OWN_MAIL_PASSWORD", std::nullopt, "after");
    co_return;
  };
  auto changed = save(reference, "", true, tester(false, change), live.revision);
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_EQ(*changed, (MailSetupOutcome{true, false, false, kCredentialChangedText}));
  EXPECT_EQ(*stored(kNewId), live);
  EXPECT_EQ(config.credential_mode, "managed");
}

TEST_F(SaveMailSetupTest, OfTwoOverlappingSavesOnlyTheLaterOneBecomesLive) {
  // Empty until the nested save has ended, which tells a save that never ran from one that
  // returned an error.
  std::optional<Result<MailSetupOutcome>> later;
  auto second_save = [this, &later]() -> boost::asio::awaitable<void> {
    Source d = draft();
    d.name = "later";
    MailTester test = tester();
    std::string password = "second";
    MailSetupRequest request;
    // Awaited directly, since the fixture's save() would block in run() while the outer save is
    // itself being run.
    later = co_await save_mail_setup(services(), std::move(d), std::move(password), true, std::move(request),
                                     std::move(test));
  };
  // The first save is halted in its server test while the second one runs from start to
  // activation. When the first resumes, its test passes, but its draft has been replaced and the
  // activation is refused.
  auto first = save(draft(), "first", true, tester(false, second_save));
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(later && *later) << (later ? (*later).error().message() : "not run");
  EXPECT_TRUE((*later)->activated);
  EXPECT_EQ(*first, (MailSetupOutcome{true, false, false,
                                      std::string(kActivationRefusedText) + "此草稿已被较新的保存取代；原连接保持不变"}));
  EXPECT_EQ(stored(kNewId)->name, "later");
  // The inner query sorts the attempts before their states are joined, so the earlier save stands
  // first although it ended last.
  EXPECT_EQ(text("SELECT group_concat(state) FROM (SELECT state FROM mail_setup_attempts ORDER BY sequence)"),
            "failed,activated");
}

TEST_F(SaveMailSetupTest, TheActionGuardsTheEnvironmentMailboxAndSetsTheStatusText) {
  struct Case {
    const char* id;
    bool save;
    std::optional<std::string> host;
    bool refused;
  };
  // A refusal needs all three: the exact id, a save and a host. A mere test of mail-env passes, so
  // does a save without a host, and mail-env2 shows that the id is not matched as a prefix.
  const Case cases[] = {
      {"mail-env", true, "imap.example.org", true},  {"mail-env", true, "", true},
      {"mail-env", false, "imap.example.org", false}, {"mail-env", true, std::nullopt, false},
      {"mail-env2", true, "imap.example.org", false},
  };
  for (const Case& c : cases) {
    auto guarded = actions::env_managed_mailbox_guard(c.id, c.save, c.host);
    EXPECT_EQ(!guarded, c.refused) << c.id << " " << c.save;
    if (!guarded) {
      EXPECT_EQ(guarded.error().message(), actions::kMailEnvManagedText);
    }
  }

  router::ActionCall call{core_.get(), &core_->db, nullptr, std::nullopt, std::nullopt};
  Source disabled = draft();
  disabled.enabled = false;
  auto answered = run(actions::action_mail_setup(call, router::MailSetupParams{disabled, kPassword, true}, tester()));
  ASSERT_TRUE(answered) << answered.error().message();
  EXPECT_EQ(json::to_text(*answered),
            R"({"activated":true,"message":"配置已保存并通过只读验证，新的接收设置已生效。","saved":true,"success":true})");
  // A disabled source is tested and activated like any other; the status text is what tells the
  // two apart.
  EXPECT_EQ(delivery().source_status[kNewId], actions::kDisabledText);
  Source enabled = *stored(kNewId);
  enabled.enabled = true;
  // The call is used again, and the source now exists, so its stored revision has to be named.
  call.expected_revision = enabled.revision;
  ASSERT_TRUE(run(actions::action_mail_setup(call, router::MailSetupParams{enabled, "another", true}, tester())));
  EXPECT_EQ(delivery().source_status[kNewId], actions::kVerifiedWaitingText);

  // A stored config that is no mail configuration refuses a new password.
  auto broken = [](storage::sqlite::Connection& c) -> Result<void> {
    // Changes the port in the stored row directly, past the checks of a save. The draft sent next
    // is still valid, so the refusal can only come from the stored config.
    auto done = c.execute("UPDATE sources SET data=json_set(data,'$.config.port','x') WHERE id=?1", kNewId);
    if (!done) return std::unexpected(done.error());
    return {};
  };
  ASSERT_TRUE(on_db(std::move(broken)));
  auto refused = run(actions::action_mail_setup(call, router::MailSetupParams{enabled, "third", true}, tester()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kInvalidExistingConfigText);
}

}  // namespace
}  // namespace vurn::app::mail_setup
