#pragma once
// CoreServices: the router's view of the running service, over its AppCore
// and the host's session runtime; and the service's request handler, a
// router over it with the release action table. The service host makes one
// per run:
//
//   auto handler = make_service_router(core, context, {credential, options.workers, events.get()});

#include <memory>

#include "app/router/router.h"
#include "app/router/service_core.h"
#include "app/session_runtime.h"

namespace vurn::app::router {

class CoreServices final : public ServiceCore {
 public:
  // `session` may be null (no desktop launch, an empty host status).
  CoreServices(std::shared_ptr<core::AppCore> core, std::shared_ptr<SessionRuntime> session);

  const storage::Database& database() const override;
  core::AppCore* app_core() override { return core_.get(); }
  core::SettingsService* settings() override;
  core::DeliveryService* delivery() override;
  bool stopping() const override;
  boost::asio::awaitable<void> begin_stop() override;
  void notify_changed() override;
  boost::asio::awaitable<Result<void>> history_unlocked(const control::RequestContext& context) override;
  boost::asio::awaitable<void> release_connection(const control::ConnectionId& id) override;
  boost::asio::awaitable<std::optional<std::string>> playing_job() override;
  boost::asio::awaitable<domain::json::Value> health_report(bool workers_enabled) override;
  boost::asio::awaitable<domain::json::Value> diagnostics() override;
  boost::asio::awaitable<Result<void>> open_gui() override;

 private:
  std::shared_ptr<core::AppCore> core_;
  std::shared_ptr<SessionRuntime> session_;
};

// The router over CoreServices and the release table, owning both; the event
// bus must outlive it.
std::shared_ptr<control::RequestHandler> make_service_router(std::shared_ptr<core::AppCore> core,
                                                             std::shared_ptr<SessionRuntime> session,
                                                             RouterSettings settings);

}  // namespace vurn::app::router
