#include "app/core/app_core.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core_harness.h"
#include "domain/json/text_writer.h"
#include "storage/config/config_store.h"
#include "storage/stores/credentials/provider_credential_states.h"

namespace vurn::app::core {
namespace {

using testing::CoreHarness;

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

class AppCoreTest : public CoreHarness {};

TEST_F(AppCoreTest, OpensAnEmptyDirectoryWithOwnerOnlyFilesAndUnknownPresence) {
  auto core = open_with();
  ASSERT_TRUE(core) << core.error().message();
  for (const char* name : {"config.toml", "security.json", "files-initialized", "revision.key"}) {
    EXPECT_EQ(mode_of(data_dir() / name), 0600u) << name;
  }
  EXPECT_EQ(mode_of(data_dir()), 0700u);
  EXPECT_TRUE((*core)->db.config_store());
  DeliveryState state = delivery();
  EXPECT_EQ(state.presence.state, "unknown");
  EXPECT_EQ(state.player_state, "idle");
  EXPECT_FALSE(state.history_lock.locked);
}

TEST_F(AppCoreTest, RelativeOrMissingPathsFailBeforeAnythingIsTouched) {
  struct Case {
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
    CoreOptions o = options();
    c.change(o);
    auto opened = open(std::move(o));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), c.text);
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "vurn.sqlite"));
  }
  CoreOptions absolute = options();
  absolute.env_path = data_dir() / ".env.dpapi";
  EXPECT_TRUE(open(std::move(absolute)));
}

TEST_F(AppCoreTest, WithoutAnEnvironmentConfigurationTheStartFails) {
  CoreOptions o = options();
  o.environment = nullptr;  // the process-wide one, which no test installs
  auto opened = open(std::move(o));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "环境配置尚未初始化");
}

TEST_F(AppCoreTest, BeginStopRefusesWorkAndShowsStopping) {
  auto core = open_with();
  ASSERT_TRUE(core) << core.error().message();
  domain::model::Source source = domain::model::local_ui_source(1);
  source.enabled = false;
  run((*core)->begin_stop());
  EXPECT_TRUE((*core)->is_stopping());
  // The stop check comes before the source check.
  auto refused = run((*core)->ensure_running({}, source, std::nullopt, "speak"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kServiceStoppingText);
  DeliveryState state = delivery();
  EXPECT_EQ(state.presence.state, "stopping");
  EXPECT_EQ(state.presence.reason, kStoppingReasonText);
  EXPECT_TRUE(state.presence.locked);
  EXPECT_TRUE(state.stopping);
  EXPECT_TRUE(state.muted);
  EXPECT_FALSE((*core)->tasks->spawn([]() -> boost::asio::awaitable<void> { co_return; }()));
}

TEST_F(AppCoreTest, ADisabledSourceIsRefused) {
  auto core = open_with();
  ASSERT_TRUE(core) << core.error().message();
  domain::model::Source source = domain::model::local_ui_source(1);
  source.enabled = false;
  auto refused = run((*core)->ensure_running({}, source, std::nullopt, "speak"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "来源已停用");
}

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
  auto waited = [](AppCore& c) -> boost::asio::awaitable<int> {
    int woken = 0;
    if (co_await c.state_changed.wait_for(std::chrono::milliseconds(200))) ++woken;
    if (co_await c.state_changed.wait_for(std::chrono::milliseconds(50))) ++woken;
    if (co_await c.delivery_wake.wait_for(std::chrono::milliseconds(200))) ++woken;
    co_return woken;
  };
  EXPECT_EQ(run(waited(**core)), 2);  // repeated calls collapse into one permit each
}

TEST_F(AppCoreTest, ProviderCredentialStatesGiveTheEightSlots) {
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
