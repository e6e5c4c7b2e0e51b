#include "control/client.h"

#include <boost/asio/this_coro.hpp>

#include <chrono>

#include "control/chunks.h"
#include "control/deadline.h"
#include "control/endpoint.h"
#include "control/owner_credential.h"
#include "domain/json/kept_member.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "platform/protection/secure_wipe.h"
#include "platform/sockets/control_directory.h"
#include "platform/sockets/unix_socket.h"

namespace vurn::control {
namespace asio = boost::asio;
namespace json = domain::json;

namespace {

constexpr auto kBusyLimit = std::chrono::seconds(3);
constexpr auto kBusyRetry = std::chrono::milliseconds(25);
constexpr auto kAuthenticationLimit = std::chrono::seconds(3);
constexpr auto kRequestLimit = std::chrono::seconds(960);
constexpr const char* kRequestTimeoutText = "Control request timed out; query the operation before repeating";
constexpr const char* kUnavailable = kServiceUnavailableText;

}  // namespace

Result<ControlPlatform> ControlPlatform::system() {
  auto protection = platform::DataProtection::for_current_user();
  if (!protection) return std::unexpected(protection.error());
  return ControlPlatform{std::make_shared<platform::DataProtection>(std::move(*protection)),
                         std::make_shared<platform::SystemIdentityReader>()};
}

asio::awaitable<Result<std::optional<ReadResponse>>> round_trip(ControlSocket& socket, const json::Value& request,
                                                                bool keep_result_text) {
  if (auto written = co_await write_frame(socket, request); !written) co_return std::unexpected(written.error());
  ChunkAssembler assembler;
  for (;;) {
    auto frame = co_await read_frame(socket);
    if (!frame) co_return std::unexpected(frame.error());
    if (!*frame) co_return std::optional<ReadResponse>();
    // A piece has no result: what is kept is always the result of this frame's response.
    ReadResponse read;
    if (keep_result_text) {
      auto kept = json::parse_keeping_member(**frame, "result");
      if (!kept) co_return std::unexpected(kept.error());
      if (kept->text) read.result_text = std::string(*kept->text);
      read.message = std::move(kept->rest);
    } else {
      auto message = json::parse(**frame);
      if (!message) co_return std::unexpected(message.error());
      read.message = std::move(*message);
    }
    auto outcome = assembler.accept(std::move(read.message));
    if (!outcome) co_return std::unexpected(outcome.error());
    if (auto* complete = std::get_if<json::Value>(&*outcome)) {
      read.message = std::move(*complete);
      co_return std::optional<ReadResponse>(std::move(read));
    }
  }
}

Result<json::Value> response_result(json::Value&& response) {
  if (!response.is_object()) return fail("Service response has no result");
  json::Object& members = response.as_object();
  auto found = members.find("result");
  if (found == members.end()) return fail("Service response has no result");
  return std::move(found->second);
}

json::Value request_message(std::uint64_t id, std::string method, json::Value params,
                            std::optional<std::string> request_key, std::optional<std::uint64_t> expected_revision) {
  return json::Value(json::Object{
      {"expected_revision", expected_revision ? json::Value(*expected_revision) : json::Value()},
      {"id", json::Value(id)},
      {"jsonrpc", "2.0"},
      {"method", json::Value(std::move(method))},
      {"params", std::move(params)},
      {"request_key", request_key ? json::Value(std::move(*request_key)) : json::Value()}});
}

asio::awaitable<Result<ControlClient>> ControlClient::connect(std::string data_dir,
                                                              std::optional<std::string> client_name,
                                                              ControlPlatform platform) {
  auto directory = canonical_directory(data_dir, "Service connection directory unavailable");
  if (!directory) co_return std::unexpected(directory.error());
  auto credential = read_owner_credential(*directory, *platform.protection);
  if (!credential) co_return std::unexpected(credential.error());
  if (!*credential) co_return fail("Local connection credential unavailable; start the Service explicitly");
  std::string token = std::move(**credential);
  platform::WipeOnExit wipe(token);

  auto pipe_directory = canonical_directory(data_dir, "Pipe dataset unavailable");
  if (!pipe_directory) co_return std::unexpected(pipe_directory.error());
  if (auto runtime_dir = platform::prepare_control_directory(); !runtime_dir) {
    co_return std::unexpected(runtime_dir.error());
  }
  auto identity = platform::PipePeerIdentity::of_process(*platform.identity);
  if (!identity) co_return std::unexpected(identity.error());
  auto name = pipe_endpoint_name(*identity, *pipe_directory);
  if (!name) co_return std::unexpected(name.error());
  auto path = control_socket_path(*name);
  if (!path) co_return std::unexpected(path.error());

  auto executor = co_await asio::this_coro::executor;
  auto socket = std::make_unique<ControlSocket>(executor);
  if (!platform.clock) platform.clock = platform::system_clock();
  const runtime::Clock& clock = *platform.clock;
  const auto deadline = clock.steady_now() + kBusyLimit;
  for (;;) {
    boost::system::error_code ec;
    socket->open(asio::local::stream_protocol(), ec);
    if (ec) co_return fail(Error::unavailable(kUnavailable));
    const auto state = platform::connect_unix_stream(socket->native_handle(), *path);
    if (state == platform::ConnectState::connected) break;
    socket->close(ec);
    if (state == platform::ConnectState::unavailable || clock.steady_now() >= deadline) {
      co_return fail(Error::unavailable(kUnavailable));
    }
    co_await clock.wait_until(clock.steady_now() + kBusyRetry);
  }

  auto peer = platform::socket_peer_credentials(socket->native_handle());
  if (!peer) co_return fail("Private pipe server identity does not match this user logon");
  auto server = platform::PipePeerIdentity::of_process_id(*platform.identity, *peer);
  if (!server) co_return std::unexpected(server.error());
  if (*server != *identity) co_return fail("Private pipe server identity does not match this user logon");

  if (!is_sendable_credential(token)) co_return fail("Invalid owner connection credential");
  json::Object params{{"token", json::Value(token)}};
  if (client_name) params.emplace("client", json::Value(*client_name));
  ControlClient client(std::move(socket), platform.clock);
  // Arguments named first: g++ 12 destroys temporaries of a co_await expression twice.
  std::string method = "session.authenticate";
  json::Value authentication(std::move(params));
  auto authenticated = co_await client.request_within(
      kAuthenticationLimit, "Owner authentication handshake timed out; Service readiness is not confirmed",
      std::move(method), std::move(authentication), std::nullopt, std::nullopt);
  if (!authenticated) co_return std::unexpected(authenticated.error());
  co_return std::move(client);
}

asio::awaitable<Result<json::Value>> ControlClient::request(std::string method, json::Value params,
                                                            std::optional<std::string> request_key,
                                                            std::optional<std::uint64_t> expected_revision) {
  return request_within(kRequestLimit, kRequestTimeoutText,
                        std::move(method), std::move(params), std::move(request_key),
                        expected_revision);
}

asio::awaitable<Result<json::Value>> ControlClient::request_within(std::chrono::steady_clock::duration limit,
                                                                   const char* timeout_text, std::string method, json::Value params,
                                                                   std::optional<std::string> request_key,
                                                                   std::optional<std::uint64_t> expected_revision) {
  auto response = co_await exchange(limit, timeout_text, std::move(method), std::move(params), std::move(request_key),
                                    expected_revision, false);
  if (!response) co_return std::unexpected(response.error());
  co_return response_result(std::move(response->message));
}

asio::awaitable<Result<std::string>> ControlClient::request_text(std::string method, json::Value params,
                                                                 std::optional<std::string> request_key,
                                                                 std::optional<std::uint64_t> expected_revision) {
  auto response = co_await exchange(kRequestLimit, kRequestTimeoutText, std::move(method), std::move(params),
                                    std::move(request_key), expected_revision, true);
  if (!response) co_return std::unexpected(response.error());
  if (response->result_text) co_return std::move(*response->result_text);
  auto result = response_result(std::move(response->message));
  if (!result) co_return std::unexpected(result.error());
  co_return json::to_text(*result);
}

asio::awaitable<Result<ReadResponse>> ControlClient::exchange(std::chrono::steady_clock::duration limit,
                                                              const char* timeout_text, std::string method,
                                                              json::Value params,
                                                              std::optional<std::string> request_key,
                                                              std::optional<std::uint64_t> expected_revision,
                                                              bool keep_result_text) {
  const std::uint64_t id = ++last_id_;
  const json::Value request_value =
      request_message(id, std::move(method), std::move(params), std::move(request_key), expected_revision);
  auto exchanged = co_await within(*clock_, limit, round_trip(*socket_, request_value, keep_result_text));
  if (!exchanged) co_return fail(timeout_text);
  if (!*exchanged) co_return fail("Service connection failed; outcome may require operation lookup");
  if (!**exchanged) co_return fail("Service connection closed");
  ReadResponse& read = ***exchanged;
  const json::Value& response = read.message;
  const json::Value* version = response.find("jsonrpc");
  const json::Value* response_id = response.find("id");
  if (!version || !version->is_string() || version->as_string() != "2.0" || !response_id ||
      response_id->kind() != json::Value::Kind::kUnsigned || response_id->as_unsigned() != id) {
    co_return fail("Mismatched service response");
  }
  if (const json::Value* error = response.find("error")) {
    const json::Value* code = error->find("code");
    const json::Value* message = error->find("message");
    co_return fail((code && code->is_string() ? code->as_string() : std::string("unknown")) + ": " +
                   (message && message->is_string() ? message->as_string() : std::string("Request failed")));
  }
  co_return std::move(read);
}

}  // namespace vurn::control
