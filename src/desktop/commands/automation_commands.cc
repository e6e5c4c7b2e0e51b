/*
 * Builds the service requests for the page's automation commands. Each builder decodes its
 * arguments and names the method to send, and the table ties it to the command name that
 * find_forward_command searches for.
 */
#include "desktop/commands/forward_request.h"

namespace vurn::desktop::commands {

namespace {

// The expected revision is the rule's `revision`, read by the shared call.
Result<ForwardRequest> save_automation(const CommandArgs& a) {
  return RequestBuilder().member("rule", automation_rule(a, "rule")).build("save_automation");
}
Result<ForwardRequest> delete_automation(const CommandArgs& a) {
  // The revision travels beside the params as expected_revision, not as a member of them.
  return RequestBuilder()
      .member("id", a.text("id"))
      .revision(a.optional_unsigned_integer("revision"))
      .build("delete_automation");
}
Result<ForwardRequest> get_automation_runs(const CommandArgs& a) {
  // A missing cursor is sent as null, not left out.
  return RequestBuilder()
      .member("cursor", optional_run_position(a, "cursor"))
      .build("get_automation_runs");
}
Result<ForwardRequest> get_automation_run(const CommandArgs& a) {
  // The method sent differs from the page's command name.
  return RequestBuilder().member("id", a.text("id")).build("automations.run");
}

constexpr ForwardCommand kCommands[] = {
    forwarded<save_automation>("save_automation"),
    forwarded<delete_automation>("delete_automation"),
    forwarded<get_automation_runs>("get_automation_runs"),
    forwarded<get_automation_run>("get_automation_run"),
};

}  // namespace

std::span<const ForwardCommand> automation_commands() { return kCommands; }

}  // namespace vurn::desktop::commands
