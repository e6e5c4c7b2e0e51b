#pragma once
// LocalApiCore: what the local HTTP API needs of the service core, so that
// this layer stays below the core that implements it. The service passes its
// core through this interface; tests pass their own. Every member may be
// called from any thread of the service runtime.

#include "domain/error.h"
#include "domain/model/incoming.h"
#include "domain/model/job.h"
#include "domain/model/player_status.h"
#include "domain/model/settings_server.h"
#include "domain/model/source.h"
#include "runtime/clock.h"
#include "runtime/watch.h"
#include "storage/stores/jobs/ingest.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vurn::storage {
class Database;
}

namespace vurn::integrations::api {

// The listener's status as the user interface shows it (the `api_running`,
// `api_bound` and `api_error` members of the delivery state).
struct ApiStatus {
  bool running = false;
  std::optional<domain::model::ServerSettings> bound;
  std::optional<std::string> error;

  friend bool operator==(const ApiStatus&, const ApiStatus&) = default;
};

// What the health reply is computed from, read under the settings lock and
// then the delivery mutex.
struct HealthInputs {
  bool settings_muted = false;
  std::optional<std::int64_t> muted_until;  // Unix ms
  bool output_muted = false;  // the audio output device is muted
  bool pause_flag = false;
  domain::model::PlayerStatusText player_state;
};

class LocalApiCore {
 public:
  virtual ~LocalApiCore() = default;

  // The service runtime, on which each request runs as a detached task; a
  // runtime that is shutting down drops new tasks unstarted.
  virtual boost::asio::any_io_executor runtime_executor() = 0;
  // The stopping flag, read without locking.
  virtual bool stopping() const = 0;
  virtual const storage::Database& database() const = 0;
  // The clock the listener's polls and pauses run on.
  virtual const runtime::Clock& clock() const = 0;

  // The `server` member of the effective settings, copied under the read lock.
  virtual boost::asio::awaitable<domain::model::ServerSettings> server_settings() = 0;
  // Wakes at every write of the settings (the listener then reads them again).
  virtual runtime::WatchReceiver<domain::model::ServerSettings> server_settings_writes() = 0;
  // Runs `change` on the status under the delivery mutex.
  virtual boost::asio::awaitable<void> change_api_status(std::function<void(ApiStatus&)> change) = 0;
  virtual boost::asio::awaitable<HealthInputs> health_inputs() = 0;
  // Wakes the workers and publishes a change event; never fails.
  virtual void notify_changed() = 0;

  // The core's door for a message (refuses while stopping and for a disabled
  // source); the stored job or the store's text. `alongside` is stored in
  // the message's own commit; a failure of it is dropped.
  virtual boost::asio::awaitable<Result<domain::model::Job>> ensure_running(
      domain::model::Incoming incoming, domain::model::Source source, std::string kind,
      std::optional<std::string> idempotency_key, storage::db_jobs::AlongsideWrite alongside) = 0;
  // The user's job action of that name ("cancel" here).
  virtual boost::asio::awaitable<Result<void>> run_job_action(std::string job_id, std::string action) = 0;
};

}  // namespace vurn::integrations::api
