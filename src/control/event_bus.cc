#include "control/event_bus.h"

#include <deque>
#include <list>
#include <mutex>

#include "platform/clock/system_clock.h"
#include "platform/protection/random_uuid.h"
#include "runtime/notify.h"

namespace vurn::control {

json::Value ChangeEvent::to_json() const {
  return json::Object{{"boot_id", json::Value(boot_id)},
                      {"resource", json::Value(resource)},
                      {"seq", json::Value(seq)}};
}

struct EventReceiver::State {
  std::weak_ptr<EventBus::Core> bus;
  std::shared_ptr<const runtime::Clock> clock;
  runtime::Notify wake;
  std::uint64_t next_seq = 0;
};

struct EventBus::Core {
  std::size_t capacity = 1;
  std::shared_ptr<const runtime::Clock> clock;
  std::string boot_id;
  mutable std::mutex mutex;
  std::uint64_t seq = 0;
  std::deque<ChangeEvent> kept;
  std::list<std::weak_ptr<EventReceiver::State>> receivers;
  runtime::Notify receivers_changed;

  // With `mutex` held.
  std::size_t prune() {
    receivers.remove_if([](const auto& weak) { return weak.expired(); });
    return receivers.size();
  }
};

EventBus::EventBus(std::size_t capacity, std::shared_ptr<const runtime::Clock> clock)
    : core_(std::make_shared<Core>()) {
  core_->capacity = capacity == 0 ? 1 : capacity;
  core_->clock = clock ? std::move(clock) : platform::system_clock();
  // Without secure random bytes the service cannot make any identifier.
  auto boot_id = platform::random_uuid_v4();
  if (!boot_id) std::abort();
  core_->boot_id = std::move(*boot_id);
}

EventBus::~EventBus() {
  std::list<std::shared_ptr<EventReceiver::State>> waiting;
  {
    std::lock_guard lock(core_->mutex);
    for (auto& weak : core_->receivers) {
      if (auto state = weak.lock()) waiting.push_back(std::move(state));
    }
  }
  core_.reset();
  for (auto& state : waiting) state->wake.notify_one();
}

void EventBus::publish(std::string resource) {
  std::list<std::shared_ptr<EventReceiver::State>> waiting;
  {
    std::lock_guard lock(core_->mutex);
    core_->seq += 1;
    core_->kept.push_back(ChangeEvent{core_->boot_id, core_->seq, std::move(resource)});
    if (core_->kept.size() > core_->capacity) core_->kept.pop_front();
    for (auto& weak : core_->receivers) {
      if (auto state = weak.lock()) waiting.push_back(std::move(state));
    }
  }
  for (auto& state : waiting) state->wake.notify_one();
}

std::pair<ChangeEvent, EventReceiver> EventBus::subscribe() {
  auto state = std::make_shared<EventReceiver::State>();
  state->bus = core_;
  state->clock = core_->clock;
  std::lock_guard lock(core_->mutex);
  state->next_seq = core_->seq + 1;
  core_->prune();
  core_->receivers.push_back(state);
  return {ChangeEvent{core_->boot_id, core_->seq, "watermark"}, EventReceiver(std::move(state))};
}

const std::string& EventBus::boot_id() const { return core_->boot_id; }

std::size_t EventBus::receiver_count() const {
  std::lock_guard lock(core_->mutex);
  return core_->prune();
}

EventReceiver::EventReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
EventReceiver::EventReceiver(EventReceiver&&) noexcept = default;
EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
  if (this != &other) {
    auto old = std::exchange(state_, std::move(other.state_));
    if (old) {
      auto bus = old->bus.lock();
      old.reset();
      if (bus) bus->receivers_changed.notify_all();
    }
  }
  return *this;
}

EventReceiver::~EventReceiver() {
  if (!state_) return;
  auto bus = state_->bus.lock();
  state_.reset();
  if (bus) bus->receivers_changed.notify_all();
}

boost::asio::awaitable<EventReceiver::Next> EventReceiver::next(std::chrono::steady_clock::duration wait) {
  auto state = state_;
  const runtime::Clock& clock = *state->clock;
  const auto deadline = clock.steady_now() + wait;
  for (;;) {
    {
      auto bus = state->bus.lock();
      if (!bus) co_return Next(Closed{});
      std::lock_guard lock(bus->mutex);
      if (!bus->kept.empty() && state->next_seq <= bus->kept.back().seq) {
        const std::uint64_t oldest = bus->kept.front().seq;
        if (state->next_seq < oldest) {
          state->next_seq = oldest;
          co_return Next(Lagged{});
        }
        ChangeEvent event = bus->kept[state->next_seq - oldest];
        state->next_seq += 1;
        co_return Next(std::optional<ChangeEvent>(std::move(event)));
      }
    }
    if (!co_await state->wake.wait_until(clock, deadline)) co_return Next(std::optional<ChangeEvent>());
  }
}

boost::asio::awaitable<void> wait_for_no_receivers(const EventBus& bus,
                                                   std::chrono::steady_clock::duration limit) {
  auto core = bus.core_;
  const runtime::Clock& clock = *core->clock;
  const auto deadline = clock.steady_now() + limit;
  while (bus.receiver_count() > 0) {
    // Receivers that go away wake this wait; the short bound covers one that
    // went between the count and the wait.
    const auto step = std::min(deadline, clock.steady_now() + std::chrono::milliseconds(50));
    co_await core->receivers_changed.wait_until(clock, step);
    if (clock.steady_now() >= deadline) co_return;
  }
}

boost::asio::awaitable<void> publish_app_quit(EventBus& bus) {
  bus.publish("app.quit");
  co_await wait_for_no_receivers(bus, std::chrono::seconds(2));
}

boost::asio::awaitable<std::expected<json::Value, ControlError>> events_subscribe(
    EventBus& bus, EventSubscription& subscription) {
  auto [watermark, receiver] = bus.subscribe();
  auto guard = co_await subscription.lock.lock();
  if (!guard) co_return std::unexpected(ControlError{"unavailable", "Event stream closed"});
  subscription.receiver.reset();
  subscription.receiver.emplace(std::move(receiver));
  co_return watermark.to_json();
}

boost::asio::awaitable<std::expected<json::Value, ControlError>> events_next(
    EventSubscription& subscription) {
  auto guard = co_await subscription.lock.lock();
  if (!guard) co_return std::unexpected(ControlError{"unavailable", "Event stream closed"});
  if (!subscription.receiver) {
    co_return std::unexpected(ControlError{"invalid_request", "Subscribe before receiving events"});
  }
  auto next = co_await subscription.receiver->next(std::chrono::seconds(1));
  if (std::holds_alternative<EventReceiver::Closed>(next)) {
    co_return std::unexpected(ControlError{"unavailable", "Event stream closed"});
  }
  if (std::holds_alternative<EventReceiver::Lagged>(next)) {
    co_return json::Value(json::Object{{"resync_required", true}});
  }
  const auto& event = std::get<std::optional<ChangeEvent>>(next);
  co_return json::Value(json::Object{{"event", event ? event->to_json() : json::Value()}});
}

}  // namespace vurn::control
