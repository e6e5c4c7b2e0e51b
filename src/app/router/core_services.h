#pragma once
// CoreServices: the router's view of the running service, over its AppCore
// and the host's session runtime. The service host makes one per run:
//
//   auto services = std::make_shared<CoreServices>(core, session);
//   auto table = std::make_shared<ActionTable>(release_action_table());
//   auto router = std::make_shared<Router>(*services, *table,
//       RouterSettings{credential, options.workers, events.get()});
//
// The services, the table and the core must outlive the router.

#include <memory>

#include "app/router/service_core.h"
#include "app/session_runtime.h"

namespace vurn::app::router {

class CoreServices final : public ServiceCore {
 public:
  // `session` may be null (no desktop launch, an empty host status).
  CoreServices(std::shared_ptr<core::AppCore> core, std::shared_ptr<SessionRuntime> session);

  const storage::Database& database() const override;
  core::AppCore* app_core() override { return core_.get(); }
  bool stopping() const override;
  boost::asio::awaitable<void> begin_stop() override;
  void notify_changed() override;
  boost::asio::awaitable<Result<void>> history_unlocked(const control::RequestContext& context) override;
  boost::asio::awaitable<void> release_connection(const control::ConnectionId& id) override;
  boost::asio::awaitable<std::optional<std::string>> playing_job() override;
  boost::asio::awaitable<domain::json::Value> health_report(bool workers_enabled, bool sms_source_enabled) override;
  boost::asio::awaitable<domain::json::Value> diagnostics() override;
  boost::asio::awaitable<Result<void>> open_gui() override;

 private:
  std::shared_ptr<core::AppCore> core_;
  std::shared_ptr<SessionRuntime> session_;
};

}  // namespace vurn::app::router
