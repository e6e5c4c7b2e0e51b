#include "storage/stores/sources/notification_sources.h"

#include "domain/json/record.h"
#include "storage/config/config_change.h"
#include "storage/config/config_store.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/operations/resources.h"
#include "storage/stores/sources/pending_jobs.h"
#include "storage/stores/sources/source_change.h"
#include "storage/stores/sources/source_revision.h"

#include <memory>
#include <utility>

namespace vurn::storage::db_sources {

namespace json = domain::json;
using domain::model::Source;

namespace {

const std::string* bundle_id_of(const Source& source) {
  const json::Value* bundle = source.config.find("bundle_id");
  return bundle != nullptr && bundle->is_string() && !bundle->as_string().empty() ? &bundle->as_string() : nullptr;
}

// Saves the items on an open transaction; the saved ones in input order.
Result<std::vector<Source>> save_items(sqlite::Connection& connection, std::vector<NotificationSourceSave>& items,
                                       const std::optional<std::string>& operation_id, std::int64_t now_ms) {
  std::vector<Source> saved;
  for (NotificationSourceSave& item : items) {
    Source& source = item.source;
    source.sensitivity = "normal";
    const std::string* bundle = bundle_id_of(source);
    if (bundle == nullptr) return fail(kNotificationAppRequiredText);
    if (source.kind != domain::model::SourceKind::notification) return fail(kInvalidNotificationSourceText);
    auto exists = notification_source_exists(connection, source.id);
    if (!exists) return std::unexpected(exists.error());
    auto taken = notification_bundle_taken(connection, source.id, *bundle);
    if (!taken) return std::unexpected(taken.error());
    if (*taken) {
      if (*exists) return fail(kNotificationAppTakenText);
      continue;
    }
    auto stored = find_source(connection, source.id);
    if (!stored) return std::unexpected(stored.error());
    if (auto settled = load_source_for_update(connection, source, std::nullopt, item.expected_revision); !settled) {
      return std::unexpected(settled.error());
    }
    if (auto refreshed = refresh_pending_jobs_for_source(connection, *stored, source, now_ms); !refreshed) {
      return std::unexpected(refreshed.error());
    }
    if (auto written = connection.execute(
            "INSERT INTO sources(id,token_hash,data) VALUES(?1,NULL,?2) ON CONFLICT(id) DO UPDATE SET "
            "data=excluded.data",
            source.id, json::to_text(source));
        !written) {
      return std::unexpected(written.error());
    }
    if (auto off = stop_disabled_source_work(connection, source, now_ms); !off) return std::unexpected(off.error());
    if (auto result = db_operations::record_operation_resource(connection, operation_id, "source", source.id,
                                                               "result");
        !result) {
      return std::unexpected(result.error());
    }
    saved.push_back(source);
  }
  return saved;
}

}  // namespace

Result<bool> notification_source_exists(sqlite::Connection& connection, std::string_view id) {
  return connection.query_row<bool>("SELECT EXISTS(SELECT 1 FROM sources WHERE id=?1)", id);
}

Result<bool> notification_bundle_taken(sqlite::Connection& connection, std::string_view id,
                                       std::string_view bundle_id) {
  return connection.query_row<bool>(
      "SELECT EXISTS(SELECT 1 FROM sources WHERE id<>?1 AND json_extract(data,'$.kind')='notification' AND "
      "json_extract(data,'$.config.bundle_id')=?2)",
      id, bundle_id);
}

Result<std::vector<Source>> save_notification_sources_body(sqlite::Connection& connection, ConfigStore* store,
                                                           std::vector<NotificationSourceSave> items,
                                                           const std::optional<std::string>& operation_id,
                                                           std::int64_t now_ms) {
  // Recorded before the transaction, so that they outlive a failed save.
  for (const NotificationSourceSave& item : items) {
    if (auto intent =
            db_operations::record_operation_resource(connection, operation_id, "source", item.source.id, "intent");
        !intent) {
      return std::unexpected(intent.error());
    }
  }
  if (store == nullptr) {
    auto tx = sqlite::Transaction::begin(connection);
    if (!tx) return std::unexpected(tx.error());
    auto saved = save_items(connection, items, operation_id, now_ms);
    if (!saved) return saved;
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    return saved;
  }
  auto change = ConfigChange::begin(connection, *store);
  if (!change) return std::unexpected(change.error());
  auto saved = save_items(connection, items, operation_id, now_ms);
  if (!saved) return saved;
  if (!saved->empty()) {
    if (auto written = store->save_sources(*saved); !written) return std::unexpected(written.error());
  }
  if (auto committed = change->commit(); !committed) return std::unexpected(committed.error());
  return saved;
}

boost::asio::awaitable<Result<std::vector<Source>>> save_notification_sources(
    const Database& db, std::vector<NotificationSourceSave> items, std::optional<std::string> operation_id) {
  std::shared_ptr<ConfigStore> store = db.config_store();
  auto body = [items = std::move(items), operation_id = std::move(operation_id),
               store](sqlite::Connection& connection) {
    return save_notification_sources_body(connection, store.get(), items, operation_id, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_sources
