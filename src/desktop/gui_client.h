#pragma once
// GuiClient: the desktop program's one client state, shared by the command
// tasks, the event pump and the heartbeat loop (shared_ptr): the service's
// connection path, the shared connection, the camera preview session, the
// remembered settings revision, the request keys of writes whose outcome is
// unknown, the main window's flags and the event subscription. Each field
// has its own lock; none is held across a wait except `shared`'s async
// mutex, which is held while a new connection is made.
//
// gui_client::request is the road of every forwarded page command:
//
//   auto value = co_await gui_client::request(client, "save_source", params);
//   auto saved = co_await gui_client::request(client, "update_settings", params, revision);

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "control/client.h"
#include "desktop/page_host.h"
#include "desktop/shared_client.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "platform/clock/system_clock.h"
#include "runtime/async_mutex.h"
#include "runtime/clock.h"
#include "runtime/notify.h"

namespace vurn::desktop {

// The camera preview this program started. Frames travel on `connection`;
// the session is valid only while `shared_at_start` is the current shared
// connection (compared by identity).
struct PreviewSession {
  std::string session_id;
  std::string capability;
  std::shared_ptr<SharedClient> shared_at_start;
  std::shared_ptr<SharedClient> connection;
};

// The main window's last known flags; "shown" is visible and not minimized.
struct WindowFlags {
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool shown() const { return visible && !minimized; }
  friend bool operator==(const WindowFlags&, const WindowFlags&) = default;
};

struct GuiClient {
  GuiClient(std::string path, control::ControlPlatform control_platform)
      : connection_path(std::move(path)), platform(std::move(control_platform)) {}

  const std::string connection_path;
  const control::ControlPlatform platform;

  runtime::AsyncMutex shared_lock;
  std::shared_ptr<SharedClient> shared;  // under shared_lock

  std::mutex preview_mutex;
  std::optional<PreviewSession> preview;

  std::mutex settings_mutex;
  std::optional<std::uint64_t> settings_revision;

  std::mutex request_keys_mutex;
  std::map<std::string, std::string, std::less<>> request_keys;  // fingerprint -> request key

  runtime::AsyncMutex heartbeat_lock;
  runtime::Notify subscribed_notify;

  std::mutex window_mutex;
  WindowFlags window;

  std::atomic<bool> hidden_pending{false};
  std::atomic<bool> subscribed{false};

  // How long get_snapshot waits for the event subscription.
  std::chrono::steady_clock::duration subscription_wait = std::chrono::seconds(3);
  // How long the event pump waits after a lost subscription, and the
  // period of the heartbeat loop, both on `clock`.
  std::chrono::steady_clock::duration reconnect_pause = std::chrono::seconds(1);
  std::chrono::steady_clock::duration heartbeat_period = std::chrono::seconds(5);
  std::shared_ptr<const runtime::Clock> clock = platform::system_clock();
  // The limits of every connection this client opens.
  SharedClient::Limits call_limits;
};

namespace window_state {
// Stores the flags; sets hidden_pending when the window stops being shown,
// emits {"window_visible": shown} through `emitter` when "shown" changed and
// forgets the preview while not shown. True when any flag changed.
bool update(GuiClient& client, WindowFlags flags, PageHost* emitter);
}  // namespace window_state

namespace gui_client {

inline constexpr std::string_view kSubscriptionUnavailableText =
    "Service subscription unavailable; start the background service explicitly";

// A read carries no request key: "get_" and "messages." commands and the
// lock, unlock and preview commands; everything else is a write.
bool is_read_command(std::string_view command);
// "workspace.get" for get_snapshot, "preview.start" for
// start_camera_preview, else the command itself.
std::string control_method(std::string_view command);
// config_fingerprint of [command, [params, expected revision or null]].
std::string request_fingerprint(std::string_view command, const json::Value& params,
                                std::optional<std::uint64_t> expected_revision);

// Sends one page command to the service over the shared connection and
// answers its result or an error text. `command` is the page command's
// name, or the dotted control method its body chose ("messages.list",
// "agent.receive", ...). A write keeps its request key after a lost
// response, so that the same call repeated sends the same key.
boost::asio::awaitable<Result<json::Value>> request(std::shared_ptr<GuiClient> client, std::string command,
                                                    json::Value params,
                                                    std::optional<std::uint64_t> expected_revision = std::nullopt);

// The current shared connection, made (client name "gui", first heartbeat
// sent on it) when there is none or it died.
boost::asio::awaitable<Result<std::shared_ptr<SharedClient>>> shared_client(std::shared_ptr<GuiClient> client);
// Proves that the service answers ("settings.get").
boost::asio::awaitable<Result<void>> probe_service(std::shared_ptr<GuiClient> client);

// One heartbeat with the current flags, after a pending hidden transition.
boost::asio::awaitable<Result<void>> heartbeat(std::shared_ptr<GuiClient> client);
// Sends {"visible": false, "focused": false, "minimized": true} once per hide.
boost::asio::awaitable<Result<void>> flush_hidden_heartbeat(std::shared_ptr<GuiClient> client,
                                                            std::shared_ptr<SharedClient> connection);

// Endless: subscribes on a connection of its own and turns change events
// into "vurn:changed"; "app.quit" ends the program with status 0.
boost::asio::awaitable<void> event_pump(std::shared_ptr<GuiClient> client, std::shared_ptr<PageHost> host);
// Endless: reads the window's flags and sends a heartbeat every period.
boost::asio::awaitable<void> heartbeat_loop(std::shared_ptr<GuiClient> client, std::shared_ptr<PageHost> host);

}  // namespace gui_client

}  // namespace vurn::desktop
