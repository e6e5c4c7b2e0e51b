/*
 * Drives the settings and credential actions and checks what they leave in three places: the
 * stored settings with their revision number, the environment document, and the environment the
 * core holds in memory. Requests carry an expected revision in their context, and the tests read
 * the current one first to send a matching or a wrong number. The second fixture starts with a
 * variable that overrides a setting and replaces the step that re-applies the settings, so that
 * failures in the middle of a removal can be played through.
 */
#include "app/actions/settings_actions.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>

#include "app/core/secrets/save_secret.h"
#include "app/core/settings_update/settings_update.h"
#include "app/local_api/core_access.h"
#include "app/playback/playback_fixture.h"
#include "domain/json/record.h"
#include "domain/minimax/minimax_site.h"
#include "domain/url/url_origin.h"
#include "storage/stores/settings/revision.h"
#include "support/free_port.h"

namespace vurn::app::actions {
namespace {

namespace json = domain::json;
using namespace std::chrono_literals;

class SettingsActionsTest : public playback::testing::PlaybackTest {
 protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    add_settings_actions(table_, ListenerWait{3s, 100ms, 500ms});
  }
  // One test leaves the local API task running on the core's task group, so the core is told to
  // stop before the base fixture is taken down.
  void TearDown() override {
    if (core_) run(core_->begin_stop());
    PlaybackTest::TearDown();
  }
  // `expected` travels in the request context and not in the params; `nullopt` stands for a client
  // that named no revision.
  router::ActionResult dispatch(const std::string& name, const std::string& params,
                                std::optional<std::uint64_t> expected = std::nullopt) {
    return dispatch_on(table_, name, params, expected);
  }
  // Takes the table as an argument so that the override tests can bring one with their own
  // re-apply step. The context and call are locals, so `run` must not return before the action is
  // done.
  router::ActionResult dispatch_on(const router::ActionTable& table, const std::string& name,
                                   const std::string& params, std::optional<std::uint64_t> expected) {
    control::RequestContext context;
    context.connection_id = "c1";
    context.alive = std::make_shared<std::atomic<bool>>(true);
    context.expected_revision = expected;
    router::ActionCall call{core_.get(), &core_->db, &context};
    return run(table.dispatch(call, name, json::parse(params).value()));
  }
  // Gives success a text of its own, so that one comparison serves both outcomes and a failure
  // prints its message.
  std::string error_of(const router::ActionResult& answer) {
    return answer ? std::string("<ok>") : answer.error().message();
  }
  // Insists on a value, so it suits tests where the store still answers. The roll-back test asks
  // the store directly for that reason.
  std::uint64_t revision() { return run(storage::db_settings::settings_revision(core_->db)).value(); }
  router::ActionTable table_;
};

TEST_F(SettingsActionsTest, TheSavedSettingsNeverShowTheCalendarLink) {
  auto answer = dispatch("update_settings", R"({"patch": {"calendar_ics_url": "https://cal.example/a.ics",
                                                         "speech": {"speed": 1.2}}})");
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  // `find` gives null for a missing member: the link is left out of the answer altogether and not
  // returned masked. The speed from the same patch does come back.
  EXPECT_EQ(answer->find("calendar_ics_url"), nullptr);
  EXPECT_EQ(*answer->find("speech")->find("speed"), json::Value(1.2));

  auto muted = dispatch("set_muted", R"({"muted": true})");
  ASSERT_TRUE(muted.has_value());
  EXPECT_TRUE(muted->is_null());
  EXPECT_TRUE(run(core_->settings.copy())->muted);
}

TEST_F(SettingsActionsTest, AMovedListenerIsAwaitedUntilItServes) {
  // The port was free when asked for, and nothing holds it until the server takes it.
  const std::uint16_t open_port = vurn::testing::free_loopback_port();
  boost::asio::io_context io;
  // Port 0 lets the system choose. The acceptor listens from its constructor on, without running
  // `io`, and has to stay in scope so that the port remains occupied.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  const std::uint16_t taken_port = taken.local_endpoint().port();
  // Switched off first, so the task spawned next starts without a listener. The task must be there
  // before the server is enabled, because that update waits for the port to be served.
  ASSERT_EQ(error_of(dispatch("update_settings", R"({"patch": {"server": {"enabled": false}}})")), "<ok>");
  ASSERT_TRUE(core_->tasks->spawn(local_api::serve_local_api(core_)));

  const std::string to_open = R"({"patch": {"server": {"enabled": true, "port": )" + std::to_string(open_port) + "}}}";
  auto moved = dispatch("update_settings", to_open);
  ASSERT_TRUE(moved.has_value()) << moved.error().message();
  EXPECT_EQ(*moved->find("server")->find("port"), json::Value(static_cast<std::uint64_t>(open_port)));

  const std::string to_taken = R"({"patch": {"server": {"port": )" + std::to_string(taken_port) + "}}}";
  const std::string failure = error_of(dispatch("update_settings", to_taken));
  EXPECT_TRUE(failure.starts_with(kListenerNotReadyPrefix)) << failure;
  // There must be more than the bare prefix, so that the user is told a cause.
  EXPECT_GT(failure.size(), std::string(kListenerNotReadyPrefix).size());
  EXPECT_EQ(run(core_->settings.copy())->server.port, taken_port) << "the settings stay saved";

  // The saved port is still the occupied one. Switching the server off succeeds all the same, as
  // there is no listener to wait for.
  EXPECT_EQ(error_of(dispatch("update_settings", R"({"patch": {"server": {"enabled": false}}})")), "<ok>");
}

TEST_F(SettingsActionsTest, ALegacyThemeNeedsARevisionAndAKnownName) {
  // "Dark" is wrong in both of the first two calls, yet the missing revision is reported first.
  // The name is checked next, and a valid name then meets the revision comparison.
  EXPECT_EQ(error_of(dispatch("adopt_legacy_theme", R"({"theme": "Dark"})")), kThemeRevisionRequiredText);
  EXPECT_EQ(error_of(dispatch("adopt_legacy_theme", R"({"theme": "Dark"})", revision())), kInvalidThemeText);
  // A number ahead of the stored one is refused too: the two must be equal, so `revision() + 1` is
  // a conflict.
  EXPECT_EQ(error_of(dispatch("adopt_legacy_theme", R"({"theme": "dark"})", revision() + 1)),
            "CONFIGURATION_CONFLICT: Settings changed; reload before adopting a legacy theme");
  const std::uint64_t before = revision();
  ASSERT_EQ(error_of(dispatch("adopt_legacy_theme", R"({"theme": "dark"})", before)), "<ok>");
  EXPECT_EQ(run(core_->settings.copy())->theme, "dark");
  EXPECT_EQ(revision(), before + 1);
  // Adopted once: a second adoption changes nothing.
  ASSERT_EQ(error_of(dispatch("adopt_legacy_theme", R"({"theme": "light"})", before + 1)), "<ok>");
  EXPECT_EQ(run(core_->settings.copy())->theme, "dark");
  EXPECT_EQ(revision(), before + 1);
}

TEST_F(SettingsActionsTest, KeysAreSavedForTheEndpointTheClientSaw) {
  // Taken from the stored address, because a key is accepted when the origin the client saw
  // matches the one in use now.
  const std::string origin = *domain::url::url_origin(run(core_->settings.copy())->summary.base_url);
  auto saved = dispatch("secrets.set", R"({"name": "summary", "value": "sk-demo-123", "expected_origin": ")" +
                                           origin + R"("})");
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(*saved->find("configured"), json::Value(true));
  EXPECT_EQ(*saved->find("origin"), json::Value("env_file"));
  // Kept for the removal below, which must answer with exactly one more.
  const json::Value revision = *saved->find("revision");
  // The key is tied to the origin it was saved for. Removing the key clears this field again, so
  // no old origin stays behind without a key.
  EXPECT_EQ(run(core_->settings.copy())->summary.credential_origin, origin);
  EXPECT_EQ(env_.document().find("sk-demo-123") != std::string::npos, true);

  auto removed = dispatch("secrets.remove", R"({"name": "summary"})");
  ASSERT_TRUE(removed.has_value()) << removed.error().message();
  EXPECT_EQ(*removed->find("configured"), json::Value(false));
  EXPECT_EQ(*removed->find("origin"), json::Value("missing"));
  EXPECT_EQ(*removed->find("revision"), json::Value(revision.as_unsigned() + 1));
  EXPECT_FALSE(run(core_->settings.copy())->summary.credential_origin.has_value());

  struct Case {
    std::string params;
    std::string error;
  };
  // Refusals by cause: an origin that differs from the stored one, one that cannot be read, an
  // unknown name, a MiniMax origin of another site, a custom site with no origin, a link scheme
  // that is not supported, and a line break inside a key. In the raw string `\n` is a JSON escape
  // and becomes a real line break when the params are parsed.
  const std::vector<Case> refused = {
      {R"({"name": "summary", "value": "k", "expected_origin": "https://elsewhere.example"})",
       core::kEndpointChangedText},
      {R"({"name": "summary", "value": "k", "expected_origin": "not a url"})", core::kInvalidEndpointOriginText},
      {R"({"name": "webhook", "value": "k"})", core::kUnknownCredentialText},
      {R"({"name": "minimax_global", "value": "k", "expected_origin": "https://api.minimaxi.com"})",
       "CONFIGURATION_CONFLICT: MiniMax 站点与服务地址来源不符"},
      {R"({"name": "minimax_custom", "value": "k"})", "保存或删除 MiniMax 密钥需要指定服务地址来源"},
      {R"({"name": "calendar_ics", "value": "ftp://cal.example/a.ics"})", "日历订阅链接仅支持 https:// 或 webcal://"},
      {R"({"name": "tts_openai", "value": "sk\nx"})", "Invalid provider credential; contents hidden"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(error_of(dispatch("secrets.set", c.params)), c.error);
  }
  // Searched with its quotes, as values are written in the document, since a bare k could turn up
  // in other words.
  EXPECT_EQ(env_.document().find("\"k\""), std::string::npos);
}

TEST_F(SettingsActionsTest, AMinimaxKeyIsStoredUnderItsSiteOrigin) {
  // No origin is sent here, unlike for the custom site, which is refused without one.
  auto saved = dispatch("secrets.set", R"({"name": "minimax_cn", "value": "mm-cn-key"})");
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(*saved->find("configured"), json::Value(true));
  EXPECT_NE(env_.document().find("mm-cn-key"), std::string::npos);

  auto link = dispatch("secrets.set", R"({"name": "calendar_ics", "value": "webcal://cal.example/a.ics"})");
  ASSERT_TRUE(link.has_value()) << link.error().message();
  // The webcal link is stored with the https scheme, so readers of the document find an address
  // they can fetch directly.
  EXPECT_NE(env_.document().find("https://cal.example/a.ics"), std::string::npos);
}

TEST_F(SettingsActionsTest, LegacyCredentialsStayWhereTheyAre) {
  EXPECT_EQ(error_of(dispatch("migrate_legacy_credentials", "{}")), kLegacyCredentialsKeptText);
  auto protect = [](core::AppCore& core) -> boost::asio::awaitable<void> {
    auto state = co_await core.delivery.lock();
    if (state) (*state)->history_lock = core::HistoryLock::from_stored_hash("$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$aGFzaA");
  };
  run(protect(*core_));
  // The same request now gets the lock's message, so the history lock is checked before the action
  // gives its usual answer.
  EXPECT_EQ(error_of(dispatch("migrate_legacy_credentials", "{}")), "请先解锁历史消息");
}

// A core whose environment document overrides the summary model.
class OverrideClearTest : public SettingsActionsTest {
 protected:
  // The document has to be written before the base set-up creates the core, or the override would
  // not be in effect when the tests begin.
  void SetUp() override {
    env_.write_document("VURN_SUMMARY_MODEL=\"m-env\"\n");
    SettingsActionsTest::SetUp();
  }
  // Builds a fresh table for each call, so one test can use several re-apply steps. Without one,
  // the actions are registered with a default `SettingsReapply`.
  router::ActionResult clear(std::optional<std::uint64_t> expected, SettingsReapply reapply = {}) {
    router::ActionTable table;
    add_settings_actions(table, ListenerWait{}, std::move(reapply));
    return dispatch_on(table, "clear_environment_override", R"({"variable": "VURN_SUMMARY_MODEL"})", expected);
  }
  // Both the document and the environment in memory must hold the variable; an undo that restored
  // just one of them would leave them apart.
  bool overridden() {
    return env_.document().find("VURN_SUMMARY_MODEL") != std::string::npos &&
           core_->environment()->get("VURN_SUMMARY_MODEL") == "m-env";
  }
  std::string model() { return run(core_->settings.copy())->summary.model; }
};

TEST_F(OverrideClearTest, TheRemovedOverrideGivesWayToTheStoredSettings) {
  ASSERT_EQ(model(), "m-env");
  const std::uint64_t before = revision();
  ASSERT_EQ(error_of(clear(before)), "<ok>");
  EXPECT_EQ(env_.document().find("VURN_SUMMARY_MODEL"), std::string::npos);
  EXPECT_FALSE(core_->environment()->get("VURN_SUMMARY_MODEL"));
  // Compared with the override's value and not with a fixed name, as the stored model is whatever
  // the fixture began with.
  EXPECT_NE(model(), "m-env");
  EXPECT_EQ(revision(), before + 1);
}

TEST_F(OverrideClearTest, AMissingOrStaleRevisionChangesNothing) {
  const std::uint64_t current = revision();
  // No revision at all and one that is too high. In both cases the document, the environment, the
  // model and the revision must stay as they were.
  const struct {
    std::optional<std::uint64_t> expected;
    std::string error;
  } cases[] = {
      {std::nullopt, kOverrideRevisionRequiredText},
      {current + 1, "CONFIGURATION_CONFLICT: Settings changed; reload before saving"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(clear(c.expected)), c.error);
    EXPECT_TRUE(overridden());
    EXPECT_EQ(model(), "m-env");
    EXPECT_EQ(revision(), current);
  }
}

TEST_F(OverrideClearTest, AFailedReapplicationPutsTheVariableBack) {
  // Takes the place of the re-application and fails without saving anything, so the revision has
  // not moved and the removal can be undone.
  auto failing = [](core::AppCore&, std::uint64_t) -> boost::asio::awaitable<Result<domain::model::Settings>> {
    co_return fail("settings store unavailable");
  };
  EXPECT_EQ(error_of(clear(revision(), failing)), "settings store unavailable");
  EXPECT_TRUE(overridden());

  // Another writer saved settings before the failure: the removal stays.
  auto saved_then_failed = [](core::AppCore& core,
                              std::uint64_t expected) -> boost::asio::awaitable<Result<domain::model::Settings>> {
    // The empty patch alters no setting but goes through a real save with the expected revision.
    // If that save failed, its own error would come back and the comparison with "follow-up
    // failed" would catch it.
    auto saved = co_await core::apply_settings_patch(core, json::Value(json::Object{}), expected);
    if (!saved) co_return std::unexpected(saved.error());
    co_return fail("follow-up failed");
  };
  EXPECT_EQ(error_of(clear(revision(), saved_then_failed)), "follow-up failed");
  EXPECT_EQ(env_.document().find("VURN_SUMMARY_MODEL"), std::string::npos);
  EXPECT_FALSE(core_->environment()->get("VURN_SUMMARY_MODEL"));
}

TEST_F(OverrideClearTest, AFailedRollBackStopsEveryDatabaseJob) {
  // The document is edited from outside before the re-application fails, so
  // the undo finds a file it did not write.
  auto edited_then_failed = [this](core::AppCore&,
                                   std::uint64_t) -> boost::asio::awaitable<Result<domain::model::Settings>> {
    // Replaces the whole document after the variable was removed, so restoring the old text would
    // wipe out someone else's edit.
    env_.write_document("VURN_API_HOST=\"127.0.0.1\"\n");
    co_return fail("settings store unavailable");
  };
  EXPECT_EQ(error_of(clear(revision(), edited_then_failed)), kOverrideRollbackFailedText);
  // The outside edit survives word for word: the undo gives up and does not overwrite it.
  EXPECT_EQ(env_.document(), "VURN_API_HOST=\"127.0.0.1\"\n");
  // With the document and the running state no longer known to agree, even reading the revision is
  // refused, and the message asks for a restart.
  auto refused = run(storage::db_settings::settings_revision(core_->db));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "配置与运行索引不一致，已停止使用旧索引；请重启后检查");
}

}  // namespace
}  // namespace vurn::app::actions
