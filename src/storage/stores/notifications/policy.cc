#include "storage/stores/notifications/policy.h"

#include "storage/database/database.h"
#include "storage/stores/sources/sender_only.h"

#include <utility>

namespace vurn::storage::db_notifications {

boost::asio::awaitable<Result<bool>> notification_policy_for(const Database& db, domain::model::Job job) {
  auto body = [job = std::move(job)](sqlite::Connection& connection) {
    return db_sources::job_notification_sender(connection, job);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<bool>> job_is_sender_only(const Database& db, domain::model::Job job) {
  auto body = [job = std::move(job)](sqlite::Connection& connection) {
    return db_sources::job_is_sender_only(connection, job);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_notifications
