/*
 * Finds the body for a command name and sends the forwarded requests. find_body searches the
 * forwarded groups first and the local commands second, so a name in both would get the forwarded
 * body.
 */
#include "desktop/commands/bodies.h"
#include "desktop/commands/forward_request.h"
#include "desktop/commands/local_commands.h"
#include "desktop/gui_client.h"

namespace vurn::desktop::commands {

namespace {

// Holds the functions, not their spans, because they are not constexpr and cannot be called in
// this initializer.
constexpr std::span<const ForwardCommand> (*kGroups[])() = {
    core_commands,   message_commands, settings_commands, mail_commands,      camera_commands,
    source_commands, secret_commands,  reminder_commands, automation_commands,
};

}  // namespace

boost::asio::awaitable<CommandAnswer> send(CommandContext context, Result<ForwardRequest> request) {
  // A decoding failure ends here, before anything is sent.
  if (!request) co_return std::unexpected(request.error());
  // Awaited tasks are named first: g++ 12 may destroy a co_await temporary twice.
  auto asked = gui_client::request(context.client, std::move(request->method), std::move(request->params),
                                   request->expected_revision);
  co_return co_await std::move(asked);
}

const ForwardCommand* find_forward_command(std::string_view name) {
  for (auto group : kGroups) {
    for (const ForwardCommand& c : group()) {
      // The pointer refers to the group's own table.
      if (c.name == name) return &c;
    }
  }
  return nullptr;
}

CommandBody find_body(std::string_view name) {
  if (const ForwardCommand* forward = find_forward_command(name)) return forward->body;
  for (const CommandEntry& local : local_commands()) {
    if (local.name == name) return local.body;
  }
  return nullptr;
}

}  // namespace vurn::desktop::commands
