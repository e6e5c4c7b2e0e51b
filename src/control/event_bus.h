#pragma once
// EventBus: the service's change-event channel. Publishers put resource
// names on it; every receiver sees each event published after it was made,
// as long as it stays within the last `capacity` events (a receiver that
// falls further behind is told to resync and goes on with the oldest event
// kept). Each event carries the bus's boot id and a sequence number that
// publishing and subscribing take under one lock. Thread-safe.
//
//   EventBus bus(128);
//   auto [watermark, receiver] = bus.subscribe();
//   bus.publish("workspace");
//   auto next = co_await receiver.next(std::chrono::seconds(1));

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "control/request.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "runtime/async_mutex.h"
#include "runtime/clock.h"

namespace vurn::control {

struct ChangeEvent {
  std::string boot_id;
  std::uint64_t seq = 0;
  std::string resource;

  json::Value to_json() const;
  friend bool operator==(const ChangeEvent&, const ChangeEvent&) = default;
};

class EventReceiver;

class EventBus {
 public:
  // A capacity of 0 is taken as 1. The waits of its receivers and of
  // wait_for_no_receivers run on `clock` (by default the system's).
  explicit EventBus(std::size_t capacity, std::shared_ptr<const runtime::Clock> clock = nullptr);
  ~EventBus();
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  void publish(std::string resource);
  // The watermark event (resource "watermark", the current seq) and a new
  // receiver, which sees exactly the events with a greater seq.
  std::pair<ChangeEvent, EventReceiver> subscribe();

  const std::string& boot_id() const;
  std::size_t receiver_count() const;

 private:
  friend class EventReceiver;
  friend boost::asio::awaitable<void> wait_for_no_receivers(const EventBus&,
                                                            std::chrono::steady_clock::duration);
  struct Core;
  std::shared_ptr<Core> core_;
};

class EventReceiver {
 public:
  struct Lagged {};
  struct Closed {};
  // An event, nothing within the wait, a lag, or the end of the bus.
  using Next = std::variant<std::optional<ChangeEvent>, Lagged, Closed>;

  EventReceiver(EventReceiver&&) noexcept;
  EventReceiver& operator=(EventReceiver&&) noexcept;
  ~EventReceiver();

  boost::asio::awaitable<Next> next(std::chrono::steady_clock::duration wait);

 private:
  friend class EventBus;
  struct State;
  explicit EventReceiver(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Waits until the bus has no receivers left or `limit` has passed.
boost::asio::awaitable<void> wait_for_no_receivers(const EventBus& bus,
                                                   std::chrono::steady_clock::duration limit);

// Publishes "app.quit", then waits until nobody is subscribed or 2 s passed.
boost::asio::awaitable<void> publish_app_quit(EventBus& bus);

// One connection's slot for at most one receiver, behind its own lock.
struct EventSubscription {
  runtime::AsyncMutex lock;
  std::optional<EventReceiver> receiver;
};

// The control methods "events.subscribe" and "events.next" for one
// connection's subscription.
boost::asio::awaitable<std::expected<json::Value, ControlError>> events_subscribe(
    EventBus& bus, EventSubscription& subscription);
boost::asio::awaitable<std::expected<json::Value, ControlError>> events_next(
    EventSubscription& subscription);

}  // namespace vurn::control
