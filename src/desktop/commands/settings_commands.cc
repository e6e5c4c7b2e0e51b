#include "desktop/commands/forward_request.h"

namespace vurn::desktop::commands {

namespace {

// An absent expected_revision leaves the shared control call to take the
// cached settings revision, or to refuse when it has none.
Result<ForwardRequest> update_settings(const CommandArgs& a) {
  return RequestBuilder()
      .member("patch", a.value("patch"))
      .revision(a.optional_unsigned_integer("expected_revision"))
      .build("update_settings");
}
Result<ForwardRequest> adopt_legacy_theme(const CommandArgs& a) {
  return RequestBuilder()
      .member("theme", a.text("theme"))
      .revision(a.optional_unsigned_integer("expected_revision"))
      .build("adopt_legacy_theme");
}
Result<ForwardRequest> clear_environment_override(const CommandArgs& a) {
  return RequestBuilder()
      .member("variable", a.text("variable"))
      .revision(a.optional_unsigned_integer("expected_revision"))
      .build("clear_environment_override");
}
Result<ForwardRequest> migrate_legacy_credentials(const CommandArgs&) {
  return RequestBuilder().build("migrate_legacy_credentials");
}

constexpr ForwardCommand kCommands[] = {
    forwarded<update_settings>("update_settings"),
    forwarded<adopt_legacy_theme>("adopt_legacy_theme"),
    forwarded<clear_environment_override>("clear_environment_override"),
    forwarded<migrate_legacy_credentials>("migrate_legacy_credentials"),
};

}  // namespace

std::span<const ForwardCommand> settings_commands() { return kCommands; }

}  // namespace vurn::desktop::commands
