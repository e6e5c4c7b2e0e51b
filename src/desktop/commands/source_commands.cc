#include "desktop/commands/forward_request.h"

namespace vurn::desktop::commands {

namespace {

Result<ForwardRequest> create_source(const CommandArgs& a) {
  return RequestBuilder()
      .member("name", a.text("name"))
      .member("kind", a.text("kind"))
      .build("create_source");
}
// The expected revision is the record's `revision`, read by the shared call.
Result<ForwardRequest> save_source(const CommandArgs& a) {
  return RequestBuilder().member("source", source(a, "source")).build("save_source");
}
Result<ForwardRequest> delete_source(const CommandArgs& a) {
  return RequestBuilder()
      .member("id", a.text("id"))
      .revision(a.optional_unsigned_integer("revision"))
      .build("delete_source");
}
Result<ForwardRequest> get_source_token(const CommandArgs& a) {
  return RequestBuilder().member("id", a.text("id")).build("get_source_token");
}
Result<ForwardRequest> rotate_source_token(const CommandArgs& a) {
  return RequestBuilder()
      .member("id", a.text("id"))
      .revision(a.optional_unsigned_integer("revision"))
      .build("rotate_source_token");
}
Result<ForwardRequest> get_notification_apps(const CommandArgs&) {
  return RequestBuilder().build("get_notification_apps");
}
Result<ForwardRequest> save_notification_apps(const CommandArgs& a) {
  return RequestBuilder()
      .member("bundle_ids", texts(a, "bundle_ids"))
      .member("source_id", a.optional_text("source_id"))
      .revision(a.optional_unsigned_integer("revision"))
      .member("options", optional_notification_options(a, "options"))
      .build("save_notification_apps");
}
Result<ForwardRequest> recheck_notifications(const CommandArgs&) {
  return RequestBuilder().build("recheck_notifications");
}
Result<ForwardRequest> recheck_sms(const CommandArgs&) {
  return RequestBuilder().build("recheck_sms");
}
Result<ForwardRequest> save_sms_topics(const CommandArgs& a) {
  return RequestBuilder()
      .member("source_id", a.text("source_id"))
      .member("topics", texts(a, "topics"))
      .revision(a.optional_unsigned_integer("revision"))
      .build("save_sms_topics");
}

constexpr ForwardCommand kCommands[] = {
    forwarded<create_source>("create_source"),
    forwarded<save_source>("save_source"),
    forwarded<delete_source>("delete_source"),
    forwarded<get_source_token>("get_source_token"),
    forwarded<rotate_source_token>("rotate_source_token"),
    forwarded<get_notification_apps>("get_notification_apps"),
    forwarded<save_notification_apps>("save_notification_apps"),
    forwarded<recheck_notifications>("recheck_notifications"),
    forwarded<recheck_sms>("recheck_sms"),
    forwarded<save_sms_topics>("save_sms_topics"),
};

}  // namespace

std::span<const ForwardCommand> source_commands() { return kCommands; }

}  // namespace vurn::desktop::commands
