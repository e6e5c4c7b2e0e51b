#pragma once
// The coding agents' set-up: the console program registered as MCP server
// "vurn" with Claude Code, Codex and Cursor, and its hook command in their
// hook files (hooks.h). The set-up context names the console program, its
// arguments and every folder involved; it is built afresh for every call.
// Blocking functions; manage_mcp_command serialises the calls.

#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/commands.h"
#include "domain/error.h"
#include "domain/json/value.h"

namespace vurn::desktop::mcp_setup {

enum class Agent { codex, claude, cursor };
inline constexpr std::array<Agent, 3> kAgents{Agent::codex, Agent::claude, Agent::cursor};
std::string_view agent_name(Agent agent);
std::optional<Agent> agent_of(std::string_view name);

enum class IntegrationState { available, installed, missing, launcher, custom, manual, invalid };
std::string_view state_name(IntegrationState state);

struct SetupContext {
  std::string home;
  std::string codex_home;
  std::vector<std::string> extra_args;
  std::string cli_path;
  std::vector<std::string> search_dirs;  // an empty entry is the current folder
};

// What the context reads of this process: its environment and folder.
struct ProcessView {
  std::optional<std::string> path;        // PATH
  std::optional<std::string> codex_home;  // CODEX_HOME
  std::string current_dir;
  static ProcessView current();
};

// The context for a data directory (the connection path): the bound
// installation's console program, or the beta application's beside this
// program with "--data-dir".
Result<SetupContext> locate_cli(std::string_view data_dir);
SetupContext client_paths(std::string home, std::string cli_path, const ProcessView& process);
std::vector<std::string> server_args(const SetupContext& context);

// Absent when missing; refused (a link, a folder, over 8 MiB, inside a
// linked folder, unreadable) with a failure.
Result<std::optional<std::string>> read_config_file(const std::string& path);
// The pretty form agents' JSON files are written in.
std::string pretty_json(const json::Value& document);

std::string config_path(const SetupContext& context, Agent agent);
json::Value expected_entry(const SetupContext& context, Agent agent);
std::optional<std::string> find_client_program(const SetupContext& context, Agent agent);
IntegrationState status(const SetupContext& context, Agent agent);
Result<void> configure_cursor(const SetupContext& context, bool install);

struct Change {
  Agent client = Agent::codex;
  bool install = false;
};
// An object {"client", "install"} or an array [client, install]; absent or
// null is nothing.
Result<std::optional<Change>> decode_change(const CommandArgs& args, std::string_view key);

inline constexpr std::chrono::seconds kClientProgramLimit{15};
// Runs claude or codex "mcp add" / "mcp remove".
Result<void> run_client_program(const SetupContext& context, Agent agent, bool install,
                                std::chrono::milliseconds limit = kClientProgramLimit);

// Steps after the probe: at most one change, then the report.
Result<json::Value> apply_change(const SetupContext& context, const std::optional<Change>& change,
                                 const std::optional<Change>& hook);
Result<json::Value> report(const SetupContext& context);

}  // namespace vurn::desktop::mcp_setup

namespace vurn::desktop {
boost::asio::awaitable<CommandAnswer> manage_mcp_command(CommandContext context, CommandArgs args);
}  // namespace vurn::desktop
