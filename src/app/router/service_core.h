#pragma once
// ServiceCore: what the request router needs of the running service's core
// (the database, the stopping state, the history guard, the delivery state it
// reads for status, diagnostics and playback links, the desktop launch). The
// service implements it over its AppCore; router tests implement it over a
// real database. Every member may be called from any runtime thread.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "control/request_handler.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "storage/stores/revisions/configuration_revision.h"

namespace vurn::storage {
class Database;
}
namespace vurn::app::core {
class AppCore;
class DeliveryService;
class SettingsService;
}  // namespace vurn::app::core

namespace vurn::app::router {

class ServiceCore {
 public:
  virtual ~ServiceCore() = default;

  virtual const storage::Database& database() const = 0;
  // Handed to the action handlers; none where the core is not an AppCore.
  virtual core::AppCore* app_core() { return nullptr; }
  // The core's settings and delivery services; none where app_core() is none.
  virtual core::SettingsService* settings() { return nullptr; }
  virtual core::DeliveryService* delivery() { return nullptr; }

  virtual bool stopping() const = 0;
  // The core becomes stopping; never cleared.
  virtual boost::asio::awaitable<void> begin_stop() = 0;
  virtual void notify_changed() = 0;

  // Succeeds while the history is not locked for the calling connection;
  // fails with history::kUnlockHistoryFirstText.
  virtual boost::asio::awaitable<Result<void>> history_unlocked(const control::RequestContext& context) = 0;
  // Forgets what the core holds for a connection that ended.
  virtual boost::asio::awaitable<void> release_connection(const control::ConnectionId& id) = 0;

  // The job playing now, read under the delivery lock.
  virtual boost::asio::awaitable<std::optional<std::string>> playing_job() = 0;
  // The health report, from what the core keeps for it in memory: it waits
  // for no lock and no database call.
  virtual boost::asio::awaitable<domain::json::Value> health_report(bool workers_enabled) = 0;
  // {"api_bound", "api_running", "capabilities", "data_dir", "log_dir"}.
  virtual boost::asio::awaitable<domain::json::Value> diagnostics() = 0;
  // Opens the desktop program through the core's desktop host.
  virtual boost::asio::awaitable<Result<void>> open_gui() = 0;

  // Refreshes a mail source's credential binding before its revision is
  // checked; empty without file configuration.
  virtual storage::db_revisions::MailBindingRefresh mail_binding_refresh() const { return {}; }
};

}  // namespace vurn::app::router
