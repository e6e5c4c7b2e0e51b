#include "storage/stores/meta/service_markers.h"

#include "domain/json/record.h"
#include "domain/model/sms_counts.h"
#include "platform/protection/random_uuid.h"
#include "storage/database/database.h"
#include "storage/stores/meta/values.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/sqlite/transaction.h"

#include <functional>
#include <utility>

namespace vurn::storage::db {

using domain::model::JobStatus;

namespace json = domain::json;
using domain::model::SmsCounts;

Result<void> mark_sample_job_body(sqlite::Connection& connection, std::string_view job_id) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto job = db_jobs::load_job(connection, job_id);
  if (!job) return std::unexpected(job.error());
  if (auto written = write_meta(connection, kSampleJobIdKey, job_id); !written) return written;
  if (job->status == JobStatus::completed) {
    if (auto written = write_meta(connection, kSampleCompletedKey, "true"); !written) return written;
  }
  return tx->commit();
}

boost::asio::awaitable<Result<void>> mark_sample_job(const Database& db, std::string job_id) {
  auto body = [job_id = std::move(job_id)](sqlite::Connection& connection) {
    return mark_sample_job_body(connection, job_id);
  };
  co_return co_await db.call(std::move(body));
}

Result<void> update_sms_counts(sqlite::Connection& connection, std::string_view source_id,
                               const std::function<void(SmsCounts&)>& change) {
  const std::string key = std::string(kSmsCountsKeyPrefix) + std::string(source_id);
  auto stored = read_meta(connection, key);
  if (!stored) return std::unexpected(stored.error());
  SmsCounts counts;
  if (*stored) {
    auto parsed = json::from_text<SmsCounts>(**stored);
    if (!parsed) return std::unexpected(parsed.error());
    counts = std::move(*parsed);
  }
  change(counts);
  return write_meta(connection, key, json::to_text(counts));
}

Result<void> add_sms_counts(sqlite::Connection& connection, std::string_view source_id, std::uint64_t skipped,
                            std::uint64_t unsupported) {
  return update_sms_counts(connection, source_id, [&](SmsCounts& counts) {
    domain::model::add_read_counts(counts, skipped, unsupported);
  });
}

Result<void> save_sms_watermark_body(sqlite::Connection& connection, std::string_view key,
                                     std::string_view position, std::string_view source_id, std::uint64_t skipped,
                                     std::uint64_t unsupported) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto changed = connection.execute(
      "INSERT INTO meta(key,value) VALUES(?1,?2) "
      "ON CONFLICT(key) DO UPDATE SET value=excluded.value WHERE meta.value!=excluded.value",
      key, position);
  if (!changed) return std::unexpected(changed.error());
  if (*changed > 0 && (skipped != 0 || unsupported != 0)) {
    if (auto added = add_sms_counts(connection, source_id, skipped, unsupported); !added) return added;
  }
  return tx->commit();
}

boost::asio::awaitable<Result<void>> save_sms_watermark(const Database& db, std::string key, std::string position,
                                                        std::string source_id, std::uint64_t skipped,
                                                        std::uint64_t unsupported) {
  auto body = [key = std::move(key), position = std::move(position), source_id = std::move(source_id), skipped,
               unsupported](sqlite::Connection& connection) {
    return save_sms_watermark_body(connection, key, position, source_id, skipped, unsupported);
  };
  co_return co_await db.call(std::move(body));
}

Result<void> mark_backlog_pending(sqlite::Connection& connection) {
  // Already pending with its episode: no write statement, whose commit would
  // still flush the log while the service idles.
  auto marked = connection.query_row<bool>(
      "SELECT EXISTS(SELECT 1 FROM meta WHERE key=?1 AND value='true') AND EXISTS(SELECT 1 FROM meta WHERE key=?2)",
      kBacklogPendingKey, kBacklogEpisodeKey);
  if (!marked) return std::unexpected(marked.error());
  if (*marked) return {};
  if (auto pending = write_meta(connection, kBacklogPendingKey, "true"); !pending) return pending;
  auto episode = platform::random_uuid_v4();
  if (!episode) return fail(kRandomUnavailableText);
  auto written = connection.execute("INSERT OR IGNORE INTO meta(key,value) VALUES(?1,?2)", kBacklogEpisodeKey,
                                    *episode);
  if (!written) return std::unexpected(written.error());
  return {};
}

boost::asio::awaitable<Result<void>> mark_backlog_pending(const Database& db) {
  auto body = [](sqlite::Connection& connection) { return mark_backlog_pending(connection); };
  co_return co_await db.call(std::move(body));
}

Result<bool> is_backlog_pending(sqlite::Connection& connection) {
  auto value = read_meta(connection, kBacklogPendingKey);
  if (!value) return std::unexpected(value.error());
  return *value == std::optional<std::string>("true");
}

boost::asio::awaitable<Result<bool>> is_backlog_pending(const Database& db) {
  // Asked on every delivery pass: answered again without a query while no row changed.
  auto body = [](sqlite::Connection& connection) -> Result<Kept<bool>> {
    auto pending = is_backlog_pending(connection);
    if (!pending) return std::unexpected(pending.error());
    return Kept<bool>{*pending};
  };
  co_return co_await db.call_kept("backlog_pending", 0, std::move(body));
}

}  // namespace vurn::storage::db
