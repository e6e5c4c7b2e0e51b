/*
 * Builds the requests for the general page commands and adds one capability to the state snapshot
 * on its way back. Most commands use the shared forward body, which hands the service's answer on
 * unchanged. get_snapshot has its own body, which sends the same kind of request and passes a
 * successful answer through with_mcp_setup.
 */
#include "desktop/commands/core_commands.h"

#include "desktop/commands/forward_request.h"
#include "desktop/gui_client.h"

namespace vurn::desktop::commands {

namespace {

// The page's arguments are ignored; the params are an empty object.
Result<ForwardRequest> get_snapshot(const CommandArgs&) {
  return RequestBuilder().build("get_snapshot");
}
Result<ForwardRequest> check_and_speak(const CommandArgs&) {
  return RequestBuilder().build("check_and_speak");
}
Result<ForwardRequest> set_muted(const CommandArgs& a) {
  return RequestBuilder().member("muted", a.boolean("muted")).build("set_muted");
}
Result<ForwardRequest> player_action(const CommandArgs& a) {
  return RequestBuilder().member("action", a.text("action")).build("player_action");
}
Result<ForwardRequest> presence_action(const CommandArgs& a) {
  return RequestBuilder().member("action", a.text("action")).build("presence_action");
}
// id, action and confirm_private are decoded in this order, and the first failure is the one
// reported. An absent confirm_private is sent as null.
Result<ForwardRequest> job_action(const CommandArgs& a) {
  return RequestBuilder()
      .member("id", a.text("id"))
      .member("action", a.text("action"))
      .member("confirm_private", a.optional_boolean("confirm_private"))
      .build("job_action");
}
Result<ForwardRequest> submit_speech(const CommandArgs& a) {
  return RequestBuilder().member("text", a.text("text")).build("submit_speech");
}
Result<ForwardRequest> submit_sample(const CommandArgs& a) {
  return RequestBuilder().member("text", a.text("text")).build("submit_sample");
}
Result<ForwardRequest> get_permissions(const CommandArgs&) {
  return RequestBuilder().build("get_permissions");
}
Result<ForwardRequest> get_available_voices(const CommandArgs& a) {
  return RequestBuilder()
      .member("refresh", a.optional_boolean("refresh"))
      .build("get_available_voices");
}
Result<ForwardRequest> get_output_devices(const CommandArgs&) {
  return RequestBuilder().build("get_output_devices");
}
// Only kind is required; without a source_id the service receives null for it.
Result<ForwardRequest> test_connection(const CommandArgs& a) {
  return RequestBuilder()
      .member("kind", a.text("kind"))
      .member("source_id", a.optional_text("source_id"))
      .build("test_connection");
}

// The snapshot tells the page that this program offers the agent set-up.
boost::asio::awaitable<CommandAnswer> snapshot_body(CommandContext context, CommandArgs args) {
  auto request = get_snapshot(args);
  if (!request) co_return std::unexpected(request.error());
  // Awaited tasks are named first: g++ 12 may destroy a co_await temporary twice.
  auto asked = gui_client::request(context.client, std::move(request->method), std::move(request->params));
  auto snapshot = co_await std::move(asked);
  // An error is returned as it came; only a successful snapshot is extended.
  if (!snapshot) co_return std::unexpected(snapshot.error());
  co_return with_mcp_setup(std::move(*snapshot));
}

// get_snapshot is written out because forwarded would give it the plain forward body, and the page
// would then miss the added capability.
constexpr ForwardCommand kCommands[] = {
    {"get_snapshot", get_snapshot, &snapshot_body},
    forwarded<check_and_speak>("check_and_speak"),
    forwarded<set_muted>("set_muted"),
    forwarded<player_action>("player_action"),
    forwarded<presence_action>("presence_action"),
    forwarded<job_action>("job_action"),
    forwarded<submit_speech>("submit_speech"),
    forwarded<submit_sample>("submit_sample"),
    forwarded<get_permissions>("get_permissions"),
    forwarded<get_available_voices>("get_available_voices"),
    forwarded<get_output_devices>("get_output_devices"),
    forwarded<test_connection>("test_connection"),
};

}  // namespace

std::span<const ForwardCommand> core_commands() { return kCommands; }

domain::json::Value with_mcp_setup(domain::json::Value snapshot) {
  if (snapshot.is_null()) snapshot = domain::json::Value(domain::json::Object{});
  // An array or a plain value has no members to extend, so it goes back as it is.
  if (!snapshot.is_object()) return snapshot;
  auto& members = snapshot.as_object();
  auto it = members.find("capabilities");
  if (it == members.end() || it->second.is_null()) {
    // insert_or_assign covers both cases, adding a missing member and replacing a null one.
    // {"capabilities": null, "a": 1} ends as {"capabilities": {"mcp_setup": true}, "a": 1}.
    it = members.insert_or_assign("capabilities", domain::json::Value(domain::json::Object{})).first;
  }
  // `it` refers into snapshot itself, so this changes the value that is returned.
  if (it->second.is_object()) it->second.set("mcp_setup", true);
  return snapshot;
}

}  // namespace vurn::desktop::commands
