// The page commands through the page interface's dispatch against the
// scripted control service: what reaches the service for each row (method,
// params compared whole, a request key for writes only, the expected
// revision), the revisions the shared call settles, and the commands with
// the service stopped.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <future>
#include <set>
#include <string>

#include "desktop/commands.h"
#include "desktop/commands/command_rows.h"
#include "desktop/commands/local_commands.h"
#include "domain/json/record.h"
#include "desktop/scripted_service_fixture.h"

namespace vurn::desktop::testing {
namespace {

using commands::testing::kRule;
using commands::testing::kSentRows;
using commands::testing::kSource;
using commands::testing::SentRow;

// A helper that returns a value cannot use ASSERT, so bad text is reported and null is handed back
// for the test to go on with.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// The commands whose rows name them reads: they carry no request key.
const std::set<std::string_view> kReads = {
    "get_snapshot",         "get_permissions",    "get_available_voices",  "get_output_devices",
    "get_messages",         "get_message_detail", "get_message_events",    "get_message_text",
    "get_summary_evidence", "lock_history",       "unlock_history",        "unlock_history_face",
    "get_mail_original",    "get_mail_reviews",   "get_mail_review_items", "get_mail_review_body",
    "get_camera_devices",   "stop_camera_preview", "get_source_token",     "get_notification_apps",
    "get_reminder_plans",   "get_reminders",      "get_automation_runs",   "get_automation_run",
};

// Each test calls dispatch, which runs one page command and waits for its answer, and then looks
// at sent() or service_->seen() for what the scripted service received. Both sides outlive the
// single command, so requests pile up over a test, and a revision learned from one snapshot is
// still there for later commands.
class CommandRequestTest : public ScriptedServiceTest {
 protected:
  void SetUp() override {
    ScriptedServiceTest::SetUp();
    client_->subscribed.store(true);
    service_->set_script([](ScriptedCall& call) {
      if (call.method() == "workspace.get") {
        // This 7 is the revision that settings commands fall back on when their arguments carry
        // none.
        call.reply(json::Value(json::Object{{"settings_revision", json::Value(7)}}));
      } else if (call.method() == "fail.next") {
        call.reply(json::Value());
      } else {
        // Echoing the method name lets a test see that the answer belongs to the request it sent.
        call.reply(json::Value(json::Object{{"answered", json::Value(call.method())}}));
      }
    });
  }

  CommandAnswer dispatch(std::string_view name, std::string_view args) {
    // The callback holds its own share of the promise, so the promise lives as long as the
    // callback does. The callback may run only once: a second set_value would throw.
    auto answer = std::make_shared<std::promise<CommandAnswer>>();
    auto got = answer->get_future();
    const CommandContext context{client_, host_};
    // Each task gets its own strand on the runtime's executor, so the steps of one command never
    // overlap, though separate commands may run side by side.
    const CommandSpawner spawn = [this](boost::asio::awaitable<void> task) {
      boost::asio::co_spawn(boost::asio::make_strand(runtime_->executor()), std::move(task), boost::asio::detached);
    };
    EXPECT_TRUE(handle_command(name, parse(args), [answer](CommandAnswer a) { answer->set_value(std::move(a)); },
                               context, spawn))
        << name;
    // Blocks the test thread without a time limit, so the answer has to come from the runtime or
    // before handle_command returns.
    return got.get();
  }

  // The requests the service saw after the authentication, but heartbeats.
  std::vector<json::Value> sent() const {
    // Heartbeats are dropped because they are no answer to a command and would upset the counts
    // and the use of back() in the tests.
    std::vector<json::Value> out;
    for (const auto& seen : service_->seen()) {
      const json::Value* method = seen.request.find("method");
      if (method && method->is_string() && method->as_string() == "gui.heartbeat") continue;
      out.push_back(seen.request);
    }
    return out;
  }

  std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
};

// A missing key yields a marker text and not null, so a comparison with null passes only if the
// request really carries the key with a null value.
json::Value member(const json::Value& v, std::string_view key) {
  const json::Value* found = v.find(key);
  return found ? *found : json::Value("<missing>");
}

TEST_F(CommandRequestTest, EveryForwardedRowReachesTheServiceAsItsRowSays) {
  for (const SentRow& row : kSentRows) {
    if (row.command == "start_camera_preview" || row.command == "get_camera_frame") continue;
    // A snapshot first: the settings commands without a revision take its 7.
    ASSERT_TRUE(dispatch("get_snapshot", "{}"));
    // Counted after the snapshot, so the one extra request expected below is the row's own. The
    // snapshot is taken anew for each row because a settings save uses up the revision it
    // supplied.
    const std::size_t before = sent().size();
    auto answer = dispatch(row.command, row.args);
    ASSERT_TRUE(answer) << row.command << " " << row.args << ": " << answer.error().message();
    const auto requests = sent();
    ASSERT_EQ(requests.size(), before + 1) << row.command;
    const json::Value& request = requests.back();
    EXPECT_EQ(member(request, "method"), json::Value(gui_client::control_method(row.method))) << row.command;
    EXPECT_EQ(member(request, "params"), parse(row.params)) << row.command << " " << row.args;
    // The split comes from kReads and not from the row, so a new read command must be added there
    // too or it will be expected to carry a key.
    const bool read = kReads.contains(row.command);
    EXPECT_EQ(member(request, "request_key").is_string(), !read) << row.command;
    if (read) {
      EXPECT_TRUE(member(request, "request_key").is_null()) << row.command;
    }
    std::optional<std::uint64_t> revision = row.expected_revision;
    const bool settings = row.command == "update_settings" || row.command == "adopt_legacy_theme" ||
                          row.command == "clear_environment_override";
    // A revision given by the row wins. Without one, the three settings commands must send the
    // snapshot's 7, and other commands must send null.
    if (settings && !revision) revision = 7;
    EXPECT_EQ(member(request, "expected_revision"), revision ? json::Value(*revision) : json::Value())
        << row.command << " " << row.args;
    // The snapshot is left out because its reply has a different form, which the next test
    // compares whole.
    if (row.command != "get_snapshot") {
      EXPECT_EQ(*answer, json::Value(json::Object{{"answered", member(request, "method")}})) << row.command;
    }
  }
}

// The scripted service replies with settings_revision alone, so the capabilities in the answer
// must have been added on the page's side. The unknown argument does no harm.
TEST_F(CommandRequestTest, TheSnapshotAlwaysOffersTheAgentSetUp) {
  auto snapshot = dispatch("get_snapshot", R"({"ignored":1})");
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(*snapshot, parse(R"({"settings_revision":7,"capabilities":{"mcp_setup":true}})"));
}

// The snapshot supplies 7 and the first save spends it. The second save finds none left and is
// refused before anything is sent, which is why the service has seen a single update.
TEST_F(CommandRequestTest, ASecondSettingsSaveAfterOneSnapshotIsRefusedUnsent) {
  ASSERT_TRUE(dispatch("get_snapshot", "{}"));
  ASSERT_TRUE(dispatch("update_settings", R"({"patch":{"muted":true}})"));
  auto second = dispatch("update_settings", R"({"patch":{"muted":false}})");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "Reload settings before saving");
  const auto updates = service_->seen("update_settings");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(member(updates[0].request, "expected_revision"), json::Value(7));
  // An explicit 0 is a revision like any other.
  ASSERT_TRUE(dispatch("adopt_legacy_theme", R"({"theme":"dark","expected_revision":0})"));
  // Goes through although no snapshot followed the save: a revision in the arguments does not need
  // the held one, and 0 is not mistaken for a missing value.
  EXPECT_EQ(member(service_->seen("adopt_legacy_theme")[0].request, "expected_revision"), json::Value(0));
}

// Here the revision comes from the record in the arguments, not from a snapshot. A save without
// one sends 0, while mail_setup with save false sends null even though its draft says 12.
TEST_F(CommandRequestTest, RecordSavesCarryTheRecordsRevision) {
  struct Case {
    std::string command;
    std::string args;
    json::Value revision;
  };
  // The record texts are used without their closing brace: each case adds either "}}" or a
  // revision and then "}}". The first brace ends the record, so the revision lies inside it, and
  // the second ends the arguments.
  const std::string source(kSource);
  const std::string rule(kRule);
  const Case cases[] = {
      {"mail_setup", R"({"password":"pw","save":false,"draft":)" + source + R"(,"revision":12}})", json::Value()},
      {"mail_setup", R"({"password":"pw","save":true,"draft":)" + source + R"(,"revision":12}})", json::Value(12)},
      {"mail_setup", R"({"password":"pw","save":true,"draft":)" + source + "}}", json::Value(0)},
      {"save_source", R"({"source":)" + source + "}}", json::Value(0)},
      {"save_source", R"({"source":)" + source + R"(,"revision":3}})", json::Value(3)},
      {"save_automation", R"({"rule":)" + rule + "}}", json::Value(0)},
      {"save_automation", R"({"rule":)" + rule + R"(,"revision":5}})", json::Value(5)},
  };
  for (const Case& c : cases) {
    auto answer = dispatch(c.command, c.args);
    ASSERT_TRUE(answer) << c.args << ": " << answer.error().message();
    // Requests of earlier cases are still in the list, so only the last one belongs to this case.
    const auto requests = sent();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(member(requests.back(), "method"), json::Value(c.command));
    EXPECT_EQ(member(requests.back(), "expected_revision"), c.revision) << c.args;
    EXPECT_TRUE(member(requests.back(), "request_key").is_string());
  }
}

// The arguments are checked before anything is sent. Among the cases are a text where a boolean
// belongs, an offset written as 1.0, and numbers one past a range: 9223372036854775808 is 2^63 and
// 4294967296 is 2^32.
TEST_F(CommandRequestTest, RefusedArgumentsSendNothing) {
  for (const auto& [command, args] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"set_muted", R"({"muted":"true"})"},
           {"get_message_text", R"({"id":"m","offset":1.0,"revision":0})"},
           {"get_message_events", R"({"id":"m","offset":0,"revision":9223372036854775808})"},
           {"get_automation_runs", R"({"cursor":[1,"a","b"]})"},
           {"get_mail_review_body", R"({"id":"r","uid":4294967296})"},
           {"save_secret_revision", R"({"name":"k","value":"v"})"},
       }) {
    auto answer = dispatch(command, args);
    ASSERT_FALSE(answer) << command;
    // The error must name the command in backquotes.
    EXPECT_NE(answer.error().message().find("`" + std::string(command) + "`"), std::string::npos);
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(CommandRequestTest, ServiceErrorsReachThePageAsOneText) {
  service_->set_script([](ScriptedCall& call) {
    // The settings.get request still succeeds, so the error seen by the page comes from the
    // command's own request and not from a failed probe.
    if (call.method() == "settings.get") {
      call.reply(json::Value(json::Object{}));
      return;
    }
    call.fail(json::Value(json::Object{{"code", json::Value("configuration_conflict")},
                                       {"message", json::Value("Settings changed; reload before saving")}}));
  });
  auto answer = dispatch("update_settings", R"({"patch":{},"expected_revision":3})");
  ASSERT_FALSE(answer);
  // Code and message are joined with a colon and a space.
  EXPECT_EQ(answer.error().message(), "configuration_conflict: Settings changed; reload before saving");
  auto player = dispatch("player_action", R"({"action":"skip"})");
  ASSERT_FALSE(player);
  EXPECT_EQ(player.error().message(), "configuration_conflict: Settings changed; reload before saving");
}

TEST_F(CommandRequestTest, LocalCommandsProbeTheServiceAndOpenThroughTheHost) {
  // The recording host opens nothing: the link is checked and handed on.
  auto link = dispatch("open_external_link", R"({"url":"HTTPS://Example.COM/a b"})");
  // Reaching the browser error shows that the link passed the check, upper-case scheme and space
  // included; a refused link gives the other error.
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message(), commands::kBrowserOpenError);
  EXPECT_EQ(dispatch("open_external_link", R"j({"url":"javascript:alert(1)"})j").error().message(),
            commands::kLinkNotAllowedError);
  EXPECT_EQ(dispatch("open_logs_folder", "{}").error().message(), commands::kFolderOpenError);
  // Three commands so far and three probes: the javascript link was probed for as well, although
  // it was then refused.
  EXPECT_EQ(service_->seen("settings.get").size(), 3u);

  auto chosen = dispatch("choose_script", "{}");
  ASSERT_TRUE(chosen) << chosen.error().message();
  // With no file chosen the answer is a null path, not an error.
  EXPECT_EQ(*chosen, parse(R"({"path":null})"));
  EXPECT_EQ(dispatch("paste_into_key_field", "{}").error().message(), "Paste unavailable");
  EXPECT_EQ(*dispatch("set_dock_preference", R"({"show_in_dock":true})"), json::Value());
  EXPECT_FALSE(dispatch("set_dock_preference", "{}"));
  EXPECT_EQ(*dispatch("report_operation_failure", R"({"operation":"x","category":"network"})"), json::Value());
  // Only one probe was added by the calls since the last count. It belongs to choose_script, which
  // the next test shows failing when the service is stopped; the paste, dock and failure-report
  // commands do without the service.
  EXPECT_EQ(service_->seen("settings.get").size(), 4u);
}

// Goes through all rows, the two camera commands skipped earlier included, and then through local
// commands that depend on the service.
TEST_F(CommandRequestTest, WithTheServiceStoppedNothingIsSentAndNothingStarted) {
  service_->stop();
  for (const SentRow& row : kSentRows) {
    auto answer = dispatch(row.command, row.args);
    ASSERT_FALSE(answer) << row.command;
    EXPECT_NE(answer.error().message().find("Service"), std::string::npos)
        << row.command << ": " << answer.error().message();
  }
  for (std::string_view local : {"open_external_link", "open_config_folder", "open_minimax_console", "choose_script"}) {
    // All four get the same arguments, though only the link command has a use for the url.
    auto answer = dispatch(local, R"({"url":"https://example.com/"})");
    ASSERT_FALSE(answer) << local;
    EXPECT_NE(answer.error().message().find("Service"), std::string::npos) << answer.error().message();
  }
  // Uses seen() and not sent(), so even a heartbeat would count. The empty host record shows that
  // no link or folder was handed on either.
  EXPECT_TRUE(service_->seen().empty());
  EXPECT_EQ(host_->events().size(), 0u);
}

}  // namespace
}  // namespace vurn::desktop::testing
