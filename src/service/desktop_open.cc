#include "service/desktop_open.h"

#include <utility>

#include "control/deadline.h"
#include "runtime/timer.h"

namespace vurn::service {
namespace {

namespace json = domain::json;
using Clock = std::chrono::steady_clock;

bool is_true(const json::Value* value) { return value != nullptr && value->is_bool() && value->as_bool(); }
bool is_false(const json::Value* value) { return value != nullptr && value->is_bool() && !value->as_bool(); }

}  // namespace

boost::asio::awaitable<Result<void>> request_desktop_open(lifecycle::StartOptions options, lifecycle::StartHooks hooks,
                                                          DesktopOpenTiming timing) {
  const std::string data_dir = options.data_dir;
  control::ControlPlatform platform = hooks.platform;
  auto started = co_await lifecycle::start_service(std::move(options), std::move(hooks));
  if (!started) co_return std::unexpected(started.error());
  // The start's own ownership check gave the canonical directory; the
  // service answered for it, so the name given reaches it as well.
  std::string dir = data_dir;
  auto client = co_await control::ControlClient::connect(std::move(dir), std::nullopt, std::move(platform));
  if (!client) co_return std::unexpected(client.error());

  const Clock::time_point deadline = Clock::now() + timing.observation;
  while (true) {
    json::Value params(json::Object{});
    auto status = co_await control::within(timing.status_limit, client->request("service.status", std::move(params)));
    if (!status) co_return fail("Session observation timed out; GUI was not requested");
    if (!*status) co_return std::unexpected(status->error());
    const json::Value* host = (*status)->find("host");
    const json::Value* observer = host ? host->find("session_observer_active") : nullptr;
    if (is_true(observer)) {
      if (!is_false(host->find("session_blocked"))) co_return fail("User session is locked or inactive");
      break;
    }
    if (Clock::now() >= deadline) co_return fail("Session observer is unavailable; GUI was not requested");
    co_await runtime::sleep_for(timing.poll);
  }

  json::Value params(json::Object{});
  auto opened = co_await control::within(timing.open_limit, client->request("service.open_gui", std::move(params)));
  if (!opened) co_return fail("GUI request outcome unknown; inspect the existing client before retrying");
  if (!*opened) co_return std::unexpected(opened->error());
  co_return Result<void>{};
}

}  // namespace vurn::service
