#include "desktop/commands.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <set>

#include "desktop/agent_control.h"
#include "desktop/commands/bodies.h"
#include "scripted_service_fixture.h"

namespace vurn::desktop::testing {
namespace {

using namespace std::chrono_literals;

TEST(CommandTableTest, EightyOneDistinctNamesOfNineToTwentySevenBytes) {
  const auto table = command_table();
  EXPECT_EQ(table.size(), 81u);
  std::set<std::string_view> names;
  for (const CommandEntry& entry : table) {
    names.insert(entry.name);
    EXPECT_GE(entry.name.size(), 9u) << entry.name;
    EXPECT_LE(entry.name.size(), 27u) << entry.name;
    EXPECT_EQ(find_command(entry.name), &entry);
  }
  EXPECT_EQ(names.size(), 81u);
}

TEST(CommandTableTest, OnlyExactNamesAreCommands) {
  for (const char* name : {"Get_snapshot", "get_snapshot ", " get_snapshot", "get_snapsho", "set_mute",
                           "get_snapshot_get_snapshot_x", "", "workspace.get"}) {
    EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
  }
  EXPECT_NE(find_command("get_snapshot"), nullptr);
  EXPECT_NE(find_command("set_muted"), nullptr);
  EXPECT_NE(find_command("report_operation_failure"), nullptr);
}

// Runs one call through the dispatch; nothing when the name was not taken.
class DispatchTest : public ScriptedServiceTest {
 protected:
  std::optional<CommandAnswer> dispatch(std::string name, json::Value args) {
    auto answer = std::make_shared<std::promise<CommandAnswer>>();
    auto got = answer->get_future();
    const CommandContext context{client_, host_};
    const CommandSpawner spawn = [this](boost::asio::awaitable<void> task) {
      tasks_->spawn(std::move(task));
    };
    if (!handle_command(name, std::move(args), [answer](CommandAnswer a) { answer->set_value(std::move(a)); },
                        context, spawn)) {
      return std::nullopt;
    }
    return got.get();
  }
  std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
};

TEST_F(DispatchTest, UnknownNamesAreNotTakenAndNamedInTheShellsRefusal) {
  const std::string twenty_eight(28, 'a');
  for (const std::string& name : std::vector<std::string>{"Get_snapshot", "eight_by", "no_such_command", twenty_eight}) {
    EXPECT_FALSE(dispatch(name, json::Value(json::Object{}))) << name;
  }
  EXPECT_EQ(command_not_found_text("Get_snapshot"), "Command `Get_snapshot` not found");
  EXPECT_TRUE(service_->seen().empty());
}

TEST_F(DispatchTest, ACommandWithoutItsBodyAnswersThatItIsNotAvailable) {
  for (const CommandEntry& entry : command_table()) {
    if (entry.body || commands::find_body(entry.name) || entry.name == "report_operation_failure") continue;
    auto answer = dispatch(std::string(entry.name), json::Value(json::Object{}));
    ASSERT_TRUE(answer) << entry.name;
    EXPECT_EQ(*answer, CommandAnswer(fail(std::string(kCommandUnavailableText)))) << entry.name;
  }
  EXPECT_TRUE(service_->seen().empty());
}

TEST_F(DispatchTest, ReportOperationFailureIsDecodedOnTheCallingThread) {
  auto numeric = dispatch("report_operation_failure",
                          json::Value(json::Object{{"operation", json::Value("save")}, {"category", json::Value(3)}}));
  ASSERT_TRUE(numeric);
  ASSERT_FALSE(*numeric);
  EXPECT_EQ(numeric->error().message(),
            "Invalid argument `category` of command `report_operation_failure`: expected a string, found a number");
  auto missing = dispatch("report_operation_failure", json::Value(json::Object{{"category", json::Value("x")}}));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->error().message(),
            "Invalid argument `operation` of command `report_operation_failure`: missing required key");
}

TEST(CommandArgsTest, DecodingByKind) {
  const CommandArgs args("job_action", json::Value(json::Object{{"id", json::Value("j")},
                                                                {"n", json::Value(4)},
                                                                {"neg", json::Value(-2)},
                                                                {"flag", json::Value(true)},
                                                                {"nothing", json::Value()},
                                                                {"obj", json::Value(json::Object{})}}));
  EXPECT_EQ(args.text("id"), Result<std::string>("j"));
  EXPECT_EQ(args.unsigned_integer("n"), Result<std::uint64_t>(4));
  EXPECT_EQ(args.integer("neg"), Result<std::int64_t>(-2));
  EXPECT_FALSE(args.unsigned_integer("neg"));
  EXPECT_EQ(args.boolean("flag"), Result<bool>(true));
  EXPECT_EQ(args.optional_text("nothing"), Result<std::optional<std::string>>(std::nullopt));
  EXPECT_EQ(args.optional_text("absent"), Result<std::optional<std::string>>(std::nullopt));
  EXPECT_FALSE(args.optional_text("n"));
  EXPECT_TRUE(args.value("nothing"));
  EXPECT_FALSE(args.value("absent"));
  EXPECT_TRUE(args.object("obj"));
  EXPECT_EQ(args.text("obj").error().message(),
            "Invalid argument `obj` of command `job_action`: expected a string, found an object");
}

TEST_F(DispatchTest, AgentControlArgumentsAreRefusedBeforeTheProbe) {
  for (const json::Value& change : {json::Value(json::Object{{"action", json::Value("dismiss")}}),
                                    json::Value(json::Object{{"action", json::Value("wave")}}),
                                    json::Value("test"), json::Value()}) {
    auto answer = dispatch("agent_control", json::Value(json::Object{{"change", change}}));
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer) << json::to_text(change);
    EXPECT_TRUE(answer->error().message().starts_with("Invalid argument `change` of command `agent_control`"))
        << answer->error().message();
  }
  EXPECT_TRUE(service_->seen().empty());
}

TEST_F(DispatchTest, AgentControlSendsOneRequestPerAction) {
  service_->set_script([](ScriptedCall& call) {
    const std::string method = call.method();
    if (method == "agent.focus") {
      const std::string id = call.params().find("id")->as_string();
      if (id == "with-terminal") call.reply(json::Value(json::Object{{"terminal", json::Value("tty-1")}}));
      else if (id == "null-terminal") call.reply(json::Value(json::Object{{"terminal", json::Value()}}));
      else call.reply(json::Value(json::Array{}));
    } else if (method == "agent.dismiss") {
      call.fail(json::Value(json::Object{{"code", json::Value("not_found")}, {"message", json::Value("No signal")}}));
    } else {
      call.reply(json::Value(json::Object{{"accepted", json::Value(true)}}));
    }
  });
  const auto change = [](json::Value c) { return json::Value(json::Object{{"change", std::move(c)}}); };
  const json::Value test(json::Object{{"action", json::Value("test")}});
  EXPECT_EQ(dispatch("agent_control", change(test)),
            std::optional<CommandAnswer>(json::Value(json::Object{{"accepted", json::Value(true)}})));
  EXPECT_TRUE(dispatch("agent_control", change(test)));
  const auto received = service_->seen("agent.receive");
  ASSERT_EQ(received.size(), 2u);
  const json::Value& first = *received[0].request.find("params")->find("signal");
  const json::Value& second = *received[1].request.find("params")->find("signal");
  EXPECT_EQ(*first.find("kind"), json::Value("test"));
  EXPECT_EQ(*first.find("client"), json::Value("vurn"));
  EXPECT_EQ(*first.find("project"), json::Value("VURN"));
  EXPECT_TRUE(first.find("turn")->is_null());
  EXPECT_TRUE(first.find("terminal")->is_null());
  EXPECT_NE(*first.find("event_id"), *second.find("event_id"));
  EXPECT_EQ(*first.find("project_id"), *second.find("project_id"));
  EXPECT_EQ(*first.find("session"), *second.find("session"));
  EXPECT_TRUE(received[0].request.find("request_key")->is_string());

  const auto act = [&](const char* action, const char* id) {
    return dispatch("agent_control",
                    change(json::Value(json::Object{{"action", json::Value(action)}, {"id", json::Value(id)}})));
  };
  EXPECT_EQ(act("dismiss", "x"), std::optional<CommandAnswer>(fail(Error("not_found: No signal", "not_found"))));
  EXPECT_EQ(act("focus", "with-terminal"), std::optional<CommandAnswer>(fail("Session navigation unavailable")));
  EXPECT_EQ(act("focus", "null-terminal"), std::optional<CommandAnswer>(fail("No terminal identity")));
  EXPECT_EQ(act("focus", "other"), std::optional<CommandAnswer>(fail("No terminal identity")));
}

TEST_F(DispatchTest, AgentControlWithTheServiceStoppedSendsNothing) {
  service_->stop();
  auto answer = dispatch("agent_control", json::Value(json::Object{
                                              {"change", json::Value(json::Object{{"action", json::Value("test")}})}}));
  ASSERT_TRUE(answer);
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error().message(), "Service is stopped or unavailable; no automatic start was attempted");
}

}  // namespace
}  // namespace vurn::desktop::testing
