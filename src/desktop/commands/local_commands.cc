#include "desktop/commands/local_commands.h"

#include <array>
#include <cstring>
#include <memory>

#include "domain/url/url.h"
#include "desktop/gui_client.h"
#include "domain/content/control_character.h"
#include "platform/native/native_json.h"
#include "runtime/blocking.h"
#include "platform/log/log.h"

namespace vurn::desktop::commands {

namespace {

bool is_loggable_name(std::string_view name) {
  if (name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

constexpr std::array<std::string_view, 6> kCategories = {
    "timeout", "network", "protocol", "permission", "configuration", "authentication"};

}  // namespace

Result<std::string> checked_link(std::string_view text) {
  auto url = domain::url::parse_url(text);
  if (!url) return fail(std::string(kInvalidLinkError));
  const bool allowed_scheme =
      url->scheme == "http" || url->scheme == "https" || url->scheme == "mailto";
  if (!allowed_scheme || url->has_credentials() || domain::content::contains_control_character(text)) {
    return fail(std::string(kLinkNotAllowedError));
  }
  return url->href();
}

Result<void> open_link(PageHost* host, std::string_view text) {
  auto link = checked_link(text);
  if (!link) return std::unexpected(link.error());
  if (host == nullptr || !host->open_uri(*link)) return fail(std::string(kBrowserOpenError));
  return {};
}

std::string file_uri(const std::filesystem::path& folder) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char ch : folder.string()) {
    const auto c = static_cast<unsigned char>(ch);
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("/-._~!$&'()*+,;=:@").find(ch) != std::string_view::npos;
    if (safe) {
      uri += ch;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  return uri;
}

Result<void> open_folder(PageHost* host, const std::filesystem::path& folder) {
  if (host == nullptr || !host->open_uri(file_uri(folder))) return fail(std::string(kFolderOpenError));
  return {};
}

std::filesystem::path config_folder(const std::filesystem::path& data_dir) { return data_dir; }

std::filesystem::path logs_folder(const std::filesystem::path& data_dir) {
  return data_dir / "logs";
}

std::string operation_failure_message(std::string_view operation, std::string_view category) {
  std::string line = "UI_OPERATION_FAILED operation=";
  line += is_loggable_name(operation) ? operation : "unknown";
  line += " category=";
  bool known = false;
  for (std::string_view c : kCategories) known = known || c == category;
  line += known ? category : "unknown";
  line += "; detail=redacted";
  return line;
}

void report_operation_failure(const std::string& operation, const std::string& category) {
  platform::log(platform::LogLevel::warn, kOperationFailureTarget,
                operation_failure_message(operation, category));
}

namespace {

using boost::asio::awaitable;

awaitable<CommandAnswer> set_dock_preference(CommandContext, CommandArgs args) {
  auto show = args.boolean("show_in_dock");
  if (!show) co_return std::unexpected(show.error());
  co_return json::Value();
}

awaitable<CommandAnswer> paste_into_key_field(CommandContext, CommandArgs) {
  co_return fail(std::string(kPasteUnavailableError));
}

awaitable<CommandAnswer> open_external_link(CommandContext context, CommandArgs args) {
  auto url = args.text("url");
  if (!url) co_return std::unexpected(url.error());
  auto probe = gui_client::probe_service(context.client);
  auto probed = co_await std::move(probe);
  if (!probed) co_return std::unexpected(probed.error());
  auto opened = open_link(context.host.get(), *url);
  if (!opened) co_return std::unexpected(opened.error());
  co_return json::Value();
}

awaitable<CommandAnswer> open_minimax_console(CommandContext context, CommandArgs) {
  auto probe = gui_client::probe_service(context.client);
  auto probed = co_await std::move(probe);
  if (!probed) co_return std::unexpected(probed.error());
  auto opened = open_link(context.host.get(), kMinimaxKeyConsoleUrl);
  if (!opened) co_return std::unexpected(opened.error());
  co_return json::Value();
}

awaitable<CommandAnswer> open_data_folder(CommandContext context, bool logs) {
  auto probe = gui_client::probe_service(context.client);
  auto probed = co_await std::move(probe);
  if (!probed) co_return std::unexpected(probed.error());
  const std::filesystem::path data_dir(context.client->connection_path);
  auto opened = open_folder(context.host.get(), logs ? logs_folder(data_dir) : config_folder(data_dir));
  if (!opened) co_return std::unexpected(opened.error());
  co_return json::Value();
}

awaitable<CommandAnswer> open_config_folder(CommandContext context, CommandArgs) {
  return open_data_folder(std::move(context), false);
}

awaitable<CommandAnswer> open_logs_folder(CommandContext context, CommandArgs) {
  return open_data_folder(std::move(context), true);
}

// The chooser blocks its thread while it is open: it runs on a thread of
// its own, and its answer is read as the native calls' answers are.
awaitable<CommandAnswer> choose_script(CommandContext context, CommandArgs) {
  auto probe = gui_client::probe_service(context.client);
  auto probed = co_await std::move(probe);
  if (!probed) co_return std::unexpected(probed.error());
  std::shared_ptr<PageHost> host = context.host;
  if (!host) co_return fail(std::string(kFileSelectionFailedError));
  // A named local: g++ 12 may destroy a temporary of a co_await expression twice.
  auto dialog = [host]() -> Result<json::Value> {
    const std::string text = host->choose_script_dialog(std::string(kChooseScriptTitle));
    return platform::native::parse_native_json(::strdup(text.c_str()));
  };
  auto choosing = runtime::run_on_own_thread(std::move(dialog));
  auto chosen = co_await std::move(choosing);
  if (!chosen) {
    co_return fail(std::string(chosen.error() == runtime::BlockingFailure::panicked ? kChooserThreadStoppedError
                                                                                    : kFileSelectionFailedError));
  }
  if (!*chosen) co_return std::unexpected(chosen->error());
  if (const json::Value* error = (*chosen)->find("error"); error && error->is_string()) {
    co_return fail(error->as_string());
  }
  co_return std::move(**chosen);
}

constexpr CommandEntry kCommands[] = {
    {"choose_script", &choose_script},
    {"set_dock_preference", &set_dock_preference},
    {"open_external_link", &open_external_link},
    {"paste_into_key_field", &paste_into_key_field},
    {"open_config_folder", &open_config_folder},
    {"open_logs_folder", &open_logs_folder},
    {"open_minimax_console", &open_minimax_console},
};

}  // namespace

std::span<const CommandEntry> local_commands() { return kCommands; }

}  // namespace vurn::desktop::commands
