#include "desktop/mcp_setup.h"

#include <toml++/toml.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "desktop/hooks.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/text/utf8.h"
#include "domain/toml/json_bridge.h"
#include "platform/files/canonical_path.h"
#include "platform/installation/development_ownership.h"
#include "platform/installation/installed_default.h"
#include "platform/installation/known_folders.h"
#include "platform/installation/launch_metadata.h"
#include "platform/installation/package_files.h"
#include "platform/installation/record_files.h"
#include "platform/installation/shell_metadata.h"
#include "platform/process/executable_path.h"
#include "platform/process/quiet_program.h"
#include "runtime/async_mutex.h"
#include "runtime/blocking.h"

namespace vurn::desktop::mcp_setup {

namespace fs = std::filesystem;
namespace installation = platform::installation;

namespace {

constexpr std::uintmax_t kConfigFileBound = 8u * 1024 * 1024;
constexpr std::string_view kNoPackageText = "No available VURN package";
constexpr std::string_view kBetaMismatchText = "Beta application does not match this service";
constexpr std::string_view kInvalidBetaText = "Invalid beta package";

std::string join(std::string_view dir, std::string_view relative) {
  return (fs::path(dir) / fs::path(relative)).string();
}

// Exists (links followed), is no folder, and is no link itself.
bool is_plain_file(const fs::path& path) {
  std::error_code error;
  const auto own = fs::symlink_status(path, error);
  if (error || fs::is_symlink(own)) return false;
  const auto target = fs::status(path, error);
  return !error && fs::exists(target) && !fs::is_directory(target);
}

// A program: a regular file, reached through links as the search path
// reaches it (package managers install programs as links).
bool is_program_file(const fs::path& path) {
  std::error_code error;
  const auto target = fs::status(path, error);
  return !error && fs::is_regular_file(target);
}

Result<std::string> canonical_beta(std::string_view path) { return platform::canonical_path(path, kInvalidBetaText); }

std::string drop_trailing_slashes(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

Result<bool> is_beta_dataset(std::string_view data_dir) {
  auto marked = installation::check_dataset_marker(data_dir);
  if (!marked) return std::unexpected(marked.error());
  if (!*marked) return false;
  auto beta = installation::beta_dataset_path();
  if (!beta) return std::unexpected(beta.error());
  return drop_trailing_slashes(std::string(data_dir)) == drop_trailing_slashes(*beta);
}

struct Located {
  std::string cli;
  std::vector<std::string> extra_args;
};

Result<Located> locate_beta(std::string_view data_dir) {
  auto launch = installation::read_launch_metadata(data_dir);
  if (!launch) return std::unexpected(launch.error());
  auto running = platform::current_executable_path();
  if (!running) return fail("Client path unavailable");
  const fs::path app_dir = fs::path(*running).parent_path();
  if (app_dir.empty()) return fail("Invalid package path");
  if (launch->installed) return fail(std::string(kBetaMismatchText));
  auto beta = installation::beta_dataset_path();
  if (!beta) return std::unexpected(beta.error());
  auto beta_canonical = canonical_beta(*beta);
  if (!beta_canonical) return std::unexpected(beta_canonical.error());
  if (fs::path(*beta_canonical) != fs::path(launch->data_dir)) return fail(std::string(kBetaMismatchText));
  auto running_canonical = canonical_beta(*running);
  if (!running_canonical) return std::unexpected(running_canonical.error());
  if (!launch->gui_app) return fail("Missing GUI path");
  auto gui = canonical_beta(*launch->gui_app);
  if (!gui) return std::unexpected(gui.error());
  if (fs::path(*gui) != fs::path(*running_canonical)) return fail(std::string(kBetaMismatchText));
  auto service = canonical_beta(launch->service_binary);
  if (!service) return std::unexpected(service.error());
  auto expected_service = canonical_beta((app_dir / "vurn-service").string());
  if (!expected_service) return std::unexpected(expected_service.error());
  if (fs::path(*service) != fs::path(*expected_service)) return fail(std::string(kBetaMismatchText));
  const fs::path cli = app_dir / "vurn";
  auto cli_canonical = canonical_beta(cli.string());
  if (!cli_canonical) return std::unexpected(cli_canonical.error());
  auto app_canonical = canonical_beta(app_dir.string());
  if (!app_canonical) return std::unexpected(app_canonical.error());
  if (fs::path(*cli_canonical).parent_path() != fs::path(*app_canonical)) return fail("Invalid beta CLI");
  if (!domain::text::is_valid_utf8(data_dir)) return fail("Invalid data path");
  return Located{cli.string(), {"--data-dir", std::string(data_dir)}};
}

Result<Located> locate(std::string_view data_dir) {
  auto binding = installation::read_binding(data_dir);
  if (!binding) return std::unexpected(binding.error());
  if (*binding) {
    if ((*binding)->phase != "ready" || (*binding)->development) return fail(std::string(kNoPackageText));
    return Located{join((*binding)->package, "vurn"), {}};
  }
  auto installed = installation::installed_default_data_dir();
  if (!installed) return std::unexpected(installed.error());
  if (*installed) return fail(std::string(kNoPackageText));
  auto beta = is_beta_dataset(data_dir);
  if (!beta) return std::unexpected(beta.error());
  if (!*beta) return fail(std::string(kNoPackageText));
  return locate_beta(data_dir);
}

const char* program_name(Agent agent) {
  switch (agent) {
    case Agent::codex: return "codex";
    case Agent::claude: return "claude";
    case Agent::cursor: return "cursor";
  }
  return "";
}

std::string search_folder(const std::string& dir) { return dir.empty() ? ProcessView::current().current_dir : dir; }

// A TOML value that JSON cannot hold (a date or a time).
bool has_no_json_form(const ::toml::node& node) {
  if (node.is_date() || node.is_time() || node.is_date_time()) return true;
  if (const auto* table = node.as_table()) {
    for (const auto& [key, value] : *table) {
      if (has_no_json_form(value)) return true;
    }
  }
  if (const auto* array = node.as_array()) {
    for (const auto& value : *array) {
      if (has_no_json_form(value)) return true;
    }
  }
  return false;
}

// The "vurn" entry of the agent's file: none, the entry, or "invalid".
std::expected<std::optional<json::Value>, IntegrationState> registered_entry(const SetupContext& context,
                                                                             Agent agent) {
  auto content = read_config_file(config_path(context, agent));
  if (!content) return std::unexpected(IntegrationState::invalid);
  if (!*content) return std::optional<json::Value>();
  if (agent == Agent::codex) {
    if (!domain::text::is_valid_utf8(**content)) return std::unexpected(IntegrationState::invalid);
    ::toml::table table;
    try {
      table = ::toml::parse(**content);
    } catch (const ::toml::parse_error&) {
      return std::unexpected(IntegrationState::invalid);
    }
    const ::toml::node* servers = table.get("mcp_servers");
    if (!servers) return std::optional<json::Value>();
    if (!servers->is_table()) return std::unexpected(IntegrationState::invalid);
    const ::toml::node* entry = servers->as_table()->get("vurn");
    if (!entry) return std::optional<json::Value>();
    if (has_no_json_form(*entry)) return std::unexpected(IntegrationState::invalid);
    return std::optional<json::Value>(domain::toml::to_json(*entry));
  }
  auto document = json::parse(**content);
  if (!document || !document->is_object()) return std::unexpected(IntegrationState::invalid);
  const json::Value* servers = document->find("mcpServers");
  if (!servers) return std::optional<json::Value>();
  if (!servers->is_object()) return std::unexpected(IntegrationState::invalid);
  const json::Value* entry = servers->find("vurn");
  if (!entry) return std::optional<json::Value>();
  return std::optional<json::Value>(*entry);
}

bool is_text(const json::Value* value, std::string_view text) {
  return value && value->is_string() && value->as_string() == text;
}

std::string_view change_text(bool install) { return install ? "add" : "remove"; }

}  // namespace

std::string_view agent_name(Agent agent) { return program_name(agent); }

std::optional<Agent> agent_of(std::string_view name) {
  for (Agent agent : kAgents) {
    if (agent_name(agent) == name) return agent;
  }
  return std::nullopt;
}

std::string_view state_name(IntegrationState state) {
  switch (state) {
    case IntegrationState::available: return "available";
    case IntegrationState::installed: return "installed";
    case IntegrationState::missing: return "missing";
    case IntegrationState::launcher: return "launcher";
    case IntegrationState::custom: return "custom";
    case IntegrationState::manual: return "manual";
    case IntegrationState::invalid: return "invalid";
  }
  return "invalid";
}

ProcessView ProcessView::current() {
  ProcessView view;
  if (const char* path = std::getenv("PATH")) view.path = std::string(path);
  if (const char* codex = std::getenv("CODEX_HOME")) view.codex_home = std::string(codex);
  std::error_code error;
  view.current_dir = fs::current_path(error).string();
  return view;
}

SetupContext client_paths(std::string home, std::string cli_path, const ProcessView& process) {
  SetupContext context;
  const std::string path = process.path.value_or("");
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = path.find(':', start);
    context.search_dirs.push_back(path.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  context.search_dirs.push_back(join(home, ".local/bin"));
  context.codex_home = join(home, ".codex");
  context.home = std::move(home);
  context.cli_path = std::move(cli_path);
  return context;
}

Result<SetupContext> locate_cli(std::string_view data_dir) {
  auto home = installation::known_folder_path(installation::KnownFolder::profile);
  if (!home) return std::unexpected(home.error());
  auto located = locate(data_dir);
  if (!located) return std::unexpected(located.error());
  if (!is_plain_file(located->cli)) return fail("VURN CLI missing");
  if (!domain::text::is_valid_utf8(located->cli)) return fail("Invalid CLI path");
  const ProcessView process = ProcessView::current();
  SetupContext context = client_paths(*home, located->cli, process);
  if (process.codex_home && fs::path(*process.codex_home).is_absolute()) context.codex_home = *process.codex_home;
  context.extra_args = std::move(located->extra_args);
  return context;
}

std::vector<std::string> server_args(const SetupContext& context) {
  std::vector<std::string> args = context.extra_args;
  args.emplace_back("mcp");
  return args;
}

Result<std::optional<std::string>> read_config_file(const std::string& path) {
  const fs::path file(path);
  std::error_code error;
  if (file.has_parent_path()) {
    const auto parent = fs::symlink_status(file.parent_path(), error);
    if (!error && fs::is_symlink(parent)) return fail("Configuration folder is a link");
  }
  const auto own = fs::symlink_status(file, error);
  if (error || !fs::exists(own)) {
    if (!error || error == std::errc::no_such_file_or_directory) return std::optional<std::string>();
    return fail("Cannot read configuration file");
  }
  if (fs::is_directory(own) || fs::is_symlink(own) || !fs::is_regular_file(own)) {
    return fail("Configuration file is not a plain file");
  }
  const auto size = fs::file_size(file, error);
  if (error || size > kConfigFileBound) return fail("Configuration file is too large");
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return fail("Cannot read configuration file");
  std::string bytes;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    bytes.append(buffer, got);
    if (bytes.size() > kConfigFileBound) break;
  }
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed || bytes.size() > kConfigFileBound) return fail("Cannot read configuration file");
  return std::optional<std::string>(std::move(bytes));
}

std::string pretty_json(const json::Value& document) { return json::to_pretty_text(document); }

std::string config_path(const SetupContext& context, Agent agent) {
  switch (agent) {
    case Agent::codex: return join(context.codex_home, "config.toml");
    case Agent::claude: return join(context.home, ".claude.json");
    case Agent::cursor: return join(context.home, ".cursor/mcp.json");
  }
  return {};
}

json::Value expected_entry(const SetupContext& context, Agent agent) {
  json::Array args;
  for (const std::string& arg : server_args(context)) args.emplace_back(arg);
  json::Value entry(json::Object{{"args", json::Value(std::move(args))}, {"command", json::Value(context.cli_path)}});
  if (agent == Agent::claude) {
    entry.set("type", "stdio");
    entry.set("env", json::Value(json::Object{}));
  }
  return entry;
}

std::optional<std::string> find_client_program(const SetupContext& context, Agent agent) {
  for (const std::string& dir : context.search_dirs) {
    const fs::path candidate = fs::path(search_folder(dir)) / program_name(agent);
    if (is_program_file(candidate)) return candidate.string();
  }
  return std::nullopt;
}

IntegrationState status(const SetupContext& context, Agent agent) {
  auto entry = registered_entry(context, agent);
  if (!entry) return entry.error();
  if (*entry) {
    const json::Value& found = **entry;
    if (found == expected_entry(context, agent)) {
      if (agent == Agent::cursor || find_client_program(context, agent)) return IntegrationState::installed;
    }
    const json::Value* args = found.find("args");
    const json::Value* enabled = found.find("enabled");
    const json::Value* command = found.find("command");
    const bool runs_this = found.is_object() && args && *args == json::Value(json::Array{json::Value("mcp")}) &&
                           !(enabled && enabled->is_bool() && !enabled->as_bool()) &&
                           (is_text(command, context.cli_path) || is_text(command, "vurn"));
    return runs_this ? IntegrationState::manual : IntegrationState::custom;
  }
  if (find_client_program(context, agent)) return IntegrationState::available;
  return IntegrationState::missing;
}

Result<void> configure_cursor(const SetupContext& context, bool install) {
  const std::string path = config_path(context, Agent::cursor);
  auto content = read_config_file(path);
  if (!content) return fail("Cannot read Cursor config");
  json::Value document(json::Object{});
  if (*content) {
    auto parsed = json::parse(**content);
    if (!parsed || !parsed->is_object()) return fail("Invalid Cursor config");
    document = std::move(*parsed);
  }
  json::Object& root = document.as_object();
  auto servers = root.try_emplace("mcpServers", json::Value(json::Object{})).first;
  if (!servers->second.is_object()) return fail("Invalid MCP servers");
  json::Object& entries = servers->second.as_object();
  const json::Value expected = expected_entry(context, Agent::cursor);
  auto existing = entries.find("vurn");
  if (install) {
    if (existing != entries.end()) return fail("Cursor configuration changed");
    entries.emplace("vurn", expected);
  } else {
    if (existing == entries.end() || !(existing->second == expected)) return fail("Cursor configuration changed");
    entries.erase(existing);
  }
  const std::string text = pretty_json(document);
  std::error_code error;
  fs::create_directories(join(context.home, ".cursor"), error);
  if (error) return fail("Cannot create Cursor folder");
  return installation::write_shell_metadata(path, text, *content);
}

Result<std::optional<Change>> decode_change(const CommandArgs& args, std::string_view key) {
  const json::Value* value = args.all().find(key);
  if (!value || value->is_null()) return std::optional<Change>();
  const json::Value* client = nullptr;
  const json::Value* install = nullptr;
  if (value->is_object()) {
    client = value->find("client");
    install = value->find("install");
    if (!client) return std::unexpected(args.argument_error(key, "missing field `client`"));
    if (!install) return std::unexpected(args.argument_error(key, "missing field `install`"));
  } else if (value->is_array() && value->as_array().size() == 2) {
    client = &value->as_array()[0];
    install = &value->as_array()[1];
  } else {
    return std::unexpected(args.argument_error(key, "expected struct Change"));
  }
  const auto agent = client->is_string() ? agent_of(client->as_string()) : std::nullopt;
  if (!agent) {
    return std::unexpected(args.argument_error(key, "unknown variant, expected one of `codex`, `claude`, `cursor`"));
  }
  if (!install->is_bool()) return std::unexpected(args.argument_error(key, "`install` is not a boolean"));
  return std::optional<Change>(Change{*agent, install->as_bool()});
}

Result<void> run_client_program(const SetupContext& context, Agent agent, bool install,
                                std::chrono::milliseconds limit) {
  auto program = find_client_program(context, agent);
  if (!program) return fail("Client CLI missing");
  std::string path_value;
  for (std::size_t i = 0; i < context.search_dirs.size(); ++i) {
    if (context.search_dirs[i].find(':') != std::string::npos) return fail("Invalid client path");
    if (i > 0) path_value += ':';
    path_value += context.search_dirs[i];
  }
  platform::QuietLaunch launch;
  launch.program = fs::absolute(*program).string();
  launch.working_directory = context.home;
  for (std::string& variable : installation::restrict_child_environment()) {
    if (variable.starts_with("HOME=") || variable.starts_with("PATH=") || variable.starts_with("CODEX_HOME=") ||
        variable.starts_with("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=")) {
      continue;
    }
    launch.environment.push_back(std::move(variable));
  }
  launch.environment.push_back("HOME=" + context.home);
  launch.environment.push_back("PATH=" + path_value);
  if (agent == Agent::claude) launch.environment.emplace_back("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1");
  if (agent == Agent::codex) launch.environment.push_back("CODEX_HOME=" + context.codex_home);
  launch.arguments = {"mcp", std::string(change_text(install))};
  if (agent == Agent::claude) launch.arguments.insert(launch.arguments.end(), {"--scope", "user"});
  launch.arguments.emplace_back("vurn");
  if (install) {
    launch.arguments.emplace_back("--");
    launch.arguments.push_back(context.cli_path);
    for (const std::string& arg : server_args(context)) launch.arguments.push_back(arg);
  }
  // Codex refuses a CODEX_HOME that does not exist yet.
  if (agent == Agent::codex) {
    std::error_code error;
    fs::create_directories(context.codex_home, error);
  }
  auto ran = platform::run_quiet_program(launch, limit);
  if (!ran) return fail(ran.error() == platform::QuietFailure::timed_out ? "Client CLI timed out" : "Client CLI failed");
  if (*ran != 0) return fail("MCP update failed");
  return Result<void>();
}

Result<json::Value> report(const SetupContext& context) {
  json::Value hooks = hooks::hook_status(context);
  const std::string codex_config = config_path(context, Agent::codex);
  if (!domain::text::is_valid_utf8(codex_config) || !domain::text::is_valid_utf8(context.cli_path)) {
    return fail("path contains invalid UTF-8 characters");
  }
  if (hooks.is_null()) return fail("path contains invalid UTF-8 characters");
  json::Array args;
  for (const std::string& arg : server_args(context)) args.emplace_back(arg);
  json::Value out(json::Object{});
  out.set("command", json::Value(context.cli_path));
  out.set("args", json::Value(std::move(args)));
  out.set("hooks", std::move(hooks));
  out.set("codex_config", json::Value(codex_config));
  for (Agent agent : kAgents) out.set(std::string(agent_name(agent)), json::Value(state_name(status(context, agent))));
  return out;
}

Result<json::Value> apply_change(const SetupContext& context, const std::optional<Change>& change,
                                 const std::optional<Change>& hook) {
  if (change && hook) return fail("Choose one integration change");
  if (hook) {
    if (auto updated = hooks::update_hook_file(context, hook->install, hook->client); !updated) {
      return std::unexpected(updated.error());
    }
  } else if (change) {
    const IntegrationState before = status(context, change->client);
    const IntegrationState wanted = change->install ? IntegrationState::available : IntegrationState::installed;
    if (before != wanted) return fail("MCP configuration changed");
    auto changed = change->client == Agent::cursor ? configure_cursor(context, change->install)
                                                   : run_client_program(context, change->client, change->install);
    if (!changed) return std::unexpected(changed.error());
    const IntegrationState after = status(context, change->client);
    const bool verified = change->install ? after == IntegrationState::installed
                                          : (after == IntegrationState::available || after == IntegrationState::missing);
    if (!verified) return fail("MCP update could not be verified");
  }
  return report(context);
}

}  // namespace vurn::desktop::mcp_setup

namespace vurn::desktop {

namespace {
// Serialises every manage_mcp call of the program.
runtime::AsyncMutex& setup_lock() {
  static runtime::AsyncMutex lock;
  return lock;
}
}  // namespace

boost::asio::awaitable<CommandAnswer> manage_mcp_command(CommandContext context, CommandArgs args) {
  auto change = mcp_setup::decode_change(args, "change");
  if (!change) co_return std::unexpected(change.error());
  auto hook = mcp_setup::decode_change(args, "hook");
  if (!hook) co_return std::unexpected(hook.error());
  auto guard = co_await setup_lock().lock();
  if (!guard) co_return std::unexpected(guard.error());
  auto probed_task = gui_client::probe_service(context.client);
  auto probed = co_await std::move(probed_task);
  if (!probed) co_return std::unexpected(probed.error());
  const std::string data_dir = context.client->connection_path;
  auto answer_task = runtime::run_blocking([data_dir, change = *change, hook = *hook]() -> CommandAnswer {
    auto setup = mcp_setup::locate_cli(data_dir);
    if (!setup) return std::unexpected(setup.error());
    return mcp_setup::apply_change(*setup, change, hook);
  });
  auto answer = co_await std::move(answer_task);
  if (!answer) co_return fail("MCP update could not be verified");
  co_return std::move(*answer);
}

}  // namespace vurn::desktop
