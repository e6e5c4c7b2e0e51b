#include "desktop/commands/forward_request.h"

namespace vurn::desktop::commands {

namespace {

Result<ForwardRequest> get_camera_devices(const CommandArgs&) {
  return RequestBuilder().build("get_camera_devices");
}
// gui_client::request keeps the capability and remembers the session.
Result<ForwardRequest> start_camera_preview(const CommandArgs&) {
  return RequestBuilder().build("start_camera_preview");
}
// Built from the remembered session by gui_client::request, which checks
// the session and the window around the frame request.
Result<ForwardRequest> get_camera_frame(const CommandArgs& a) {
  return RequestBuilder().member("session_id", a.text("session_id")).build("get_camera_frame");
}
// The shared control call forgets the remembered preview once this returns.
Result<ForwardRequest> stop_camera_preview(const CommandArgs& a) {
  return RequestBuilder()
      .member("session_id", a.text("session_id"))
      .build("stop_camera_preview");
}

constexpr ForwardCommand kCommands[] = {
    forwarded<get_camera_devices>("get_camera_devices"),
    forwarded<start_camera_preview>("start_camera_preview"),
    forwarded<get_camera_frame>("get_camera_frame"),
    forwarded<stop_camera_preview>("stop_camera_preview"),
};

}  // namespace

std::span<const ForwardCommand> camera_commands() { return kCommands; }

}  // namespace vurn::desktop::commands
