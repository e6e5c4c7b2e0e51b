/*
 * Opens a real core on a temporary directory and checks what opening, stopping, notifying and
 * typed speech leave behind. Two fixtures share the harness: one looks at files, refusals and
 * delivery state, the other reads stored sources and their revisions back from the database. The
 * core has to be opened first, because the helpers reach it through core_, which the harness sets
 * only after a successful open. Coroutines are driven from plain test code with run. Tests that
 * open twice call close in between, so the database thread has ended before the same directory is
 * used again.
 */
#include "app/core/app_core.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "core_harness.h"
#include "domain/json/text_writer.h"
#include "storage/config/config_store.h"
#include "storage/stores/credentials/provider_credential_states.h"
#include "storage/stores/sources/reads.h"
#include "storage/stores/sources/save_source.h"
#include "storage/sqlite/text_rows.h"
#include "support/temp_dir.h"
#include "storage/database/step_watch.h"

namespace vurn::app::core {
namespace {

using testing::CoreHarness;

class AppCoreTest : public CoreHarness {};

// Looks at a directory right after its first open. The modes are octal: 0600 lets the owner alone
// read and write, and 0700 adds the search bit without which a directory can't be entered.
TEST_F(AppCoreTest, OpensAnEmptyDirectoryWithOwnerOnlyFilesAndUnknownPresence) {
  auto core = open_with();
  // The text after << is evaluated only when the assertion fails, so error() isn't read on a
  // successful result.
  ASSERT_TRUE(core) << core.error().message();
  for (const char* name : {"config.toml", "security.json", "files-initialized", "revision.key"}) {
    EXPECT_EQ(vurn::testing::mode_of(data_dir() / name), 0600u) << name;
  }
  EXPECT_EQ(vurn::testing::mode_of(data_dir()), 0700u);
  EXPECT_TRUE((*core)->db.config_store());
  // One copy taken under the state's mutex, so the expectations below all look at the same moment.
  DeliveryState state = delivery();
  EXPECT_EQ(state.presence.state, "unknown");
  EXPECT_EQ(state.player.status, "idle");
  EXPECT_FALSE(state.history_lock.locked);
}

// Each case spoils one path of otherwise complete options, which ties the error text to that path.
// The database file must still be absent after every refusal, so the path check has to come before
// storage is created.
TEST_F(AppCoreTest, RelativeOrMissingPathsFailBeforeAnythingIsTouched) {
  struct Case {
    // A lambda without captures converts to this plain function pointer.
    void (*change)(CoreOptions&);
    const char* text;
  };
  const Case cases[] = {
      {[](CoreOptions& o) { o.data_dir = "data"; }, "Runtime paths must be absolute"},
      {[](CoreOptions& o) { o.resources_dir = "resources"; }, "Runtime paths must be absolute"},
      {[](CoreOptions& o) { o.logs_dir = "logs"; }, "Runtime paths must be absolute"},
      {[](CoreOptions& o) { o.env_path = "env/.env.dpapi"; }, "Environment path must be absolute"},
  };
  for (const Case& c : cases) {
    // Built anew for each case: open takes the options by move, and one case's bad path must not
    // reach the next.
    CoreOptions o = options();
    c.change(o);
    auto opened = open(std::move(o));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), c.text);
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "vurn.sqlite"));
  }
  // The counterpart of the last case: an environment path is accepted once it is absolute.
  CoreOptions absolute = options();
  absolute.env_path = data_dir() / ".env.dpapi";
  EXPECT_TRUE(open(std::move(absolute)));
}

TEST_F(AppCoreTest, WithoutAnEnvironmentConfigurationTheStartFails) {
  CoreOptions o = options();
  // options() fills the environment in, so it has to be taken out again. A null pointer ends in an
  // ordinary error result.
  o.environment = nullptr;
  auto opened = open(std::move(o));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "环境配置尚未初始化");
}

TEST_F(AppCoreTest, BeginStopRefusesWorkAndShowsStopping) {
  auto core = open_with();
  ASSERT_TRUE(core) << core.error().message();
  domain::model::Source source = domain::model::local_ui_source(1);
  // With a disabled source two refusals apply at once, and the error text shows which check ran
  // first.
  source.enabled = false;
  run((*core)->begin_stop());
  EXPECT_TRUE((*core)->is_stopping());
  // The stop check comes before the source check.
  auto refused = run((*core)->ingest.ensure_running({}, source, std::nullopt, "speak"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kServiceStoppingText);
  DeliveryState state = delivery();
  EXPECT_EQ(state.presence.state, "stopping");
  EXPECT_EQ(state.presence.reason, kStoppingReasonText);
  EXPECT_TRUE(state.presence.locked);
  EXPECT_TRUE(state.stopping);
  EXPECT_TRUE(state.muted);
  // Once stopping, spawn turns new work down and returns false. The lambda captures nothing, so
  // the coroutine doesn't depend on the lambda object, which is gone after this statement.
  EXPECT_FALSE((*core)->tasks->spawn([]() -> boost::asio::awaitable<void> { co_return; }()));
}

// The same disabled source as in the stop test, but without begin_stop, so the call gets as far as
// the source check.
TEST_F(AppCoreTest, ADisabledSourceIsRefused) {
  auto core = open_with();
  ASSERT_TRUE(core) << core.error().message();
  domain::model::Source source = domain::model::local_ui_source(1);
  source.enabled = false;
  auto refused = run((*core)->ingest.ensure_running({}, source, std::nullopt, "speak"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "来源已停用");
}

// Counts the core's calls to its host. The test reads the count as soon as notify_changed returns,
// so it relies on the hook having run by then.
struct CountingHost : HostHooks {
  void changed() override { ++calls; }
  int calls = 0;
};

TEST_F(AppCoreTest, NotifyChangedStoresOnePermitAndCallsTheHost) {
  auto host = std::make_shared<CountingHost>();
  CoreOptions o = options();
  o.host = host;
  auto core = open(std::move(o));
  ASSERT_TRUE(core) << core.error().message();
  (*core)->notify_changed();
  (*core)->notify_changed();
  EXPECT_EQ(host->calls, 2);
  // Both notifications came before any wait. The first wait on state_changed takes the stored
  // permit, the second finds none and runs out after 50 ms, and wake holds a permit of its own: 1
  // + 0 + 1 = 2.
  auto waited = [](AppCore& c) -> boost::asio::awaitable<int> {
    int woken = 0;
    if (co_await c.delivery.state_changed.wait_for(std::chrono::milliseconds(200))) ++woken;
    if (co_await c.delivery.state_changed.wait_for(std::chrono::milliseconds(50))) ++woken;
    if (co_await c.delivery.wake.wait_for(std::chrono::milliseconds(200))) ++woken;
    co_return woken;
  };
  EXPECT_EQ(run(waited(**core)), 2);  // repeated calls collapse into one permit each
}

TEST_F(AppCoreTest, ProviderCredentialStatesGiveTheEightSlots) {
  // A key of three spaces counts as not configured, yet its origin is still process_env. The slots
  // without a variable report missing, so the two cases stay distinguishable.
  auto core = open_with({{"VURN_SUMMARY_API_KEY", "   "}});
  ASSERT_TRUE(core) << core.error().message();
  auto states = run(storage::db_credentials::provider_credential_states((*core)->db));
  ASSERT_TRUE(states) << states.error().message();
  EXPECT_EQ(domain::json::to_text(*states),
            R"({"_mail_changed":false,)"
            R"("calendar_ics":{"configured":false,"origin":"missing","revision":1},)"
            R"("minimax":{"configured":false,"origin":"missing","revision":1},)"
            R"("minimax_cn":{"configured":false,"origin":"missing","revision":1},)"
            R"("minimax_custom":{"configured":false,"origin":"missing","revision":1},)"
            R"("minimax_global":{"configured":false,"origin":"missing","revision":1},)"
            R"("summary":{"configured":false,"origin":"process_env","revision":1},)"
            R"("summary_fallback":{"configured":false,"origin":"missing","revision":1},)"
            R"("tts_openai":{"configured":false,"origin":"missing","revision":1}})");
}

}  // namespace
}  // namespace vurn::app::core

namespace vurn::app::core {
namespace {

using testing::CoreHarness;

class CoreSourcesTest : public CoreHarness {
 protected:
  // Any failed read becomes nullopt, so callers see an absent source and a read error alike.
  std::optional<domain::model::Source> source(const std::string& id) {
    auto read = run(storage::db_sources::get_source(core_->db, id));
    if (!read) return std::nullopt;
    return *read;
  }
  // Maps each source id to its stored revision. On a failed query the test is marked as failed and
  // an empty map comes back, so callers can go on without checking.
  std::map<std::string, std::uint64_t> revisions() {
    // The return type is spelled out because the body returns both an unexpected error and a map,
    // from which a lambda can't deduce one type.
    auto body = [](storage::sqlite::Connection& c) -> Result<std::map<std::string, std::uint64_t>> {
      auto rows = storage::sqlite::query_texts(
          c, "SELECT id||'='||revision FROM configuration_revisions WHERE kind='source'");
      if (!rows) return std::unexpected(rows.error());
      std::map<std::string, std::uint64_t> out;
      for (const std::string& row : *rows) {
        // Each row is one text, split at its first '='. A row "local-ui=3" gives the key
        // "local-ui" and the number 3, which works as long as ids hold no '=' themselves.
        const auto eq = row.find('=');
        out[row.substr(0, eq)] = std::stoull(row.substr(eq + 1));
      }
      return out;
    };
    auto got = on_db(std::move(body));
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : std::map<std::string, std::uint64_t>{};
  }
  // Every log line and error text seen, for the secrets check.
  std::string everything_logged() {
    std::string all;
    for (const auto& line : test::CapturedLog::get().take()) all += line + "\n";
    return all;
  }
};

// Exactly the minimum length, so it passes as it stands and fails once a single byte is cut off.
const std::string kApiToken = "api-token-0123456789abcdefghijkl";  // 32 bytes

TEST_F(CoreSourcesTest, AnEmptyDirectoryGetsTheLocalSource) {
  ASSERT_TRUE(open_with());
  auto local = source("local-ui");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->name, "手动播报");
  EXPECT_EQ(local->kind, "local");
  EXPECT_TRUE(local->enabled);
  EXPECT_FALSE(local->summary_enabled);
  EXPECT_FALSE(source("env-client"));
  EXPECT_FALSE(source("codex-hook"));
  EXPECT_FALSE(source("mail-env"));
}

TEST_F(CoreSourcesTest, TheLocalApiTokenMakesTheEnvClientSource) {
  ASSERT_EQ(kApiToken.size(), 32u);
  auto opened = open_with({{"VURN_LOCAL_API_TOKEN", kApiToken}});
  ASSERT_TRUE(opened) << opened.error().message();
  auto client = source("env-client");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->name, "外部应用（.env）");
  EXPECT_EQ(client->kind, "webhook");
  // The hint is the token's last four characters. The configuration below holds the variable's
  // name and not its value.
  EXPECT_EQ(client->token_hint, "ijkl");
  EXPECT_EQ(domain::json::to_text(client->config),
            R"({"token_env":"VURN_LOCAL_API_TOKEN","token_mode":"reference"})");
  EXPECT_EQ(everything_logged().find(kApiToken), std::string::npos);
}

// Unlike an invalid hook token, which is logged and passed over, a short API token stops the whole
// start. Cutting one byte leaves 31.
TEST_F(CoreSourcesTest, AShortLocalApiTokenFailsTheStart) {
  const std::string token = kApiToken.substr(1);
  auto opened = open_with({{"VURN_LOCAL_API_TOKEN", token}});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "VURN_LOCAL_API_TOKEN 至少需要 32 个字符");
  EXPECT_EQ(everything_logged().find(token), std::string::npos);
}

TEST_F(CoreSourcesTest, AnInvalidHookTokenIsLoggedWithoutItsValueAndMakesNoSource) {
  // 38 bytes, so the length is sufficient and only the line break makes the token invalid.
  const std::string token = "hook-token-0123456789abcdef\nmore-bytes";
  auto opened = open_with({{"VURN_CODEX_HOOK_TOKEN", token}});
  ASSERT_TRUE(opened) << opened.error().message();
  const std::string logged = everything_logged();
  EXPECT_NE(logged.find("vurn_desktop_lib::integrations::codex_hook Codex hook token is invalid"), std::string::npos)
      << logged;
  // Searches for the part before the line break, so a value logged only up to there is found too.
  // The warning writes "hook token" with a space and doesn't match.
  EXPECT_EQ(logged.find("hook-token"), std::string::npos);
  EXPECT_FALSE(source("codex-hook"));
}

TEST_F(CoreSourcesTest, AValidHookTokenMakesTheHookSource) {
  // 28 + 4 = 32 bytes, the shortest valid hook token.
  auto opened = open_with({{"VURN_CODEX_HOOK_TOKEN", std::string(28, 'h') + "wxyz"}});
  ASSERT_TRUE(opened) << opened.error().message();
  auto hook = source("codex-hook");
  ASSERT_TRUE(hook);
  EXPECT_EQ(hook->name, "Codex 会话");
  EXPECT_EQ(hook->token_hint, "wxyz");
}

TEST_F(CoreSourcesTest, ASecondOpenChangesNoSourceRevision) {
  // These variables bring up every built-in source, so the comparison after the second open covers
  // all four.
  const platform::LaunchSnapshot launch = {{"VURN_LOCAL_API_TOKEN", kApiToken},
                                           {"VURN_CODEX_HOOK_TOKEN", std::string(40, 'c')},
                                           {"VURN_IMAP_HOST", "imap.example.com"},
                                           {"VURN_IMAP_ENABLED", "1"}};
  ASSERT_TRUE(open_with(launch));
  const auto first = revisions();
  const auto mail = source("mail-env");
  ASSERT_TRUE(mail);
  EXPECT_TRUE(mail->enabled);
  // Makes sure the map is filled, since two empty maps would compare equal as well.
  for (const char* id : {"local-ui", "env-client", "mail-env", "codex-hook"}) EXPECT_TRUE(first.contains(id)) << id;
  close();
  auto again = open_with(launch);
  ASSERT_TRUE(again) << again.error().message();
  // Map equality covers ids and numbers, so a source added or lost by the second open fails here
  // too.
  EXPECT_EQ(revisions(), first);
  EXPECT_EQ(source("mail-env")->created_at, mail->created_at);
}

TEST_F(CoreSourcesTest, ProcessingBatchesAreRecoveredAtTheNextOpen) {
  ASSERT_TRUE(open_with());
  // Plants a batch as a process that ended in the middle of its work would leave it: processing,
  // with a claim still set.
  auto body = [](storage::sqlite::Connection& c) {
    return c.execute_batch(
        "INSERT INTO external_batches(id,source_id,state,first_at,last_at,due_at,claim,source_json,priority,"
        "request_count) VALUES('b1','src','processing',1,2,3,'claim','{}','normal',1);");
  };
  ASSERT_TRUE(on_db(std::move(body)));
  close();
  ASSERT_TRUE(open_with());
  auto state = [](storage::sqlite::Connection& c) {
    // COALESCE turns a NULL claim into '-'; without it the NULL would make the whole joined text
    // NULL. "recovering:-" thus shows the new state and the released claim together.
    return c.query_row<std::string>("SELECT state||':'||COALESCE(claim,'-') FROM external_batches WHERE id='b1'");
  };
  auto got = on_db(std::move(state));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "recovering:-");
}

TEST_F(CoreSourcesTest, TypedSpeechQueuesASpeakJobOfTheLocalSource) {
  ASSERT_TRUE(open_with());
  auto spoken = run(core_->ingest.speak_text("你好，世界"));
  ASSERT_TRUE(spoken) << spoken.error().message();
  EXPECT_TRUE(spoken->created);
  EXPECT_EQ(spoken->job.kind, "speak");
  EXPECT_EQ(spoken->job.source_id, "local-ui");
  EXPECT_EQ(spoken->job.text, "你好，世界");

  auto local = source("local-ui");
  ASSERT_TRUE(local);
  // The change is saved while the core is open, and the next call already obeys it without a
  // reopen.
  local->enabled = false;
  ASSERT_TRUE(run(storage::db_sources::save_source(core_->db, *local, std::nullopt)));
  auto refused = run(core_->ingest.speak_text("再说一遍"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "来源已停用");

  // The source is still disabled, so the stopping text shows that the stop check comes first for
  // typed speech too.
  run(core_->begin_stop());
  auto stopping = run(core_->ingest.speak_text("停止后"));
  ASSERT_FALSE(stopping);
  EXPECT_EQ(stopping.error().message(), "Service is stopping");
}

TEST_F(CoreSourcesTest, TypedSpeechDoesNotWaitForAStepOfOtherWorkToRunItsTurn) {
  // The user waits to hear it: its first read ends a running step at once.
  ASSERT_TRUE(open_with());
  auto watch = storage::testing::watch_step(core_->db);
  auto spoken = run(core_->ingest.speak_text("你好"));
  ASSERT_TRUE(spoken) << spoken.error().message();
  // The speech would also succeed after a long wait, so only this limit tells an early end of the
  // step from a late one.
  EXPECT_LT(storage::testing::told_after(watch), std::chrono::milliseconds(4));
}

}  // namespace
}  // namespace vurn::app::core
