#include "app/core/ingest_door.h"

#include <utility>

#include "app/core/core_texts.h"
#include "app/core/delivery/delivery_service.h"
#include "app/core/settings_service.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::core {

namespace {
constexpr const char* kSourceDisabledText = "来源已停用";
}  // namespace

IngestDoor::IngestDoor(storage::Database db, SettingsService& settings, DeliveryService& delivery,
                       const std::atomic<bool>& stopping)
    : db_(std::move(db)), settings_(settings), delivery_(delivery), stopping_(stopping) {}

boost::asio::awaitable<Result<IngestOutcome>> IngestDoor::ensure_running(domain::model::Incoming incoming,
                                                                         domain::model::Source source,
                                                                         std::optional<std::string> idempotency_key,
                                                                         std::string job_kind,
                                                                         std::optional<std::string> operation_id,
                                                                         storage::db_jobs::AlongsideWrite alongside) {
  co_return co_await ingest_through(db_, std::move(incoming), std::move(source), std::move(idempotency_key),
                                    std::move(job_kind), std::move(operation_id), std::move(alongside));
}

boost::asio::awaitable<Result<IngestOutcome>> IngestDoor::ingest_through(
    const storage::Database& db, domain::model::Incoming incoming, domain::model::Source source,
    std::optional<std::string> idempotency_key, std::string job_kind, std::optional<std::string> operation_id,
    storage::db_jobs::AlongsideWrite alongside) {
  if (stopping_.load()) co_return fail(kServiceStoppingText);
  if (!source.enabled) co_return fail(Error::refused(kSourceDisabledText));
  std::uint64_t merge_window = 0;
  {
    auto read = co_await settings_.lock.read();
    if (!read) co_return std::unexpected(read.error());
    merge_window = settings_.value.merge_window_seconds;
  }
  auto outcome = co_await storage::db_jobs::ingest_event(db, std::move(source), std::move(incoming),
                                                         std::move(job_kind), std::move(idempotency_key),
                                                         merge_window, std::move(operation_id), std::move(alongside));
  if (!outcome) co_return std::unexpected(outcome.error());
  // A new job, or one that changed, is what the workers must see.
  if (outcome->created) delivery_.notify_changed();
  co_return outcome;
}

boost::asio::awaitable<Result<IngestOutcome>> IngestDoor::speak_text(std::string text,
                                                                     std::optional<std::string> operation_id) {
  const storage::Database urgent = db_.urgent();
  auto source = co_await storage::db_sources::get_source(urgent, std::string(domain::model::kLocalUiSourceId));
  if (!source) co_return std::unexpected(source.error());
  domain::model::Incoming incoming;
  incoming.text = std::move(text);
  co_return co_await ingest_through(urgent, std::move(incoming), std::move(*source), std::nullopt, "speak",
                                    std::move(operation_id), {});
}

}  // namespace vurn::app::core
