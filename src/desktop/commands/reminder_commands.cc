#include "desktop/commands/forward_request.h"

namespace vurn::desktop::commands {

namespace {

Result<ForwardRequest> get_reminder_plans(const CommandArgs&) {
  return RequestBuilder().build("get_reminder_plans");
}
Result<ForwardRequest> get_reminders(const CommandArgs& a) {
  return RequestBuilder()
      .member("offset", optional_unsigned32(a, "offset"))
      .member("limit", optional_unsigned32(a, "limit"))
      .build("get_reminders");
}
Result<ForwardRequest> create_reminder(const CommandArgs& a) {
  return RequestBuilder()
      .member("text", a.text("text"))
      .member("at", a.integer("at"))
      .build("create_reminder");
}
Result<ForwardRequest> preview_reminders_from_text(const CommandArgs& a) {
  return RequestBuilder()
      .member("text", a.text("text"))
      .member("clarification", a.text("clarification"))
      .member("timezone", a.text("timezone"))
      .member("batch_id", a.text("batch_id"))
      .build("preview_reminders_from_text");
}
Result<ForwardRequest> preview_reminder_batch(const CommandArgs& a) {
  return RequestBuilder().member("batch", a.value("batch")).build("preview_reminder_batch");
}
Result<ForwardRequest> create_reminder_batch(const CommandArgs& a) {
  return RequestBuilder().member("batch", a.value("batch")).build("create_reminder_batch");
}
// `revision` is a params member here, not the request's expected revision.
Result<ForwardRequest> update_reminder_plan(const CommandArgs& a) {
  return RequestBuilder()
      .member("id", a.text("id"))
      .member("plan", a.value("plan"))
      .member("revision", a.unsigned_integer("revision"))
      .build("update_reminder_plan");
}
Result<ForwardRequest> reminder_plan_action(const CommandArgs& a) {
  return RequestBuilder()
      .member("id", a.text("id"))
      .member("action", a.text("action"))
      .build("reminder_plan_action");
}

constexpr ForwardCommand kCommands[] = {
    forwarded<get_reminder_plans>("get_reminder_plans"),
    forwarded<get_reminders>("get_reminders"),
    forwarded<create_reminder>("create_reminder"),
    forwarded<preview_reminders_from_text>("preview_reminders_from_text"),
    forwarded<preview_reminder_batch>("preview_reminder_batch"),
    forwarded<create_reminder_batch>("create_reminder_batch"),
    forwarded<update_reminder_plan>("update_reminder_plan"),
    forwarded<reminder_plan_action>("reminder_plan_action"),
};

}  // namespace

std::span<const ForwardCommand> reminder_commands() { return kCommands; }

}  // namespace vurn::desktop::commands
