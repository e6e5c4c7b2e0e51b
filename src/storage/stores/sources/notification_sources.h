#pragma once
// Saving the notification sources the user picked in the application list:
// one source per desktop application (its config.bundle_id), all of a list
// or none, with config.toml alongside under file configuration.

#include "domain/error.h"
#include "domain/model/source.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vurn::storage {
class ConfigStore;
class Database;
}  // namespace vurn::storage

namespace vurn::storage::db_sources {

inline constexpr const char* kNotificationAppRequiredText = "Notification application required";
inline constexpr const char* kInvalidNotificationSourceText = "Invalid notification source";
inline constexpr const char* kNotificationAppTakenText = "Notification application is already configured";

struct NotificationSourceSave {
  domain::model::Source source;
  std::optional<std::uint64_t> expected_revision;  // none for a new source
};

// Row functions.
[[nodiscard]] Result<bool> notification_source_exists(sqlite::Connection& connection, std::string_view id);
// Whether a notification source other than `id` has this application.
[[nodiscard]] Result<bool> notification_bundle_taken(sqlite::Connection& connection, std::string_view id,
                                                     std::string_view bundle_id);

// The job body; `store` null without file configuration. A new source whose
// application another source has is skipped; an existing one fails.
[[nodiscard]] Result<std::vector<domain::model::Source>> save_notification_sources_body(
    sqlite::Connection& connection, ConfigStore* store, std::vector<NotificationSourceSave> items,
    const std::optional<std::string>& operation_id, std::int64_t now_ms);

// The saved sources, in input order.
[[nodiscard]] boost::asio::awaitable<Result<std::vector<domain::model::Source>>> save_notification_sources(
    const Database& db, std::vector<NotificationSourceSave> items, std::optional<std::string> operation_id);

}  // namespace vurn::storage::db_sources
