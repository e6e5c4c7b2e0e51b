#pragma once
// IngestDoor: the door through which the service's own producers hand an
// event of a known source to the job store. Owned by the core; a producer
// that needs no more of the core is given it by an aliasing pointer, which
// keeps the core alive.
//
//   auto outcome = co_await ingest->ensure_running(incoming, source, key, "event");
//   auto spoken = co_await ingest->speak_text("你好");
//
// Refuses work once the core is stopping; takes the settings lock only to
// copy the merge window, and wakes the delivery workers when a job is new.

#include <atomic>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"
#include "domain/model/incoming.h"
#include "domain/model/source.h"
#include "storage/database/database.h"
#include "storage/stores/jobs/ingest.h"

namespace vurn::app::core {

class SettingsService;
class DeliveryService;

using IngestOutcome = storage::db_jobs::IngestOutcome;

class IngestDoor {
 public:
  IngestDoor(storage::Database db, SettingsService& settings, DeliveryService& delivery,
             const std::atomic<bool>& stopping);
  IngestDoor(const IngestDoor&) = delete;
  IngestDoor& operator=(const IngestDoor&) = delete;

  // `operation_id` names the control operation the item arrives for, which
  // then lists the event and the job; `alongside` is stored in the same
  // commit (see db_jobs::AlongsideWrite).
  boost::asio::awaitable<Result<IngestOutcome>> ensure_running(
      domain::model::Incoming incoming, domain::model::Source source, std::optional<std::string> idempotency_key,
      std::string job_kind, std::optional<std::string> operation_id = std::nullopt,
      storage::db_jobs::AlongsideWrite alongside = {});
  // A text typed in the user interface, spoken as a "speak" job of "local-ui".
  // The user waits to hear it: its database calls are urgent.
  boost::asio::awaitable<Result<IngestOutcome>> speak_text(std::string text,
                                                           std::optional<std::string> operation_id = std::nullopt);

 private:
  // ensure_running through `db`: the core's handle, or an urgent copy of it.
  boost::asio::awaitable<Result<IngestOutcome>> ingest_through(const storage::Database& db,
                                                               domain::model::Incoming incoming,
                                                               domain::model::Source source,
                                                               std::optional<std::string> idempotency_key,
                                                               std::string job_kind,
                                                               std::optional<std::string> operation_id,
                                                               storage::db_jobs::AlongsideWrite alongside);

  storage::Database db_;
  SettingsService& settings_;
  DeliveryService& delivery_;
  const std::atomic<bool>& stopping_;
};

}  // namespace vurn::app::core
