#include "desktop/commands/forward_request.h"

namespace vurn::desktop::commands {

namespace {

Result<ForwardRequest> save_secret(const CommandArgs& a) {
  return RequestBuilder()
      .member("name", a.text("name"))
      .member("value", a.text("value"))
      .revision(a.optional_unsigned_integer("revision"))
      .build("save_secret");
}
Result<ForwardRequest> remove_secret(const CommandArgs& a) {
  return RequestBuilder()
      .member("name", a.text("name"))
      .revision(a.optional_unsigned_integer("revision"))
      .member("expected_origin", a.optional_text("expected_origin"))
      .build("remove_secret");
}
Result<ForwardRequest> authorize_secret(const CommandArgs& a) {
  return RequestBuilder().member("name", a.text("name")).build("authorize_secret");
}
Result<ForwardRequest> save_secret_revision(const CommandArgs& a) {
  return RequestBuilder()
      .member("name", a.text("name"))
      .member("value", a.text("value"))
      .revision(a.unsigned_integer("revision"))
      .member_if_given("expected_origin", a.optional_text("expected_origin"))
      .build("secrets.set");
}
Result<ForwardRequest> remove_secret_revision(const CommandArgs& a) {
  return RequestBuilder()
      .member("name", a.text("name"))
      .revision(a.unsigned_integer("revision"))
      .member("expected_origin", a.optional_text("expected_origin"))
      .build("secrets.remove");
}

constexpr ForwardCommand kCommands[] = {
    forwarded<save_secret>("save_secret"),
    forwarded<remove_secret>("remove_secret"),
    forwarded<authorize_secret>("authorize_secret"),
    forwarded<save_secret_revision>("save_secret_revision"),
    forwarded<remove_secret_revision>("remove_secret_revision"),
};

}  // namespace

std::span<const ForwardCommand> secret_commands() { return kCommands; }

}  // namespace vurn::desktop::commands
