#include "service/service_context.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "domain/json/text_writer.h"
#include "runtime/runtime.h"
#include "support/package_fixture.h"
#include "support/temp_dir.h"

namespace vurn::service {
namespace {

namespace json = domain::json;

// Answers every read with the same stored value, so a test fixes the session once and the context
// sees no change.
class GivenSystemState final : public platform::SystemState {
 public:
  explicit GivenSystemState(json::Value state) : state_(std::move(state)) {}
  json::Value read() const override { return state_; }

 private:
  json::Value state_;
};

// A session whose reading fails outright: the launch's thread ends without
// an answer.
class FailingSystemState final : public platform::SystemState {
 public:
  json::Value read() const override { throw std::runtime_error("session reading failed"); }
};

// The general builder: takes a ready-made state reader, which the failing reader needs. The launch
// paths are placeholders apart from the GUI client, whose absence is itself a tested case.
std::shared_ptr<ServiceContext> context_on(std::shared_ptr<platform::SystemState> state, bool shell_enabled,
                                           std::optional<std::string> gui_app) {
  domain::installation::LaunchSpec launch{"/data", "/resources", "/bin/vurn-service", std::move(gui_app), false};
  return std::make_shared<ServiceContext>(std::make_shared<control::EventBus>(128), launch, shell_enabled,
                                          std::make_shared<StopSignal>(), std::move(state));
}

// Wraps a plain value in a fixed reader. By default the shell is off and no GUI client is
// configured, so a test states just what it needs beyond that.
std::shared_ptr<ServiceContext> context_with(json::Value state, bool shell_enabled = false,
                                             std::optional<std::string> gui_app = std::nullopt) {
  return context_on(std::make_shared<GivenSystemState>(std::move(state)), shell_enabled, std::move(gui_app));
}

TEST(ServiceContextTest, TheRuntimeStatusReportsTheSessionAndTheShell) {
  // The status reports the process it runs in, so the expected text has to be put together at run
  // time.
  const std::string pid = std::to_string(::getpid());
  struct Case {
    json::Value state;
    std::string status;
  };
  // The expected texts have their keys in sorted order, because the whole serialized object is
  // compared as one string.
  const Case cases[] = {
      {json::Object{{"locked", false}, {"session_observer_active", true}},
       R"({"installed":false,"native_shell_enabled":false,"parent_pid":null,"pid":)" + pid +
           R"(,"session_blocked":false,"session_observer_active":true,"session_ready":false,)"
           R"("shortcuts_ready":false,"tray_ready":false})"},
      // A state member of another type is copied as it is; "locked" that is no boolean counts as locked.
      {json::Object{{"locked", "no"}, {"session_observer_active", "starting"}},
       R"({"installed":false,"native_shell_enabled":false,"parent_pid":null,"pid":)" + pid +
           R"(,"session_blocked":true,"session_observer_active":"starting","session_ready":false,)"
           R"("shortcuts_ready":false,"tray_ready":false})"},
      // An unreadable state: locked, and nothing known of the observer.
      {platform::unavailable_system_state("no bus"),
       R"({"installed":false,"native_shell_enabled":false,"parent_pid":null,"pid":)" + pid +
           R"(,"session_blocked":true,"session_observer_active":null,"session_ready":false,)"
           R"("shortcuts_ready":false,"tray_ready":false})"},
  };
  for (const Case& c : cases) {
    auto context = context_with(c.state);
    EXPECT_EQ(json::to_text(context->runtime_status()), c.status);
    // The lock query must agree with the reported status, so its expected value is read from the
    // same expected text: true for the second and third rows, false for the first.
    EXPECT_EQ(context->is_session_locked(), c.status.find(R"("session_blocked":true)") != std::string::npos);
  }
}

TEST(ServiceContextTest, ChangesArePublished) {
  auto context = context_with(json::Object{{"locked", false}});
  auto runtime = runtime::Runtime::start(1);
  ASSERT_TRUE(runtime);
  // Subscribed before anything is published, so the three changes that follow reach this receiver.
  auto [watermark, receiver] = context->events().subscribe();
  context->publish_workspace_changed();
  context->changed();
  context->publish_runtime_changed();
  std::vector<std::string> resources;
  for (int i = 0; i < 3; ++i) {
    // Waits at most a second for each event, so a missing one fails the test instead of hanging
    // it.
    auto next = (*runtime)->block_on(receiver.next(std::chrono::seconds(1)));
    auto* event = std::get_if<std::optional<control::ChangeEvent>>(&next);
    // Two checks in one: the answer must be the alternative that carries an event, and the
    // optional inside it must be filled.
    ASSERT_TRUE(event && *event);
    resources.push_back((*event)->resource);
  }
  // Order and count both matter: `changed` is published as a workspace change of its own and is
  // not merged with the one before it.
  EXPECT_EQ(resources, (std::vector<std::string>{"workspace", "workspace", "runtime"}));
  (*runtime)->shutdown(std::chrono::seconds(5));
}

TEST(ServiceContextTest, NativeControlsAndTheDesktopAreRefusedWithTheirTexts) {
  auto runtime = runtime::Runtime::start(1);
  ASSERT_TRUE(runtime);
  auto text = [&](boost::asio::awaitable<Result<void>> operation) {
    auto outcome = (*runtime)->block_on(std::move(operation));
    return outcome ? std::string("ok") : outcome.error().message();
  };
  auto disabled = context_with(json::Object{{"locked", false}});
  EXPECT_EQ(text(disabled->update_shortcuts(domain::model::ShortcutSettings::defaults())),
            "Native desktop controls are disabled for this fixture");
  // The missing client path is what gets reported here, although the shell is disabled too.
  EXPECT_EQ(text(disabled->open_desktop()), "GUI client path is not configured");
  EXPECT_FALSE(disabled->desktop_in_focus());

  // Differs from the next context in the lock alone. The locked session is reported before the
  // client's metadata is looked at, and once unlocked the same path fails on that metadata.
  auto locked = context_with(json::Object{{"locked", true}}, true, "/opt/vurn/vurn-desktop.exe");
  EXPECT_EQ(text(locked->open_desktop()), "User session is locked or inactive");
  auto unlocked = context_with(json::Object{{"locked", false}}, true, "/opt/vurn/vurn-desktop.exe");
  EXPECT_EQ(text(unlocked->open_desktop()),
            "Runtime role metadata unavailable; build the independent Windows artifacts first");

  // A client of the right role that cannot be started, and a launch whose
  // thread never answered: each with its own text.
  vurn::testing::TempDir dir;
  const std::string client = std::filesystem::canonical(dir.path()).string() + "/vurn-desktop";
  vurn::testing::write_file(client, "not a program");
  // Takes away every execute bit, so the launch fails even for root. The role file written next
  // lets the client pass the role check and get as far as being started.
  std::filesystem::permissions(client, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  vurn::testing::write_role_file(client, vurn::testing::client_identity());
  EXPECT_EQ(text(context_with(json::Object{{"locked", false}}, true, client)->open_desktop()),
            "Cannot launch independent client; inspect the native runtime/container");
  // The same client with a reader that throws: the exception does not reach the caller but comes
  // back as an ordinary error with its own text.
  EXPECT_EQ(text(context_on(std::make_shared<FailingSystemState>(), true, client)->open_desktop()),
            "GUI launch task failed");
  (*runtime)->shutdown(std::chrono::seconds(5));
}

}  // namespace
}  // namespace vurn::service
