#include "app/actions/settings_actions.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/core/app_core.h"
#include "app/core/settings_update.h"
#include "app/history/history_guard.h"
#include "runtime/timer.h"

namespace vurn::app::actions {
namespace {

namespace asio = boost::asio;
namespace json = domain::json;
using router::Action;
using router::ActionCall;
using router::ActionResult;
using Answer = asio::awaitable<ActionResult>;

// The saved settings as clients see them: never the legacy calendar link.
json::Value public_settings(const domain::model::Settings& settings) {
  json::Value value = settings.to_json_value();
  if (value.is_object()) value.as_object().erase("calendar_ics_url");
  return value;
}

// Whether something accepts a TCP connection on 127.0.0.1:port in time.
asio::awaitable<bool> accepts_connection(std::uint16_t port, std::chrono::steady_clock::duration timeout) {
  auto executor = co_await asio::this_coro::executor;
  // Shared with the timer's handler, which may run after this frame ended.
  struct Probe {
    explicit Probe(const asio::any_io_executor& e) : socket(e) {}
    asio::ip::tcp::socket socket;
    bool timed_out = false;
  };
  auto probe = std::make_shared<Probe>(executor);
  asio::steady_timer timer(executor, timeout);
  timer.async_wait([probe](const boost::system::error_code& error) {
    if (error) return;
    probe->timed_out = true;
    boost::system::error_code ignored;
    probe->socket.close(ignored);
  });
  boost::system::error_code error;
  co_await probe->socket.async_connect({asio::ip::make_address_v4("127.0.0.1"), port},
                                       asio::redirect_error(asio::use_awaitable, error));
  timer.cancel();
  boost::system::error_code ignored;
  probe->socket.close(ignored);
  co_return !error && !probe->timed_out;
}

// Waits until the listener serves what the settings ask for: nothing bound
// when disabled, else the saved host and port answering on loopback.
asio::awaitable<Result<void>> wait_for_listener(core::AppCore& core, const domain::model::ServerSettings& wanted,
                                                const ListenerWait& wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait.deadline;
  for (;;) {
    bool running = false;
    std::optional<domain::model::ServerSettings> bound;
    std::optional<std::string> last_error;
    {
      auto state = co_await core.delivery.lock();
      if (!state) co_return std::unexpected(state.error());
      running = (*state)->api_running;
      bound = (*state)->api_bound;
      last_error = (*state)->api_error;
    }
    if (!bound && !wanted.enabled) co_return Result<void>{};
    if (running && bound && bound->host == wanted.host && bound->port == wanted.port &&
        co_await accepts_connection(bound->port, wait.connect_timeout)) {
      co_return Result<void>{};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      co_return fail(std::string(kListenerNotReadyPrefix) + last_error.value_or(kListenerWaitTimedOutText));
    }
    co_await runtime::sleep_for(wait.poll);
  }
}

json::Value mute_patch(bool muted) {
  json::Value patch(json::Object{});
  patch.set("muted", json::Value(muted));
  return patch;
}

Answer action_set_muted(const ActionCall& call, router::MutedParams params) {
  auto updated = co_await core::update_settings(*call.core, mute_patch(params.muted), std::nullopt);
  if (!updated) co_return std::unexpected(updated.error());
  co_return json::Value();
}

Answer action_update_settings(const ActionCall& call, router::PatchParams params, ListenerWait wait) {
  if (auto open = co_await history::history_unlocked(*call.core, call.context); !open) {
    co_return std::unexpected(open.error());
  }
  const bool listener_change = params.patch.find("server") != nullptr;
  auto saved = co_await core::update_settings(*call.core, std::move(params.patch),
                                              call.context ? call.context->expected_revision : std::nullopt);
  if (!saved) co_return std::unexpected(saved.error());
  if (listener_change) {
    if (auto ready = co_await wait_for_listener(*call.core, saved->server, wait); !ready) {
      co_return std::unexpected(ready.error());
    }
  }
  co_return public_settings(*saved);
}

}  // namespace

void add_settings_actions(router::ActionTable& table, ListenerWait wait) {
  table.add<Action::set_muted>(action_set_muted);
  table.add<Action::update_settings>([wait](const ActionCall& call, router::PatchParams params) {
    return action_update_settings(call, std::move(params), wait);
  });
}

}  // namespace vurn::app::actions
