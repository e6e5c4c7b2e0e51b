// What the service log says of a refused action, for refusals of the real
// handlers over a real AppCore: the handler's own fixed text, or "redacted"
// for a text made with words from outside.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/actions/connection_actions.h"
#include "app/actions/history_actions.h"
#include "app/actions/mail/review_actions.h"
#include "app/actions/notification_actions.h"
#include "app/actions/settings_actions.h"
#include "app/core/core_harness.h"
#include "app/lifecycle/service_start.h"
#include "app/router/core_services.h"
#include "app/router/logged_failure.h"
#include "app/router/router.h"
#include "domain/json/text_writer.h"
#include "integrations/http/provider_error.h"
#include "platform/installation/bound_task.h"
#include "storage/stores/settings/revision.h"
#include "support/temp_dir.h"

namespace vurn::app::router {
namespace {

namespace json = domain::json;

// Start at login as the service host switches it: for the bound owner of
// the data directory only.
class LoginStartHost final : public core::HostHooks {
 public:
  explicit LoginStartHost(std::string data_dir) : data_dir_(std::move(data_dir)) {}
  void changed() override {}
  Result<void> set_autostart(bool enabled) override {
    domain::installation::LaunchSpec spec;
    spec.data_dir = data_dir_;
    auto manager = platform::installation::systemctl_user_manager();
    return lifecycle::set_login_startup(spec, enabled, *manager);
  }
  // As the service's shell answers once the display of its grabs is gone.
  boost::asio::awaitable<Result<void>> apply_shortcuts(domain::model::ShortcutSettings,
                                                       domain::model::ShortcutSettings) override {
    co_return fail("Native shortcut manager unavailable");
  }

 private:
  std::string data_dir_;
};

// Points the application folders somewhere else while it lives.
class ApplicationFolders {
 public:
  ApplicationFolders(const std::string& home, const std::string& dirs) {
    save("XDG_DATA_HOME", home);
    save("XDG_DATA_DIRS", dirs);
  }
  ~ApplicationFolders() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  void save(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class RefusalLogTest : public core::testing::CoreHarness {
 protected:
  void SetUp() override {
    CoreHarness::SetUp();
    // The summary key comes from the launch environment.
    auto o = options({{"VURN_SUMMARY_API_KEY", kLaunchKey}});
    o.host = std::make_shared<LoginStartHost>(data_dir().string());
    ASSERT_TRUE(open(std::move(o)));
    services_ = std::make_shared<CoreServices>(core_, nullptr);
    actions::add_settings_actions(table_);
    actions::add_connection_actions(table_);
    actions::add_mail_review_actions(table_);
    actions::add_notification_actions(table_);
    actions::add_history_actions(table_);
    router_ = std::make_unique<Router>(*services_, table_, RouterSettings{"vurn_owner", false, nullptr});
    // The console's connection: not the desktop program's.
    context_.connection_id = "console-1";
    context_.alive = std::make_shared<std::atomic<bool>>(true);
  }
  void TearDown() override {
    router_.reset();
    services_.reset();
    CoreHarness::TearDown();
  }

  // The answer's error code, or "ok".
  std::string answer(std::string method, std::string_view params, std::optional<std::uint64_t> expected = {}) {
    control::ControlRequest r;
    r.method = std::move(method);
    r.params = *json::parse(params);
    r.request_key = "key-" + std::to_string(++keys_);
    r.expected_revision = expected;
    auto a = run(router_->handle_request(r, context_));
    return a ? "ok" : a.error().code;
  }
  std::uint64_t settings_revision() { return run(storage::db_settings::settings_revision(core_->db)).value(); }
  std::uint64_t credential_revision(std::string_view name) {
    control::ControlRequest r;
    r.method = "secrets.status";
    r.params = *json::parse("{}");
    auto status = run(router_->handle_request(r, context_));
    EXPECT_TRUE(status);
    return status ? status->find(name)->find("revision")->as_unsigned() : 0;
  }

  static constexpr const char* kLaunchKey = "sk-launch-0123456789";
  std::shared_ptr<CoreServices> services_;
  ActionTable table_;
  std::unique_ptr<Router> router_;
  control::RequestContext context_;
  int keys_ = 0;
};

TEST_F(RefusalLogTest, ARefusalWithAFixedTextLogsItAndOneWithOutsideWordsStaysRedacted) {
  auto& log = test::CapturedLog::get();
  const std::string missing = "0b7c2d4e-9f1a-4b3c-8d5e-6f7a8b9c0d1e";
  // No application is installed.
  vurn::testing::TempDir empty;
  ApplicationFolders none(empty / "home", empty / "dirs");
  struct Case {
    std::string name;
    std::string method;
    std::string params;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"test of a source that does not exist", "test_connection",
       R"({"kind":"mail","source_id":")" + missing + R"("})", "来源不存在"},
      {"review of a source that does not exist", "plan_mail_review",
       R"({"source_id":")" + missing + R"(","from":"2026-01-01","through":"2026-01-07"})", "来源不存在"},
      {"an application that is not installed", "save_notification_apps",
       R"({"bundle_ids":["org.example.NotInstalled"]})", "所选应用已不在系统列表中，请重新读取列表"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.take();
    EXPECT_EQ(answer(c.method, c.params), "action_failed");
    auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("vurn_desktop_lib::control::dispatch ACTION_FAILED; action=" + c.method))
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" detail=" + c.detail)) << lines[0];
  }

  // A text with the system's reason in it: the applications folder is a file.
  vurn::testing::TempDir folders;
  {
    std::ofstream file(folders / "applications");
  }
  {
    ApplicationFolders unreadable(folders.path().string(), empty / "dirs");
    log.take();
    EXPECT_EQ(answer("save_notification_apps", R"({"bundle_ids":["org.example.Chat"]})"), "action_failed");
    EXPECT_EQ(log.take(), std::vector<std::string>{"vurn_desktop_lib::control::dispatch ACTION_FAILED; "
                                                   "action=save_notification_apps category=redacted_error "
                                                   "detail=redacted"});
  }

  // Start at login on a data directory of the development start.
  log.take();
  EXPECT_EQ(answer("update_settings", R"({"patch":{"autostart":true}})", settings_revision()), "action_failed");
  EXPECT_EQ(log.take(), std::vector<std::string>{"vurn_desktop_lib::control::dispatch ACTION_FAILED; "
                                                 "action=update_settings category=redacted_error "
                                                 "detail=Start at login needs an installed data directory; "
                                                 "this data directory is not an installed one"});

  // Unlocking from the console: only the desktop program's connection unlocks.
  ASSERT_EQ(answer("configure_history_password", R"({"password":"correct horse battery"})"), "ok");
  ASSERT_EQ(answer("lock_history", "{}"), "ok");
  log.take();
  EXPECT_EQ(answer("unlock_history", R"({"password":"correct horse battery"})"), "action_failed");
  EXPECT_EQ(log.take(), std::vector<std::string>{"vurn_desktop_lib::control::dispatch ACTION_FAILED; "
                                                 "action=unlock_history category=redacted_error "
                                                 "detail=系统状态已改变，请重新解锁"});

}

// A shortcut change while the display is gone: the shell's reason is logged.
TEST_F(RefusalLogTest, AShortcutChangeRefusedWithoutItsDisplayLogsTheReason) {
  auto& log = test::CapturedLog::get();
  log.take();
  EXPECT_EQ(answer("update_settings", R"({"patch":{"shortcuts":{"toggle_mute":"Control+Alt+M"}}})",
                   settings_revision()),
            "action_failed");
  EXPECT_EQ(log.take(), std::vector<std::string>{"vurn_desktop_lib::control::dispatch ACTION_FAILED; "
                                                 "action=update_settings category=redacted_error "
                                                 "detail=Native shortcut manager unavailable"});
}

// Refusals with the system's own fixed reasons: the settings checks, a key
// the launch environment sets, a voice list without a MiniMax key, a summary
// service that cannot be used as configured.
TEST_F(RefusalLogTest, FixedReasonsOfSettingsCredentialsAndVoicesAreLogged) {
  auto& log = test::CapturedLog::get();
  struct Case {
    std::string method;
    std::string params;
    std::optional<std::uint64_t> expected;
    std::string detail;
  };
  const std::uint64_t revision = settings_revision();
  const Case cases[] = {
      {"update_settings", R"({"patch":{"retention_days":366}})", revision, "保留天数或检测时间超出允许范围"},
      {"update_settings", R"({"patch":{"caption_mode":"never"}})", revision, "字幕显示模式无效"},
      {"secrets.set", R"({"name":"summary","value":"sk-typed-0123456789"})", credential_revision("summary"),
       "Credential is controlled by the launch environment"},
      {"get_available_voices", "{}", std::nullopt, "请先为当前 MiniMax 服务地址保存 API Key"},
      // The summary service as configured: its own texts, not "redacted".
      {"test_connection", R"({"kind":"summary"})", std::nullopt, "Summary model is required"},
      {"test_connection", R"({"kind":"summary_fallback"})", std::nullopt, "请先开启回退模型并填写模型标识"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.params);
    log.take();
    EXPECT_EQ(answer(c.method, c.params, c.expected), "action_failed");
    const auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" detail=" + c.detail)) << lines[0];
    EXPECT_EQ(lines[0].find("sk-"), std::string::npos) << lines[0];
  }
}

// A connection test whose server cannot be reached or does not answer in
// time logs that it could not (fixed texts, no address or key); a text
// with outside words in it stays redacted.
TEST(LoggedFailureDetailTest, AnUnreachableProviderIsToldAndOutsideWordsAreNot) {
  for (const char* text : {integrations::kProviderUnreachableText, integrations::kProviderUnreachableUserText,
                           integrations::kProviderTimedOutText}) {
    EXPECT_EQ(logged_failure_detail(text), text);
  }
  EXPECT_EQ(logged_failure_detail(std::string(integrations::kProviderUnreachableText) + " http://10.0.0.1"),
            "redacted");
  EXPECT_EQ(logged_failure_detail("Provider returned HTTP 404"), "redacted");
}

}  // namespace
}  // namespace vurn::app::router
