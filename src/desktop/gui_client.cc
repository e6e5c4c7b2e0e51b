#include "desktop/gui_client.h"

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <limits>

#include "domain/operation/fingerprint.h"
#include "platform/protection/random_uuid.h"

namespace vurn::desktop {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kReloadSettingsText = "Reload settings before saving";
constexpr std::string_view kPreviewUnavailableText = "Preview session is unavailable";
constexpr std::string_view kPreviewHiddenText = "Preview window is hidden";
constexpr std::string_view kPreviewAuthorityText = "Preview authority changed during capture";
constexpr std::string_view kNoSessionText = "Preview startup returned no session";
constexpr std::string_view kNoCapabilityText = "Preview startup returned no capability";
constexpr std::string_view kOutcomeUnknownCode = "outcome_unknown";

json::Value flags_object(const WindowFlags& flags) {
  return json::Value(json::Object{{"focused", json::Value(flags.focused)},
                                  {"minimized", json::Value(flags.minimized)},
                                  {"visible", json::Value(flags.visible)}});
}

WindowFlags read_flags(GuiClient& client) {
  std::lock_guard lock(client.window_mutex);
  return client.window;
}

void forget_preview(GuiClient& client) {
  std::optional<PreviewSession> dropped;
  std::lock_guard lock(client.preview_mutex);
  dropped.swap(client.preview);
}

// A JSON integer from 0 to 2^64-1.
std::optional<std::uint64_t> revision_of(const json::Value* value) {
  if (!value) return std::nullopt;
  if (value->kind() == json::Value::Kind::kUnsigned) return value->as_unsigned();
  if (value->kind() == json::Value::Kind::kSigned && value->as_signed() >= 0) {
    return static_cast<std::uint64_t>(value->as_signed());
  }
  return std::nullopt;
}

const json::Value* member_of(const json::Value& value, std::string_view outer, std::string_view inner) {
  const json::Value* found = value.find(outer);
  return found ? found->find(inner) : nullptr;
}

bool is_settings_write(std::string_view command) {
  return command == "update_settings" || command == "adopt_legacy_theme" || command == "clear_environment_override";
}

// The expected revision that travels with the request, or the refusal.
Result<std::optional<std::uint64_t>> settle_revision(GuiClient& client, std::string_view command,
                                                     const json::Value& params,
                                                     std::optional<std::uint64_t> explicit_revision) {
  if (is_settings_write(command)) {
    if (explicit_revision) return explicit_revision;
    std::lock_guard lock(client.settings_mutex);
    if (client.settings_revision) return client.settings_revision;
    return fail(std::string(kReloadSettingsText));
  }
  if (explicit_revision) return explicit_revision;
  if (command == "mail_setup") {
    const json::Value* save = params.find("save");
    if (save && save->is_bool() && save->as_bool()) return revision_of(member_of(params, "draft", "revision"));
    return std::optional<std::uint64_t>();
  }
  if (command == "save_automation") return revision_of(member_of(params, "rule", "revision"));
  if (command == "save_source") return revision_of(member_of(params, "source", "revision"));
  return std::optional<std::uint64_t>();
}

// The call's answer never came back (the connection ended or the wait ran
// out) or the service does not know its outcome: the write may have been
// done, so a repeat keeps its request key.
bool is_lost_response(const Error& error) {
  return error.is(ErrorKind::stopped) || error.is(ErrorKind::timeout) || error.code() == kOutcomeUnknownCode;
}

std::string text_or_unknown(const json::Value* value) {
  return value && value->is_string() ? value->as_string() : std::string("unknown");
}

// An answer that names an operation: its value, or the text that it has
// none to give.
Result<json::Value> unwrap_operation(json::Value result) {
  const json::Value* operation = result.find("operation");
  if (!operation) return result;
  if (const json::Value* value = result.find("value")) return json::Value(*value);
  return fail("Operation " + text_or_unknown(operation->find("id")) + " is " + text_or_unknown(operation->find("state")) +
              "; its one-time response is unavailable. Refresh state before requesting a new action.");
}

asio::awaitable<void> stop_preview_quietly(std::shared_ptr<SharedClient> shared, std::string session_id) {
  std::string method = "stop_camera_preview";
  json::Value params(json::Object{{"session_id", json::Value(std::move(session_id))}});
  auto ignored_task = shared->call(std::move(method), std::move(params), std::nullopt, std::nullopt);
  auto ignored = co_await std::move(ignored_task);
  (void)ignored;
}

asio::awaitable<Result<json::Value>> start_preview(std::shared_ptr<GuiClient> client,
                                                   std::shared_ptr<SharedClient> shared, json::Value result) {
  const json::Value* session = result.find("session");
  const json::Value* session_id = session ? session->find("session_id") : nullptr;
  if (!session_id || !session_id->is_string()) co_return fail(std::string(kNoSessionText));
  // The router answers {"capability", "session"}: the capability is beside the session.
  const json::Value* capability = result.find("capability");
  if (!capability || !capability->is_string()) co_return fail(std::string(kNoCapabilityText));
  const std::string id = session_id->as_string();

  auto dedicated_task = SharedClient::connect(client->connection_path, std::nullopt, client->platform, client->call_limits);
  auto dedicated = co_await std::move(dedicated_task);
  if (!dedicated) {
    auto stop_task = stop_preview_quietly(shared, id);
    co_await std::move(stop_task);
    co_return std::unexpected(dedicated.error());
  }
  bool shown = false;
  {
    std::lock_guard window_lock(client->window_mutex);
    shown = client->window.shown();
  }
  if (!shown) {
    auto stop_task = stop_preview_quietly(shared, id);
    co_await std::move(stop_task);
    (*dedicated)->close();
    co_return fail(std::string(kPreviewHiddenText));
  }
  {
    std::lock_guard lock(client->preview_mutex);
    client->preview = PreviewSession{id, capability->as_string(), shared, std::move(*dedicated)};
  }
  co_return json::Value(*session);
}

bool holds_session(GuiClient& client, const std::string& id, const std::shared_ptr<SharedClient>& shared_at_start) {
  std::lock_guard lock(client.preview_mutex);
  return client.preview && client.preview->session_id == id && client.preview->shared_at_start == shared_at_start;
}

asio::awaitable<Result<json::Value>> camera_frame(std::shared_ptr<GuiClient> client,
                                                  std::shared_ptr<SharedClient> shared, const json::Value& params) {
  std::optional<PreviewSession> session;
  {
    std::lock_guard lock(client->preview_mutex);
    session = client->preview;
  }
  const json::Value* asked = params.find("session_id");
  if (!session || session->shared_at_start != shared || !asked || !asked->is_string() ||
      asked->as_string() != session->session_id) {
    co_return fail(std::string(kPreviewUnavailableText));
  }
  if (!read_flags(*client).shown()) co_return fail(std::string(kPreviewHiddenText));
  std::string method = "preview.frame";
  json::Value frame_params(json::Object{{"capability", json::Value(session->capability)},
                                        {"session_id", json::Value(session->session_id)}});
  auto frame_task = session->connection->call(std::move(method), std::move(frame_params), std::nullopt,
                                                  std::nullopt);
  auto frame = co_await std::move(frame_task);
  if (!frame) {
    std::lock_guard lock(client->preview_mutex);
    if (client->preview && client->preview->session_id == session->session_id) client->preview.reset();
  }
  if (!read_flags(*client).shown() || !holds_session(*client, session->session_id, session->shared_at_start)) {
    co_return fail(std::string(kPreviewAuthorityText));
  }
  co_return frame;
}

asio::awaitable<bool> wait_for_subscription(GuiClient& client) {
  const auto deadline = std::chrono::steady_clock::now() + client.subscription_wait;
  while (!client.subscribed.load()) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    // Short rounds: a wake-up between the check and the wait is never lost
    // for longer than one round.
    const auto round = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    co_await client.subscribed_notify.wait_until(round);
  }
  co_return client.subscribed.load();
}

}  // namespace

namespace window_state {

bool update(GuiClient& client, WindowFlags flags, PageHost* emitter) {
  bool changed = false;
  bool shown_before = false;
  {
    std::lock_guard lock(client.window_mutex);
    changed = !(client.window == flags);
    shown_before = client.window.shown();
    if (shown_before && !flags.shown()) client.hidden_pending.store(true);
    client.window = flags;
  }
  if (emitter && flags.shown() != shown_before) {
    emitter->emit_changed(json::Value(json::Object{{"window_visible", json::Value(flags.shown())}}));
  }
  if (!flags.shown()) forget_preview(client);
  return changed;
}

}  // namespace window_state

namespace gui_client {

bool is_read_command(std::string_view command) {
  if (command.starts_with("get_") || command.starts_with("messages.")) return true;
  static constexpr std::string_view kReads[] = {"lock_history",        "unlock_history",      "automations.run",
                                                "unlock_history_face", "stop_camera_preview", "start_camera_preview"};
  for (std::string_view read : kReads) {
    if (read == command) return true;
  }
  return false;
}

std::string control_method(std::string_view command) {
  if (command == "get_snapshot") return "workspace.get";
  if (command == "start_camera_preview") return "preview.start";
  if (command == "get_camera_frame") return "preview.frame";
  return std::string(command);
}

std::string request_fingerprint(std::string_view command, const json::Value& params,
                                std::optional<std::uint64_t> expected_revision) {
  json::Value value(json::Array{params, expected_revision ? json::Value(*expected_revision) : json::Value()});
  return domain::operation::config_fingerprint(command, value);
}

asio::awaitable<Result<std::shared_ptr<SharedClient>>> shared_client(std::shared_ptr<GuiClient> client) {
  auto guard = co_await client->shared_lock.lock();
  if (!guard) co_return std::unexpected(guard.error());
  if (client->shared && client->shared->alive()) co_return client->shared;
  forget_preview(*client);
  auto made_task = SharedClient::connect(client->connection_path, std::string("gui"), client->platform, client->call_limits);
  auto made = co_await std::move(made_task);
  if (!made) co_return std::unexpected(made.error());
  {
    std::lock_guard lock(client->settings_mutex);
    client->settings_revision.reset();
  }
  std::string method = "gui.heartbeat";
  json::Value flags = flags_object(read_flags(*client));
  auto beat_task = (*made)->call(std::move(method), std::move(flags), std::nullopt, std::nullopt);
  auto beat = co_await std::move(beat_task);
  if (!beat) co_return std::unexpected(beat.error());
  client->shared = *made;
  co_return std::move(*made);
}

asio::awaitable<Result<void>> probe_service(std::shared_ptr<GuiClient> client) {
  auto shared_task = shared_client(client);
  auto shared = co_await std::move(shared_task);
  if (!shared) co_return std::unexpected(shared.error());
  std::string method = "settings.get";
  auto answered_task = (*shared)->call(std::move(method), json::Value(json::Object{}), std::nullopt, std::nullopt);
  auto answered = co_await std::move(answered_task);
  if (!answered) co_return std::unexpected(answered.error());
  co_return Result<void>();
}

asio::awaitable<Result<void>> flush_hidden_heartbeat(std::shared_ptr<GuiClient> client,
                                                     std::shared_ptr<SharedClient> connection) {
  auto guard = co_await client->heartbeat_lock.lock();
  if (!guard) co_return std::unexpected(guard.error());
  if (!client->hidden_pending.exchange(false)) co_return Result<void>();
  std::string method = "gui.heartbeat";
  json::Value hidden = flags_object(WindowFlags{false, false, true});
  auto sent_task = connection->call(std::move(method), std::move(hidden), std::nullopt, std::nullopt);
  auto sent = co_await std::move(sent_task);
  if (!sent) {
    client->hidden_pending.store(true);
    co_return std::unexpected(sent.error());
  }
  co_return Result<void>();
}

asio::awaitable<Result<void>> heartbeat(std::shared_ptr<GuiClient> client) {
  auto shared_task = shared_client(client);
  auto shared = co_await std::move(shared_task);
  if (!shared) co_return std::unexpected(shared.error());
  auto flushed_task = flush_hidden_heartbeat(client, *shared);
  auto flushed = co_await std::move(flushed_task);
  if (!flushed) co_return flushed;
  std::string method = "gui.heartbeat";
  json::Value flags = flags_object(read_flags(*client));
  auto sent_task = (*shared)->call(std::move(method), std::move(flags), std::nullopt, std::nullopt);
  auto sent = co_await std::move(sent_task);
  if (!sent) co_return std::unexpected(sent.error());
  co_return Result<void>();
}

asio::awaitable<Result<json::Value>> request(std::shared_ptr<GuiClient> client, std::string command,
                                             json::Value params, std::optional<std::uint64_t> expected_revision) {
  if (command == "get_snapshot" && !client->subscribed.load()) {
    auto wait = wait_for_subscription(*client);
    const bool subscribed = co_await std::move(wait);
    if (!subscribed) co_return fail(std::string(kSubscriptionUnavailableText));
  }
  auto acquired_task = shared_client(client);
  auto acquired = co_await std::move(acquired_task);
  if (!acquired) co_return std::unexpected(acquired.error());
  std::shared_ptr<SharedClient> shared = std::move(*acquired);
  if (command == "get_snapshot") {
    auto flushed_task = flush_hidden_heartbeat(client, shared);
    auto flushed = co_await std::move(flushed_task);
    if (!flushed) co_return std::unexpected(flushed.error());
  }

  auto revision = settle_revision(*client, command, params, expected_revision);
  if (!revision) co_return std::unexpected(revision.error());
  if (command == "get_camera_frame") {
    auto frame = camera_frame(client, shared, params);
    co_return co_await std::move(frame);
  }

  const std::string fingerprint = request_fingerprint(command, params, *revision);
  std::optional<std::string> request_key;
  const bool write = !is_read_command(command);
  if (write) {
    std::lock_guard lock(client->request_keys_mutex);
    auto found = client->request_keys.find(fingerprint);
    if (found != client->request_keys.end()) {
      request_key = found->second;
    } else {
      request_key = platform::random_uuid_v4();
      if (!request_key) co_return fail("Request key unavailable; nothing was sent");
      client->request_keys.emplace(fingerprint, *request_key);
    }
  }

  std::string method = control_method(command);
  json::Value sent_params = params;
  auto answered_task = shared->call(std::move(method), std::move(sent_params), request_key, *revision);
  auto answered = co_await std::move(answered_task);
  if (write && (answered || !is_lost_response(answered.error()))) {
    std::lock_guard lock(client->request_keys_mutex);
    client->request_keys.erase(fingerprint);
  }
  if (command == "stop_camera_preview" || command == "lock_history") forget_preview(*client);
  if (!answered) co_return std::unexpected(answered.error());

  auto result = unwrap_operation(std::move(*answered));
  if (!result) co_return std::unexpected(result.error());

  if (command == "start_camera_preview") {
    auto start = start_preview(client, shared, std::move(*result));
    co_return co_await std::move(start);
  }
  if (command == "configure_history_password") forget_preview(*client);
  if (command == "get_snapshot") {
    std::lock_guard lock(client->settings_mutex);
    client->settings_revision = revision_of(result->find("settings_revision"));
  }
  if (command == "update_settings" || command == "adopt_legacy_theme") {
    std::lock_guard lock(client->settings_mutex);
    if (client->settings_revision && *revision && *client->settings_revision == **revision) {
      client->settings_revision.reset();
    }
  }
  co_return std::move(*result);
}

// The event pump and the heartbeat loop.

namespace {

// The sequence number of an answer: a non-negative integer, else 0.
std::uint64_t seq_of(const json::Value& value) {
  const json::Value* seq = value.find("seq");
  return seq && seq->kind() == json::Value::Kind::kUnsigned ? seq->as_unsigned() : 0;
}

// Follows one subscription until it is lost; true when "app.quit" came.
asio::awaitable<bool> follow_subscription(std::shared_ptr<GuiClient> client, std::shared_ptr<PageHost> host) {
  auto connected_task = SharedClient::connect(client->connection_path, std::nullopt, client->platform, client->call_limits);
  auto connected = co_await std::move(connected_task);
  if (!connected) co_return false;
  std::shared_ptr<SharedClient> connection = std::move(*connected);
  std::string subscribe = "events.subscribe";
  auto subscribed_task = connection->call(std::move(subscribe), json::Value(json::Object{}), std::nullopt,
                                              std::nullopt);
  auto subscribed = co_await std::move(subscribed_task);
  if (!subscribed) co_return false;
  const json::Value* boot = subscribed->find("boot_id");
  const json::Value boot_id = boot ? *boot : json::Value();
  std::uint64_t last_seq = seq_of(*subscribed);
  client->subscribed.store(true);
  client->subscribed_notify.notify_all();
  host->emit_changed(json::Value(json::Object{{"resync_required", json::Value(true)}}));
  for (;;) {
    std::string next = "events.next";
    auto answer_task = connection->call(std::move(next), json::Value(json::Object{}), std::nullopt, std::nullopt);
    auto answer = co_await std::move(answer_task);
    if (!answer) co_return false;
    const json::Value* resync = answer->find("resync_required");
    if (resync && resync->is_bool() && resync->as_bool()) co_return false;
    const json::Value* event = answer->find("event");
    if (!event || event->is_null()) continue;
    const json::Value* event_boot = event->find("boot_id");
    const json::Value event_boot_id = event_boot ? *event_boot : json::Value();
    if (!(event_boot_id == boot_id)) co_return false;
    const std::uint64_t seq = seq_of(*event);
    if (last_seq == std::numeric_limits<std::uint64_t>::max() || seq != last_seq + 1) co_return false;
    const json::Value* resource = event->find("resource");
    if (resource && resource->is_string() && resource->as_string() == "app.quit") co_return true;
    last_seq = seq;
    host->emit_changed(*event);
  }
}

}  // namespace

asio::awaitable<void> event_pump(std::shared_ptr<GuiClient> client, std::shared_ptr<PageHost> host) {
  for (;;) {
    auto follow = follow_subscription(client, host);
    const bool quit = co_await std::move(follow);
    if (quit) {
      host->exit(0);
      co_return;
    }
    client->subscribed.store(false);
    host->emit_changed(json::Value(json::Object{{"connection_lost", json::Value(true)}}));
    co_await client->clock->wait_until(client->clock->steady_now() + client->reconnect_pause);
  }
}

asio::awaitable<void> heartbeat_loop(std::shared_ptr<GuiClient> client, std::shared_ptr<PageHost> host) {
  for (;;) {
    if (auto window = host->main_window()) {
      window_state::update(*client,
                           WindowFlags{window->visible.value_or(false), window->focused.value_or(false),
                                       window->minimized.value_or(true)},
                           host.get());
    }
    auto ignored_task = heartbeat(client);
    auto ignored = co_await std::move(ignored_task);
    (void)ignored;
    co_await client->clock->wait_until(client->clock->steady_now() + client->heartbeat_period);
  }
}

}  // namespace gui_client

}  // namespace vurn::desktop
