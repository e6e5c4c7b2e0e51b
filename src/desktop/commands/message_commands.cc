#include "desktop/commands/forward_request.h"

namespace vurn::desktop::commands {

namespace {

Result<ForwardRequest> get_messages(const CommandArgs& a) {
  // The query is the whole params value, not looked into.
  auto query = a.value("query");
  if (!query) return std::unexpected(query.error());
  return ForwardRequest{"messages.list", std::move(*query), std::nullopt};
}
Result<ForwardRequest> get_message_detail(const CommandArgs& a) {
  return RequestBuilder().member("id", a.text("id")).build("messages.detail");
}
Result<ForwardRequest> get_message_events(const CommandArgs& a) {
  return RequestBuilder()
      .member("id", a.text("id"))
      .member("offset", a.unsigned_integer("offset"))
      .member("revision", a.integer("revision"))
      .build("messages.events");
}
Result<ForwardRequest> get_message_text(const CommandArgs& a) {
  return RequestBuilder()
      .member("id", a.text("id"))
      .member("offset", a.unsigned_integer("offset"))
      .member("revision", a.integer("revision"))
      .build("messages.text");
}
Result<ForwardRequest> get_summary_evidence(const CommandArgs& a) {
  return RequestBuilder()
      .member("id", a.text("id"))
      .member("event_id", a.text("event_id"))
      .build("get_summary_evidence");
}
Result<ForwardRequest> prepare_reading_points(const CommandArgs& a) {
  return RequestBuilder()
      .member("id", a.text("id"))
      .member("retry", a.boolean("retry"))
      .build("prepare_reading_points");
}
Result<ForwardRequest> retry_full_translation(const CommandArgs& a) {
  return RequestBuilder().member("id", a.text("id")).build("retry_full_translation");
}
Result<ForwardRequest> recover_mail_summary(const CommandArgs& a) {
  return RequestBuilder()
      .member("job_id", a.text("job_id"))
      .member("event_id", a.text("event_id"))
      .build("recover_mail_summary");
}
Result<ForwardRequest> clear_history(const CommandArgs&) {
  return RequestBuilder().build("clear_history");
}
Result<ForwardRequest> lock_history(const CommandArgs&) {
  return RequestBuilder().build("lock_history");
}
Result<ForwardRequest> unlock_history(const CommandArgs& a) {
  return RequestBuilder().member("password", a.text("password")).build("unlock_history");
}
Result<ForwardRequest> unlock_history_face(const CommandArgs&) {
  return RequestBuilder().build("unlock_history_face");
}
Result<ForwardRequest> configure_history_password(const CommandArgs& a) {
  return RequestBuilder()
      .member("password", a.text("password"))
      .build("configure_history_password");
}

constexpr ForwardCommand kCommands[] = {
    forwarded<get_messages>("get_messages"),
    forwarded<get_message_detail>("get_message_detail"),
    forwarded<get_message_events>("get_message_events"),
    forwarded<get_message_text>("get_message_text"),
    forwarded<get_summary_evidence>("get_summary_evidence"),
    forwarded<prepare_reading_points>("prepare_reading_points"),
    forwarded<retry_full_translation>("retry_full_translation"),
    forwarded<recover_mail_summary>("recover_mail_summary"),
    forwarded<clear_history>("clear_history"),
    forwarded<lock_history>("lock_history"),
    forwarded<unlock_history>("unlock_history"),
    forwarded<unlock_history_face>("unlock_history_face"),
    forwarded<configure_history_password>("configure_history_password"),
};

}  // namespace

std::span<const ForwardCommand> message_commands() { return kCommands; }

}  // namespace vurn::desktop::commands
