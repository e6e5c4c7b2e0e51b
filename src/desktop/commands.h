#pragma once
// The page's command interface: the 81 command names, the arguments a body
// decodes by key, and the dispatch that starts a body for each call. A body
// is an async function of the call's context and arguments that yields a
// JSON value (the promise resolves) or an error text (it rejects). A name of
// the table without a body answers kCommandUnavailableText.
//
// A body decodes every argument first, in the table's order, and returns the
// first decoding error unchanged, before it acts:
//
//   boost::asio::awaitable<CommandAnswer> get_mail_original(CommandContext context, CommandArgs args) {
//     auto job_id = args.text("job_id");
//     if (!job_id) co_return std::unexpected(job_id.error());
//     ...
//     co_return co_await gui_client::request(context.client, "get_mail_original", std::move(params));
//   }
//
// and is entered beside its name in the table of commands.cc.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/gui_client.h"
#include "desktop/page_host.h"
#include "domain/error.h"
#include "domain/json/value.h"

namespace vurn::desktop {

inline constexpr std::string_view kCommandUnavailableText = "Command not available in this build";

// The page's arguments of one call: one JSON object read by key. Every
// failure is the argument error naming the key and the command.
class CommandArgs {
 public:
  CommandArgs(std::string command, json::Value arguments)
      : command_(std::move(command)), arguments_(std::move(arguments)) {}

  const std::string& command() const { return command_; }
  const json::Value& all() const { return arguments_; }

  // Required members of a kind.
  Result<std::string> text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::uint64_t> unsigned_integer(std::string_view key) const;
  Result<std::int64_t> integer(std::string_view key) const;
  Result<json::Value> object(std::string_view key) const;
  Result<json::Value> array(std::string_view key) const;
  // Any JSON value, null included; fails only when the member is absent.
  Result<json::Value> value(std::string_view key) const;

  // Optional members: absent or null is nothing, another kind an error.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::optional<bool>> optional_boolean(std::string_view key) const;
  Result<std::optional<std::uint64_t>> optional_unsigned_integer(std::string_view key) const;
  Result<std::optional<std::int64_t>> optional_integer(std::string_view key) const;
  Result<std::optional<json::Value>> optional_object(std::string_view key) const;
  Result<std::optional<json::Value>> optional_array(std::string_view key) const;
  // Absent or null is nothing; any other value is given as it is.
  std::optional<json::Value> optional_value(std::string_view key) const;

  // "Invalid argument `key` of command `name`: why".
  Error argument_error(std::string_view key, std::string_view why) const;

 private:
  const json::Value* member(std::string_view key) const;
  Result<const json::Value*> required(std::string_view key) const;
  std::string command_;
  json::Value arguments_;
};

// What every body receives besides its arguments.
struct CommandContext {
  std::shared_ptr<GuiClient> client;
  std::shared_ptr<PageHost> host;  // the application and its "main" window
};

using CommandAnswer = Result<json::Value>;
using CommandBody = boost::asio::awaitable<CommandAnswer> (*)(CommandContext, CommandArgs);
// report_operation_failure's body, the one synchronous command, run on the
// calling thread with its two texts; entered as kReportOperationFailure in
// commands.cc.
using OperationFailureBody = void (*)(const std::string& operation, const std::string& category);

struct CommandEntry {
  std::string_view name;
  CommandBody body;  // null: answers kCommandUnavailableText
};

// The 81 commands in the order of the command tables.
std::span<const CommandEntry> command_table();
// Exact lookup (length, then bytes); nullptr when the name is not a command.
const CommandEntry* find_command(std::string_view name);

// The page's reply channel: exactly one answer, from any thread.
using CommandReply = std::function<void(CommandAnswer)>;
// Starts the task of one call on `executor`.
using CommandSpawner = std::function<void(boost::asio::awaitable<void>)>;

// "Command `name` not found": the shell's refusal of a name that is not
// taken.
std::string command_not_found_text(std::string_view name);

// Takes one call: false (nothing answered) for a name that is not a
// command; otherwise true, and the reply is answered later by the started
// task (report_operation_failure before this returns).
bool handle_command(std::string_view name, json::Value arguments, CommandReply reply, const CommandContext& context,
                    const CommandSpawner& spawn);

}  // namespace vurn::desktop
