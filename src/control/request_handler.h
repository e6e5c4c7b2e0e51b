#pragma once
// RequestHandler: how a control connection hands each admitted request on to
// the service (the request router implements it). The connection owns the
// transport; the handler answers values or control errors and never writes
// to the client.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "control/event_bus.h"
#include "control/request.h"
#include "domain/json/value.h"

namespace vurn::control {

// A random version-4 UUID in text form, made for every connection.
using ConnectionId = std::string;

// What a request task knows about its connection, for the whole of its run.
struct RequestContext {
  ConnectionId connection_id;
  std::shared_ptr<const std::atomic<bool>> alive;
  bool gui = false;
  // Who is on the other end, for the log: the client's own word at
  // authentication ("gui", "cli"; empty when it gave none) and its process.
  std::string client;
  int peer_pid = 0;
  // Set only for "update_settings", "adopt_legacy_theme" and
  // "clear_environment_override".
  std::optional<std::uint64_t> expected_revision;
  // The connection's change-event slot ("events.subscribe", "events.next").
  std::shared_ptr<EventSubscription> subscription;

  bool connection_alive() const { return alive && alive->load(); }
};

using RouterAnswer = std::expected<json::Value, ControlError>;

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;

  // Serves one request; runs in the request's own task.
  virtual boost::asio::awaitable<RouterAnswer> handle_request(const ControlRequest& request,
                                                              const RequestContext& context) = 0;
  // Whether the connection may still receive history; asked before every
  // piece of a chunked response.
  virtual boost::asio::awaitable<bool> history_unlocked(const RequestContext& context) = 0;
  // Drops what the service holds for a connection that ended (its history
  // unlock, leases and camera preview). Called once when the connection ends
  // and again by request tasks that finish after it.
  virtual boost::asio::awaitable<void> release_connection(const ConnectionId& id) = 0;
};

}  // namespace vurn::control
