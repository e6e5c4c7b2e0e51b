/*
 * Checks how the vurn command is registered with the Claude, Codex and Cursor clients, first as an
 * MCP server and then as hooks in their settings files. A fixture gives each test a temporary home
 * and a folder of fake client programs, from which client_paths builds the context passed to
 * nearly every call. Tests put a configuration file or a shell script in place, then compare the
 * reported state, the error text or the exact bytes written. Changes begin from a state read off
 * the disk, so many tests depend on the order of their steps. One test runs the real client
 * programs and is skipped when they are not installed.
 */
#include "desktop/mcp_setup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "desktop/hooks.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "support/temp_dir.h"

namespace vurn::desktop::mcp_setup {
namespace {

namespace fs = std::filesystem;
namespace json = domain::json;
using vurn::testing::read_file;
using vurn::testing::TempDir;
using vurn::testing::write_file;

class McpSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin_);
    // The search path holds just the temporary tool folder, to which client_paths adds .local/bin
    // under the temporary home. A client installed on the host is therefore not found, and an
    // agent's program exists for a test once add_program has written it.
    context_ = client_paths(home_.path().string(), "/opt/vurn/vurn", ProcessView{bin_.string(), std::nullopt, "/"});
  }
  // Writes a script under the client's name, replacing an earlier one, so a test can change a
  // program's behaviour halfway through. The default script exits with 0 and does nothing else: it
  // makes a client present without changing any configuration.
  void add_program(const char* name, const std::string& script = "#!/bin/sh\nexit 0\n") {
    const std::string path = (bin_ / name).string();
    write_file(path, script);
    ::chmod(path.c_str(), 0755);
  }
  std::string home(const std::string& relative) const { return (home_.path() / relative).string(); }
  // Creates the parent folders first, because the temporary home starts without .claude, .codex or
  // .cursor.
  void write_home(const std::string& relative, const std::string& content) {
    fs::create_directories(fs::path(home(relative)).parent_path());
    write_file(home(relative), content);
  }
  std::string entry_text(Agent agent) const { return json::to_text(expected_entry(context_, agent)); }

  TempDir home_;
  TempDir tools_;
  // Must stay declared after tools_: members are initialized in declaration order, and this
  // initializer reads tools_.
  fs::path bin_ = tools_.path() / "bin";
  SetupContext context_;
};

// An empty PATH element is kept in its place: "/a::/b" gives "/a", "" and "/b", and then the
// home's .local/bin. A PATH that is not set at all gives one empty element and .local/bin. The
// Claude entry also differs from the Cursor one, carrying "env" and "type".
TEST_F(McpSetupTest, TheContextFromThePath) {
  const auto context = client_paths("/home/u", "/opt/vurn", ProcessView{std::string("/a::/b"), std::nullopt, "/"});
  EXPECT_EQ(context.search_dirs, (std::vector<std::string>{"/a", "", "/b", "/home/u/.local/bin"}));
  EXPECT_EQ(context.codex_home, "/home/u/.codex");
  EXPECT_EQ(server_args(context), std::vector<std::string>{"mcp"});
  const auto no_path = client_paths("/home/u", "/opt/vurn", ProcessView{std::nullopt, std::nullopt, "/"});
  EXPECT_EQ(no_path.search_dirs, (std::vector<std::string>{"", "/home/u/.local/bin"}));
  EXPECT_EQ(json::to_text(expected_entry(context, Agent::claude)),
            R"({"args":["mcp"],"command":"/opt/vurn","env":{},"type":"stdio"})");
  EXPECT_EQ(json::to_text(expected_entry(context, Agent::cursor)), R"({"args":["mcp"],"command":"/opt/vurn"})");
}

// The state depends on both the file and the program. With no vurn entry, the program decides
// between available and missing. An entry equal to expected_entry is installed while the program
// exists and manual once it is gone. A plain "vurn" command with the single argument "mcp" is
// manual; another command, an extra argument or an "enabled" member makes it custom.
TEST_F(McpSetupTest, ClaudeStatesByEntryAndProgram) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    bool program;
    IntegrationState state;
  };
  const std::string expected = entry_text(Agent::claude);
  const auto servers = [](const std::string& entry) { return R"({"mcpServers":{"vurn":)" + entry + "}}"; };
  const std::vector<Case> cases = {
      {"no file, program", std::nullopt, true, IntegrationState::available},
      {"no file, no program", std::nullopt, false, IntegrationState::missing},
      {"other servers only", R"({"mcpServers":{"x":{}}})", false, IntegrationState::missing},
      {"expected entry", servers(expected), true, IntegrationState::installed},
      {"expected entry, program gone", servers(expected), false, IntegrationState::manual},
      {"plain vurn command", servers(R"({"command":"vurn","args":["mcp"]})"), true, IntegrationState::manual},
      {"disabled", servers(R"({"command":"vurn","args":["mcp"],"enabled":false})"), true, IntegrationState::custom},
      {"more arguments", servers(R"({"command":"vurn","args":["mcp","x"]})"), true, IntegrationState::custom},
      {"another program", servers(R"({"command":"other","args":["mcp"]})"), true, IntegrationState::custom},
      {"not JSON", std::string("{"), true, IntegrationState::invalid},
      {"byte-order mark", "\xEF\xBB\xBF" + servers(expected), true, IntegrationState::invalid},
      {"root not an object", std::string("[]"), true, IntegrationState::invalid},
      {"servers not an object", std::string(R"({"mcpServers":[]})"), true, IntegrationState::invalid},
  };
  for (const Case& c : cases) {
    // Both leftovers go before each case, otherwise the program added by the first case would turn
    // the second from missing into available. fs::remove accepts a path that does not exist.
    fs::remove(home(".claude.json"));
    fs::remove(bin_ / "claude");
    if (c.file) write_home(".claude.json", *c.file);
    if (c.program) add_program("claude");
    // Compares names rather than enum values, so a failure prints readable states.
    EXPECT_EQ(state_name(status(context_, Agent::claude)), state_name(c.state)) << c.name;
  }
}

// With extra arguments in the context, the expected entry no longer has the bare "mcp" argument
// list that counts as manual. Without the program it falls to custom, where the same test without
// extra arguments gives manual. Adding the program alone, with the file unchanged, brings it to
// installed.
TEST_F(McpSetupTest, AnEntryWithDataDirArgumentsIsCustomOnceItsProgramIsGone) {
  context_.extra_args = {"--data-dir", "/data"};
  write_home(".claude.json", R"({"mcpServers":{"vurn":)" + entry_text(Agent::claude) + "}}");
  EXPECT_EQ(status(context_, Agent::claude), IntegrationState::custom);
  add_program("claude");
  EXPECT_EQ(status(context_, Agent::claude), IntegrationState::installed);
}

// A link is refused at the file itself and also at the folder that holds it, even when the target
// is a valid file.
TEST_F(McpSetupTest, ConfigurationFilesReachedThroughLinksOrTooLargeAreInvalid) {
  add_program("claude");
  write_file((tools_.path() / "real.json").string(), R"({"mcpServers":{}})");
  fs::create_symlink(tools_.path() / "real.json", home(".claude.json"));
  EXPECT_EQ(status(context_, Agent::claude), IntegrationState::invalid);
  fs::create_directories(tools_.path() / "cursor");
  // The linked folder has no mcp.json and no cursor program was added, yet the state is invalid
  // and not missing: the link is noticed before either absence counts.
  fs::create_symlink(tools_.path() / "cursor", home(".cursor"));
  EXPECT_EQ(status(context_, Agent::cursor), IntegrationState::invalid);
  EXPECT_EQ(configure_cursor(context_, true), Result<void>(fail("Cannot read Cursor config")));

  const std::string big = home("big.json");
  // Exactly 8 MiB, 8388608 bytes, is still read; one byte more fails.
  write_file(big, std::string(8u * 1024 * 1024, ' '));
  EXPECT_TRUE(read_config_file(big));
  write_file(big, std::string(8u * 1024 * 1024 + 1, ' '));
  EXPECT_FALSE(read_config_file(big));
  // An absent file is a success holding no content, which lets callers tell "nothing configured
  // yet" from "cannot be read".
  EXPECT_EQ(read_config_file(home("absent.json")), Result<std::optional<std::string>>(std::nullopt));
}

// The codex program is present throughout, so differences come from the TOML alone. An extra env
// table turns an otherwise expected entry into manual. A date value makes the whole file invalid
// although it is legal TOML, and a file with just another server leaves the state at available.
TEST_F(McpSetupTest, CodexEntriesReadFromTheToml) {
  struct Case {
    const char* name;
    std::string toml;
    IntegrationState state;
  };
  const std::vector<Case> cases = {
      {"expected", "[mcp_servers.vurn]\ncommand = \"/opt/vurn/vurn\"\nargs = [\"mcp\"]\n", IntegrationState::installed},
      {"with an env table", "[mcp_servers.vurn]\ncommand = \"/opt/vurn/vurn\"\nargs = [\"mcp\"]\n[mcp_servers.vurn.env]\nA = \"1\"\n",
       IntegrationState::manual},
      {"a date", "[mcp_servers.vurn]\ncommand = \"vurn\"\nargs = [\"mcp\"]\nsince = 1979-05-27\n",
       IntegrationState::invalid},
      {"servers not a table", "mcp_servers = 3\n", IntegrationState::invalid},
      {"not TOML", "[mcp_servers\n", IntegrationState::invalid},
      {"other servers", "[mcp_servers.other]\ncommand = \"x\"\n", IntegrationState::available},
  };
  add_program("codex");
  // The cases use write_file directly and not write_home, so the folder is made here.
  fs::create_directories(context_.codex_home);
  for (const Case& c : cases) {
    write_file(config_path(context_, Agent::codex), c.toml);
    EXPECT_EQ(state_name(status(context_, Agent::codex)), state_name(c.state)) << c.name;
  }
}

// Cursor's registration is edited in its mcp.json directly. The steps build on each other:
// install, a refused second install, removal, a refused second removal, and then files that cannot
// be changed.
TEST_F(McpSetupTest, CursorInstallAndRemovalThroughItsOwnFile) {
  EXPECT_EQ(status(context_, Agent::cursor), IntegrationState::missing);
  add_program("cursor");
  EXPECT_EQ(status(context_, Agent::cursor), IntegrationState::available);
  ASSERT_TRUE(configure_cursor(context_, true));
  const json::Value installed(json::Object{
      {"mcpServers", json::Value(json::Object{{"vurn", expected_entry(context_, Agent::cursor)}})}});
  EXPECT_EQ(read_file(home(".cursor/mcp.json")), pretty_json(installed));
  EXPECT_EQ(status(context_, Agent::cursor), IntegrationState::installed);
  // Installing over an installed entry is an error and not a silent success, so a caller working
  // from an outdated state finds out.
  EXPECT_EQ(configure_cursor(context_, true), Result<void>(fail("Cursor configuration changed")));
  ASSERT_TRUE(configure_cursor(context_, false));
  // Removal takes out the vurn entry but leaves the empty "mcpServers" object. The comparison is
  // exact, including two-space indentation and no final newline.
  EXPECT_EQ(read_file(home(".cursor/mcp.json")), "{\n  \"mcpServers\": {}\n}");
  EXPECT_EQ(configure_cursor(context_, false), Result<void>(fail("Cursor configuration changed")));

  // Each pair is a file content and the error it must cause. The last one is valid JSON of a
  // little over 70000 bytes: far below the 8 MiB read limit, but too large for this edit.
  const std::vector<std::pair<std::string, std::string>> broken = {
      {"{", "Invalid Cursor config"}, {"[]", "Invalid Cursor config"},
      {R"({"mcpServers":1})", "Invalid MCP servers"},
      {R"({"mcpServers":{},"pad":")" + std::string(70000, 'x') + "\"}", "Shell metadata exceeds its bound"}};
  for (const auto& [content, text] : broken) {
    write_file(home(".cursor/mcp.json"), content);
    EXPECT_EQ(configure_cursor(context_, true), Result<void>(fail(text))) << text;
    // A refused change must leave the user's file byte for byte as it was.
    EXPECT_EQ(read_file(home(".cursor/mcp.json")), content);
  }
}

// apply_change refuses two changes in one call, and a change whose starting state does not fit:
// Claude cannot be installed without its program, and Cursor cannot be removed when it has no
// entry.
TEST_F(McpSetupTest, ChangesStartFromTheStateTheyExpect) {
  EXPECT_EQ(apply_change(context_, Change{Agent::cursor, true}, Change{Agent::cursor, true}),
            Result<json::Value>(fail("Choose one integration change")));
  EXPECT_EQ(apply_change(context_, Change{Agent::claude, true}, std::nullopt),
            Result<json::Value>(fail("MCP configuration changed")));  // missing
  EXPECT_EQ(apply_change(context_, Change{Agent::cursor, false}, std::nullopt),
            Result<json::Value>(fail("MCP configuration changed")));
  // With no change requested the call just reports: the command, the Codex file's path, a state
  // for each agent and the hooks section.
  auto report = apply_change(context_, std::nullopt, std::nullopt);
  ASSERT_TRUE(report);
  EXPECT_EQ(*report->find("command"), json::Value("/opt/vurn/vurn"));
  EXPECT_EQ(*report->find("codex_config"), json::Value(home(".codex/config.toml")));
  for (const char* agent : {"codex", "claude", "cursor"}) EXPECT_EQ(*report->find(agent), json::Value("missing"));
  EXPECT_TRUE(report->find("hooks")->find("claude"));
}

// Each way of failing has its own text: a nonzero exit, a timeout, a program that is not found and
// a search folder that cannot be used.
TEST_F(McpSetupTest, AgentProgramFailures) {
  add_program("claude", "#!/bin/sh\nexit 3\n");
  EXPECT_EQ(run_client_program(context_, Agent::claude, true), Result<void>(fail("MCP update failed")));
  // sleep is named by its full path because the program runs with a PATH made from the context's
  // search folders, which do not hold it.
  add_program("claude", "#!/bin/sh\n/bin/sleep 30\n");
  // Timed out, not waited for: the program would have ended well.
  EXPECT_EQ(run_client_program(context_, Agent::claude, true, std::chrono::milliseconds(300)),
            Result<void>(fail("Client CLI timed out")));
  EXPECT_EQ(run_client_program(context_, Agent::codex, true), Result<void>(fail("Client CLI missing")));
  // A colon separates PATH elements, so this folder would split into "/odd" and "folder" once
  // joined. The call is refused even though claude is still found in a later folder.
  context_.search_dirs.insert(context_.search_dirs.begin(), "/odd:folder");
  EXPECT_EQ(run_client_program(context_, Agent::claude, true), Result<void>(fail("Invalid client path")));
}

// The fake programs write their environment and arguments to a log, which the test compares. echo
// is built into the shell, so it works with the reduced PATH.
TEST_F(McpSetupTest, AgentProgramsGetTheirArgumentsAndEnvironment) {
  const std::string log = home("args.log");
  add_program("claude", "#!/bin/sh\necho \"$HOME|$PATH|$CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC|$*\" > '" + log + "'\n");
  ASSERT_TRUE(run_client_program(context_, Agent::claude, true));
  EXPECT_EQ(read_file(log), home_.path().string() + "|" + bin_.string() + ":" + home(".local/bin") +
                                "|1|mcp add --scope user vurn -- /opt/vurn/vurn mcp\n");
  ASSERT_TRUE(run_client_program(context_, Agent::claude, false));
  // The script's ">" truncates the log, so it holds the last run alone. The arguments are the
  // final field, hence the text after the last "|".
  EXPECT_EQ(read_file(log).substr(read_file(log).rfind('|') + 1), "mcp remove --scope user vurn\n");
  add_program("codex", "#!/bin/sh\necho \"$CODEX_HOME|$*\" > '" + log + "'\n");
  ASSERT_TRUE(run_client_program(context_, Agent::codex, true));
  EXPECT_EQ(read_file(log), home(".codex") + "|mcp add vurn -- /opt/vurn/vurn mcp\n");
}

// The agents' own programs (tests/agents, npm ci), on this temporary HOME.
TEST_F(McpSetupTest, TheAgentsOwnProgramsRegisterAndRemoveTheServer) {
  const fs::path agents = fs::path(VURN_SOURCE_DIR) / "tests/agents/node_modules/.bin";
  // Either program missing skips the test, so a checkout without the npm packages still passes.
  if (!fs::exists(agents / "claude") || !fs::exists(agents / "codex")) {
    GTEST_SKIP() << "tests/agents has no node_modules: run npm ci --prefix tests/agents";
  }
  const char* path = std::getenv("PATH");
  // The inherited PATH stays behind the agents' folder, so that whatever those programs start can
  // still be found.
  context_ = client_paths(home_.path().string(), "/opt/vurn/vurn",
                          ProcessView{agents.string() + ":" + (path ? path : "/usr/bin:/bin"), std::nullopt, "/"});
  for (Agent agent : {Agent::claude, Agent::codex, Agent::cursor}) {
    // Cursor has no real program here. The stub merely makes it present, so the installed state
    // below has to come from apply_change editing the file itself.
    if (agent == Agent::cursor) add_program("cursor");
    // The context was rebuilt without bin_, so it is put back in front; otherwise the cursor stub
    // would not be found.
    context_.search_dirs.insert(context_.search_dirs.begin(), bin_.string());
    EXPECT_EQ(status(context_, agent), IntegrationState::available) << agent_name(agent);
    auto installed = apply_change(context_, Change{agent, true}, std::nullopt);
    ASSERT_TRUE(installed) << agent_name(agent) << ": " << installed.error().message();
    EXPECT_EQ(*installed->find(std::string(agent_name(agent))), json::Value("installed"));
    auto removed = apply_change(context_, Change{agent, false}, std::nullopt);
    ASSERT_TRUE(removed) << agent_name(agent) << ": " << removed.error().message();
    EXPECT_EQ(*removed->find(std::string(agent_name(agent))), json::Value("available"));
  }
  // The real program may leave an empty "mcpServers" or none, and other members of its own, so the
  // check is limited to the vurn entry being gone.
  auto claude = json::parse(read_file(home(".claude.json")));
  ASSERT_TRUE(claude);
  EXPECT_FALSE(claude->find("mcpServers") && claude->find("mcpServers")->find("vurn"));
}

using HooksTest = McpSetupTest;

// shell_quote wraps a word in single quotes and writes an inner quote as '\'': close, escaped
// quote, reopen. mentions_vurn looks for the whole word in any letter case, so "VURN" counts while
// "vurnish" and "vurn2" do not. It reads string values of "command" and "commandWindows" at any
// depth; a bare string in a list is ignored.
TEST_F(HooksTest, QuotingAndTheWordVurn) {
  EXPECT_EQ(hooks::shell_quote("/home/o'neil/vurn"), R"('/home/o'\''neil/vurn')");
  context_.cli_path = "/home/o'neil/vurn";
  // Cursor's group is one shell string, so each word is quoted separately; a path with a quote in
  // it must still reach the shell as a single word.
  EXPECT_EQ(*hooks::hook_group(context_, Agent::cursor, "stop").find("command"),
            json::Value(R"('/home/o'\''neil/vurn' 'hook' 'cursor')"));
  struct Case {
    const char* json;
    bool mentions;
  };
  const Case cases[] = {
      {R"({"command":"C:\\Tools\\VURN\\vurn.exe hook codex"})", true},
      {R"({"hooks":[{"commandWindows":"run VURN now"}]})", true},
      {R"({"command":"vurnish"})", false},
      {R"({"command":"vurn2 hook"})", false},
      {R"({"command":{"x":"vurn"}})", false},
      {R"({"other":{"command":"/usr/bin/vurn"}})", true},
      {R"(["vurn"])", false},
  };
  for (const Case& c : cases) EXPECT_EQ(hooks::mentions_vurn(*json::parse(c.json)), c.mentions) << c.json;
}

// No claude program is added: hook changes, unlike server registration, do not depend on finding
// the client.
TEST_F(HooksTest, ClaudeInstallAndRemovalWithoutAFile) {
  ASSERT_TRUE(hooks::update_hook_file(context_, true, Agent::claude));
  auto written = json::parse(read_file(home(".claude/settings.json")));
  ASSERT_TRUE(written);
  const auto& events = written->find("hooks")->as_object();
  EXPECT_EQ(events.size(), 7u);
  EXPECT_EQ(*events.at("Notification").as_array()[0].find("matcher"),
            json::Value("elicitation_dialog|elicitation_url_dialog|agent_needs_input"));
  EXPECT_EQ(json::to_text(events.at("Stop")),
            R"([{"hooks":[{"args":["hook","claude"],"command":"/opt/vurn/vurn","timeout":2,"type":"command"}]}])");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home(".claude"))) ++files;
  EXPECT_EQ(files, 1u);  // no backup of a file that did not exist
  EXPECT_EQ(hooks::hook_status(context_).find("claude")->find("status")->as_string(), "installed");
  // Removal drops the emptied event lists and the "hooks" object as well, but keeps the file, now
  // "{}".
  ASSERT_TRUE(hooks::update_hook_file(context_, false, Agent::claude));
  EXPECT_EQ(read_file(home(".claude/settings.json")), "{}");
}

// Installing merges: the user's Stop group stays and this program's is appended, giving two, while
// unrelated members and even an empty event list survive. The content from before the change is
// kept in one backup beside the file.
TEST_F(HooksTest, AnExistingFileKeepsItsMembersAndGetsOneBackup) {
  const std::string old = R"({"theme":"dark","hooks":{"Stop":[{"hooks":[{"type":"command","command":"say done"}]}],"PreToolUse":[]}})";
  write_home(".claude/settings.json", old);
  ASSERT_TRUE(hooks::update_hook_file(context_, true, Agent::claude));
  auto written = json::parse(read_file(home(".claude/settings.json")));
  ASSERT_TRUE(written);
  EXPECT_EQ(*written->find("theme"), json::Value("dark"));
  EXPECT_EQ(written->find("hooks")->find("Stop")->as_array().size(), 2u);
  EXPECT_TRUE(written->find("hooks")->find("PreToolUse"));
  std::vector<std::string> backups;
  for (const auto& entry : fs::directory_iterator(home(".claude"))) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".vurn-") && name.ends_with(".bak")) backups.push_back(entry.path().string());
  }
  ASSERT_EQ(backups.size(), 1u);
  // The name is ".vurn-", 36 more characters and ".bak": 10 + 36 = 46 in total.
  EXPECT_EQ(fs::path(backups[0]).filename().string().size(), std::string(".vurn-.bak").size() + 36);
  EXPECT_EQ(read_file(backups[0]), old);
}

// When hooks mention vurn but are not the complete set of expected groups, neither install nor
// removal guesses which ones to touch. Both stop with the same message and leave the file alone.
TEST_F(HooksTest, PartialOrForeignVurnHooksMustBeReviewed) {
  const std::string stop = json::to_text(hooks::hook_group(context_, Agent::claude, "Stop"));
  // The first file has the right group in one of Claude's seven events, so it is partial. The
  // second has a vurn command that differs from the expected one.
  const std::vector<std::string> files = {
      R"({"hooks":{"Stop":[)" + stop + "]}}",
      R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"C:\\old\\VURN\\vurn.exe hook claude"}]}]}})",
  };
  for (const std::string& file : files) {
    write_home(".claude/settings.json", file);
    for (bool install : {true, false}) {
      EXPECT_EQ(hooks::update_hook_file(context_, install, Agent::claude),
                Result<void>(fail("Review the existing VURN hooks before making changes")));
    }
    EXPECT_EQ(read_file(home(".claude/settings.json")), file);
  }
  // Twice in every event is more than this program's groups.
  ASSERT_TRUE(hooks::update_hook_file(context_, true, Agent::codex));
  auto inspected = hooks::inspect_hooks(context_, Agent::codex, read_file(home(".codex/hooks.json")));
  ASSERT_TRUE(inspected);
  EXPECT_EQ(inspected->state, IntegrationState::installed);
  // Doubles the first group in every event. Each group is still exactly the expected one, so it is
  // the surplus that moves the state from installed to custom.
  for (auto& [event, groups] : inspected->document.as_object().at("hooks").as_object()) {
    groups.as_array().push_back(groups.as_array()[0]);
  }
  write_home(".codex/hooks.json", json::to_text(inspected->document));
  EXPECT_EQ(hooks::inspect_hooks(context_, Agent::codex, read_file(home(".codex/hooks.json")))->state,
            IntegrationState::custom);
}

// A version other than the supported one stops the change, while a file that is absent is created
// with version 1.
TEST_F(HooksTest, CursorVersionsAndItsEvents) {
  write_home(".cursor/hooks.json", R"({"version":2})");
  EXPECT_EQ(hooks::update_hook_file(context_, true, Agent::cursor), Result<void>(fail("Unsupported Cursor hook version")));
  // The refused file is still on disk with version 2 and would block the install that follows.
  fs::remove(home(".cursor/hooks.json"));
  ASSERT_TRUE(hooks::update_hook_file(context_, true, Agent::cursor));
  auto written = json::parse(read_file(home(".cursor/hooks.json")));
  EXPECT_EQ(*written->find("version"), json::Value(1));
  EXPECT_EQ(json::to_text(*written->find("hooks")),
            R"({"sessionEnd":[{"command":"'/opt/vurn/vurn' 'hook' 'cursor'"}],"stop":[{"command":"'/opt/vurn/vurn' 'hook' 'cursor'"}]})");
  ASSERT_TRUE(hooks::update_hook_file(context_, false, Agent::cursor));
  // The version member stays after removal, so the file does not shrink to "{}" as Claude's does.
  EXPECT_EQ(read_file(home(".cursor/hooks.json")), "{\n  \"version\": 1\n}");
  // Each malformed level has its own message: the text, the root, the "hooks" member and an
  // event's list. hook_status does not fail on these files; it reports the agent as invalid.
  const auto errors = std::vector<std::pair<std::string, std::string>>{
      {"{", "Invalid hook file"}, {"[]", "Expected a hook settings object"}, {R"({"hooks":[]})", "Invalid hooks"},
      {R"({"hooks":{"stop":{}}})", "Expected a hook list"}};
  for (const auto& [content, text] : errors) {
    write_home(".cursor/hooks.json", content);
    EXPECT_EQ(hooks::update_hook_file(context_, true, Agent::cursor), Result<void>(fail(text))) << content;
    EXPECT_EQ(hooks::hook_status(context_).find("cursor")->find("status")->as_string(), "invalid");
  }
}

// Nothing is installed and no client program exists, yet Codex is reported as available, since the
// hook state comes from the hook file. The preview shows the groups an install would add.
TEST_F(HooksTest, TheReportListsEveryAgentsFileEventsAndPreview) {
  const json::Value report = hooks::hook_status(context_);
  EXPECT_EQ(report.find("codex")->find("events")->as_array().size(), 5u);
  EXPECT_EQ(report.find("claude")->find("events")->as_array().size(), 7u);
  EXPECT_EQ(report.find("cursor")->find("events")->as_array().size(), 2u);
  EXPECT_EQ(*report.find("codex")->find("path"), json::Value(home(".codex/hooks.json")));
  EXPECT_EQ(report.find("codex")->find("status")->as_string(), "available");
  // Codex nests its hook like Claude, with a timeout and type, but takes one quoted shell string
  // like Cursor where Claude has a separate "args" list.
  EXPECT_EQ(json::to_text(report.find("codex")->find("preview")->find("Stop")->as_array()[0]),
            R"({"hooks":[{"command":"'/opt/vurn/vurn' 'hook' 'codex'","timeout":2,"type":"command"}]})");
}

}  // namespace
}  // namespace vurn::desktop::mcp_setup
