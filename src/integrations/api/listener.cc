/*
 * Keeps the local API's listener in step with the server settings. serve_local_api loops: it reads
 * the settings, rests while they are disabled, otherwise binds and serves until
 * local_api_shutdown_signal completes or accepting fails, then reads them again. Each stage
 * records its outcome in the core's ApiStatus and then calls notify_changed, so the status has to
 * be changed before the notice goes out. Waiting for a settings write is shared by the disabled
 * state and the shutdown signal.
 */
#include "integrations/api/listener.h"

#include "integrations/api/http_server.h"
#include "integrations/api/router.h"
#include "platform/log/log.h"
#include "platform/log/log_field.h"
#include "runtime/timer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace vurn::integrations::api {

namespace asio = boost::asio;
using asio::ip::tcp;
using domain::model::ServerSettings;

namespace {

constexpr std::string_view kLogTarget = "vurn_desktop_lib::integrations::api";
constexpr std::chrono::seconds kRetryAfterFailure{5};
// A settings write wakes the listener at once; this slow recheck only
// catches settings that can no longer be read (a broken lock serves nothing).
constexpr std::chrono::seconds kSettingsRecheck{30};

using SettingsWrites = runtime::WatchReceiver<ServerSettings>;
constexpr int kBacklog = 1024;

// Waits on the core's clock, the same one the settings recheck uses. A settings write does not cut
// this wait short.
asio::awaitable<void> pause(const LocalApiCore& core, std::chrono::steady_clock::duration length) {
  const runtime::Clock& clock = core.clock();
  co_await clock.wait_until(clock.steady_now() + length);
}

// Until the next settings write or the recheck; once no writer is left, the recheck alone.
asio::awaitable<void> await_settings_write(const LocalApiCore& core, SettingsWrites& writes) {
  using namespace asio::experimental::awaitable_operators;
  const runtime::Clock& clock = core.clock();
  const auto recheck = runtime::next_beat(clock.steady_now(), kSettingsRecheck);
  // Whichever wait ends first decides the index: 0 is the watch, 1 the recheck.
  const auto outcome = co_await (writes.changed() || clock.wait_until(recheck));
  // A false result from the watch means that no writer is left. Returning at once would make the
  // callers' loops spin, so the rest of the recheck time is waited out.
  if (outcome.index() == 0 && !std::get<0>(outcome)) co_await clock.wait_until(recheck);
}

asio::awaitable<void> change_status(LocalApiCore& core, std::function<void(ApiStatus&)> change) {
  co_await core.change_api_status(std::move(change));
}

// Disabled: the status is cleared, and a change is published only when
// there was something to clear.
asio::awaitable<void> rest_disabled(LocalApiCore& core, SettingsWrites& writes) {
  // Set by the callback and read only after change_status has completed. It lives in this
  // coroutine's frame, so the reference stays valid across the wait.
  bool was_set = false;
  std::function<void(ApiStatus&)> clear = [&was_set](ApiStatus& status) {
    was_set = status.running || status.bound || status.error;
    status = ApiStatus{};
  };
  co_await change_status(core, std::move(clear));
  if (was_set) core.notify_changed();
  co_await await_settings_write(core, writes);
}

void warn_when_exposed(const tcp::endpoint& endpoint, const std::string& address_text) {
  // Judges the address really bound rather than the configured text, so a host name that resolved
  // to loopback gives no warning.
  if (endpoint.address().is_loopback()) return;
  platform::log(platform::LogLevel::warn, kLogTarget,
                "LOCAL_API_NOT_LOOPBACK; address=" + address_text +
                    " detail=the local API accepts connections from other machines");
}

// A bind that keeps failing is logged once per failure text, and the bind
// that ends it once.
class BindFailureLog {
 public:
  void failed(const std::string& address_text, const std::string& error) {
    // An empty logged_ equals no text, so the first failure is always logged. serve_local_api puts
    // the address into the text, so the same cause on another address is logged again.
    if (logged_ == error) return;
    logged_ = error;
    platform::log(platform::LogLevel::warn, kLogTarget,
                  "LOCAL_API_BIND_FAILED;" + platform::log_field("address", address_text) +
                      platform::log_field("error", error));
  }
  void bound(const std::string& address_text) {
    // A bind with no logged failure before it stays silent.
    if (!logged_) return;
    logged_.reset();
    platform::log(platform::LogLevel::info, kLogTarget,
                  "LOCAL_API_BOUND;" + platform::log_field("address", address_text));
  }
  // Forgets the failure without logging a bind, so the same failure is logged afresh once the
  // server is enabled again.
  void disabled() { logged_.reset(); }

 private:
  std::optional<std::string> logged_;
};

}  // namespace

asio::awaitable<Result<tcp::acceptor>> bind_local_api(std::string host, std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  // as_tuple hands the error back as a value instead of throwing it. The port is passed as digits,
  // and numeric_service rules out a lookup by service name.
  auto [resolve_error, results] = co_await resolver.async_resolve(
      host, std::to_string(port), tcp::resolver::numeric_service, asio::as_tuple(asio::use_awaitable));
  if (resolve_error) co_return fail(resolve_error.message());
  // Stays the reported reason only if the resolver returns an empty list.
  std::string last_error = "could not resolve to any address";
  for (const auto& entry : results) {
    // One acceptor for each address: a failed one is closed at the end of its turn, before the
    // next address is tried.
    tcp::acceptor acceptor(executor);
    boost::system::error_code ec;
    const tcp::endpoint endpoint = entry.endpoint();
    acceptor.open(endpoint.protocol(), ec);
    // Each step runs only while ec is clear, so ec keeps the first failure of this address. The
    // option has to be set before bind to affect it.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(kBacklog, ec);
    if (!ec) co_return std::move(acceptor);
    last_error = ec.message();
  }
  co_return fail(last_error);
}

asio::awaitable<void> local_api_shutdown_signal(std::shared_ptr<LocalApiCore> core, ServerSettings bound,
                                                SettingsWrites writes) {
  for (;;) {
    co_await await_settings_write(*core, writes);
    const ServerSettings now = co_await core->server_settings();
    // Only these three fields matter; a write that leaves them as bound keeps the server running.
    if (!now.enabled || now.host != bound.host || now.port != bound.port) break;
  }
  // bound is left in place while requests under way finish; serve_local_api clears it once
  // serve_http has returned.
  std::function<void(ApiStatus&)> stopped = [](ApiStatus& status) { status.running = false; };
  co_await change_status(*core, std::move(stopped));
  core->notify_changed();
}

asio::awaitable<void> serve_local_api(std::shared_ptr<LocalApiCore> core) {
  BindFailureLog bind_log;
  // Taken before the first read: no write after a read goes unseen.
  SettingsWrites writes = core->server_settings_writes();
  for (;;) {
    const ServerSettings settings = co_await core->server_settings();
    if (!settings.enabled) {
      bind_log.disabled();
      co_await rest_disabled(*core, writes);
      continue;
    }
    const std::string address_text = settings.host + ":" + std::to_string(settings.port);
    auto acceptor = co_await bind_local_api(settings.host, settings.port);
    if (!acceptor) {
      const std::string error = "无法监听 " + address_text + "：" + acceptor.error().message();
      bind_log.failed(address_text, error);
      // The callback refers to locals of this loop turn, which is sound because change_status is
      // awaited before the turn ends.
      std::function<void(ApiStatus&)> failed = [&](ApiStatus& status) {
        status.running = false;
        status.bound.reset();
        status.error = error;
      };
      co_await change_status(*core, std::move(failed));
      core->notify_changed();
      // Settings changed during this pause are picked up when it ends, by the read at the top of
      // the loop.
      co_await pause(*core, kRetryAfterFailure);
      continue;
    }
    bind_log.bound(address_text);
    // If the endpoint cannot be read, local_endpoint returns a default one, whose address is not
    // loopback, so the warning is still given.
    boost::system::error_code ec;
    warn_when_exposed(acceptor->local_endpoint(ec), address_text);
    std::function<void(ApiStatus&)> serving = [&settings](ApiStatus& status) {
      status.running = true;
      status.bound = settings;
      status.error.reset();
    };
    co_await change_status(*core, std::move(serving));
    core->notify_changed();

    // The acceptor is moved away here and must not be used afterwards. The shutdown signal
    // compares later settings with the ones this bind used.
    auto served = co_await serve_http(std::move(*acceptor), local_api_router(core),
                                      local_api_shutdown_signal(core, settings, writes));
    std::function<void(ApiStatus&)> ended = [&served](ApiStatus& status) {
      status.running = false;
      status.bound.reset();
      // Only a failed accept sets an error; after an ordinary stop it stays cleared. The loop then
      // reads the settings again, which may lead to a new bind or to rest.
      if (!served) status.error = served.error().message();
    };
    co_await change_status(*core, std::move(ended));
    core->notify_changed();
  }
}

}  // namespace vurn::integrations::api
