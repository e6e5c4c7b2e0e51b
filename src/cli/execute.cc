#include "cli/execute.h"

#include <chrono>
#include <utility>

#include "cli/routes.h"
#include "domain/json/text_writer.h"
#include "platform/log/discarded_result.h"

namespace vurn::cli {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;
using std::chrono::seconds;

bool is_terminal_state(const json::Value* state) {
  if (!state || !state->is_string()) return false;
  const std::string& text = state->as_string();
  return text == "succeeded" || text == "failed" || text == "cancelled" || text == "outcome_unknown";
}

asio::awaitable<Result<json::Value>> follow_operation(control::ControlClient& client, const CliRequest& request,
                                                      const ClientEnvironment& environment) {
  const json::Value* id = request.params.find("id");
  if (!id || !id->is_string()) co_return fail("Operation ID required");
  if (request.count && *request.count == 0) co_return fail("Observation count must be positive");
  const std::string operation_id = id->as_string();
  std::optional<json::Value> last;
  std::uint64_t observations = 0;
  while (true) {
    json::Value params(json::Object{{"id", operation_id}});
    auto operation = co_await send_request(client, "operations.get", std::move(params));
    if (!operation) co_return std::unexpected(operation.error());
    if (operation->is_null()) co_return fail("Operation not found");
    if (!last || !cli_routes::same_json(*last, *operation)) {
      environment.write_line(json::to_text(*operation));
      last = *operation;
      ++observations;
    }
    const json::Value* state = operation->find("state");
    const bool terminal = is_terminal_state(state);
    if (terminal || (request.count && observations >= *request.count)) {
      co_return json::Value(json::Object{{"observations", observations},
                                         {"operation_id", operation_id},
                                         {"state", state ? *state : json::Value()},
                                         {"terminal", terminal}});
    }
    const runtime::Clock& clock = environment.clock();
    co_await clock.wait_until(clock.steady_now() + milliseconds(500));
  }
}

asio::awaitable<Result<json::Value>> watch_events(control::ControlClient& client, const CliRequest& request,
                                                  const ClientEnvironment& environment) {
  json::Value empty(json::Object{});
  auto watermark = co_await send_request(client, "events.subscribe", empty);
  if (!watermark) co_return std::unexpected(watermark.error());
  environment.write_line(json::to_text(json::Value(json::Object{{"watermark", std::move(*watermark)}})));
  if (request.count && *request.count == 0) co_return fail("Event count must be positive");
  std::uint64_t events = 0;
  while (true) {
    auto next = co_await send_request(client, "events.next", empty);
    if (!next) co_return std::unexpected(next.error());
    if (const json::Value* resync = next->find("resync_required"); resync && *resync == json::Value(true)) {
      co_return fail("Event buffer overflowed; resubscribe and query current state");
    }
    if (const json::Value* event = next->find("event"); event && !event->is_null()) {
      environment.write_line(json::to_text(*next));
      ++events;
      if (request.count && events >= *request.count) co_return json::Value(json::Object{{"events", events}});
    }
  }
}

json::Value heartbeat_params() {
  return json::Object{{"focused", false}, {"minimized", false}, {"visible", true}};
}

// The frame loop of a preview whose session was obtained; the caller stops
// the session on every way out.
asio::awaitable<Result<json::Value>> preview_frames(control::ControlClient& owner,
                                                    std::optional<control::ControlClient>& frames_client,
                                                    const CliRequest& request, const json::Value& session,
                                                    const std::string& session_id, const std::string& capability,
                                                    const ClientEnvironment& environment) {
  auto second = co_await connect_client(request.data_dir, environment);
  if (!second) co_return std::unexpected(second.error());
  frames_client.emplace(std::move(*second));
  environment.write_line(json::to_text(json::Value(json::Object{{"preview", session}})));
  const runtime::Clock& clock = environment.clock();
  runtime::Clock::SteadyTime last_heartbeat = clock.steady_now();
  runtime::Clock::SteadyTime last_fresh = last_heartbeat;
  std::optional<std::uint64_t> last_sequence;
  std::uint64_t printed = 0;
  while (true) {
    if (clock.steady_now() - last_heartbeat > seconds(3)) {
      json::Value beat_params = heartbeat_params();
      auto beat = co_await send_request(owner, "gui.heartbeat", std::move(beat_params));
      if (!beat) co_return std::unexpected(beat.error());
      last_heartbeat = clock.steady_now();
    }
    json::Value params(json::Object{{"capability", capability}, {"session_id", session_id}});
    auto frame = co_await send_request(*frames_client, "preview.frame", std::move(params));
    if (!frame) co_return std::unexpected(frame.error());
    const json::Value* active = frame->find("active");
    const json::Value* error = frame->find("error");
    const json::Value* image = frame->find("image");
    if (!active || *active != json::Value(true) || (error && !error->is_null()) || !image || !image->is_string()) {
      co_return fail("Preview stopped; inspect the device or owner session");
    }
    std::optional<std::uint64_t> sequence;
    if (const json::Value* s = frame->find("sequence"); s && s->kind() == json::Value::Kind::kUnsigned) {
      sequence = s->as_unsigned();
    }
    if (sequence != last_sequence) {
      environment.write_line(json::to_text(*frame));
      last_sequence = sequence;
      last_fresh = clock.steady_now();
      ++printed;
      if (request.count && printed >= *request.count) co_return json::Value(json::Object{{"frames", printed}});
    }
    if (clock.steady_now() - last_fresh > seconds(5)) co_return fail("Preview did not produce fresh frames");
    co_await clock.wait_until(clock.steady_now() + milliseconds(250));
  }
}

asio::awaitable<Result<json::Value>> watch_preview(control::ControlClient& owner, const CliRequest& request,
                                                   const ClientEnvironment& environment) {
  if (request.count && *request.count == 0) co_return fail("Frame count must be positive");
  json::Value beat_params = heartbeat_params();
  auto beat = co_await send_request(owner, "gui.heartbeat", std::move(beat_params));
  if (!beat) co_return std::unexpected(beat.error());
  json::Value empty(json::Object{});
  auto started = co_await send_request(owner, "preview.start", std::move(empty));
  if (!started) co_return std::unexpected(started.error());
  const json::Value* session = started->find("session");
  const json::Value* session_id = session && session->is_object() ? session->find("session_id") : nullptr;
  if (!session_id || !session_id->is_string()) co_return fail("Preview returned no session");
  const json::Value* capability = started->find("capability");
  if (!capability || !capability->is_string()) co_return fail("Preview returned no capability");
  const std::string id = session_id->as_string();
  std::optional<control::ControlClient> frames_client;
  auto outcome = co_await preview_frames(owner, frames_client, request, *session, id, capability->as_string(),
                                         environment);
  frames_client.reset();
  json::Value stop(json::Object{{"session_id", id}});
  platform::discard_result("stop_camera_preview", co_await send_request(owner, "stop_camera_preview", std::move(stop)));
  co_return outcome;
}

// The closing value of a streaming command, its lines written as they come.
asio::awaitable<Result<json::Value>> stream(control::ControlClient& client, const CliRequest& request,
                                            const ClientEnvironment& environment) {
  if (request.method == "events.watch") co_return co_await watch_events(client, request, environment);
  if (request.method == "preview.watch") co_return co_await watch_preview(client, request, environment);
  co_return co_await follow_operation(client, request, environment);
}

}  // namespace

asio::awaitable<Result<control::ControlClient>> connect_client(const std::string& data_dir,
                                                               const ClientEnvironment& environment) {
  // Named first: g++ 12 mishandles temporaries inside a co_await expression.
  control::ControlPlatform platform = environment.platform;
  std::string dir = data_dir;
  co_return co_await control::ControlClient::connect(std::move(dir), std::nullopt, std::move(platform));
}

bool is_streaming_method(std::string_view method) {
  return method == "operations.follow" || method == "events.watch" || method == "preview.watch";
}

asio::awaitable<Result<json::Value>> send_request(control::ControlClient& client, std::string method,
                                                  json::Value params, std::optional<std::string> request_key) {
  co_return co_await client.request(std::move(method), std::move(params), std::move(request_key));
}

asio::awaitable<Result<json::Value>> control_call(std::string data_dir, std::string method, json::Value params,
                                                  std::optional<std::string> request_key,
                                                  const ClientEnvironment& environment) {
  auto client = co_await connect_client(data_dir, environment);
  if (!client) co_return std::unexpected(client.error());
  co_return co_await send_request(*client, std::move(method), std::move(params), std::move(request_key));
}

asio::awaitable<Result<std::string>> execute(CliRequest request, const ClientEnvironment& environment) {
  auto client = co_await connect_client(request.data_dir, environment);
  if (!client) co_return std::unexpected(client.error());
  if (request.password) {
    json::Value unlock(json::Object{{"password", *request.password}});
    auto unlocked = co_await send_request(*client, "unlock_history", std::move(unlock));
    if (!unlocked) co_return std::unexpected(unlocked.error());
  }
  if (!is_streaming_method(request.method)) {
    // Printed as it came: the result is checked, not built and written again.
    co_return co_await client->request_text(std::move(request.method), std::move(request.params),
                                            std::move(request.request_key), request.expected_revision);
  }
  auto closing = co_await stream(*client, request, environment);
  if (!closing) co_return std::unexpected(closing.error());
  co_return json::to_text(*closing);
}

}  // namespace vurn::cli
