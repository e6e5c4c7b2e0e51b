#pragma once
// The settings revision: meta "settings_revision", an unsigned 64-bit counter
// that rises by one with every stored change of the settings or of their
// effective form, so that a writer holding an older revision is refused. No
// row means 0; the counter never wraps. Row functions run inside the calling
// job on the database thread.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_settings {

inline constexpr const char* kInvalidSettingsRevisionText = "Invalid settings revision";
inline constexpr const char* kSettingsRevisionExhaustedText = "Settings revision exhausted";

// An optional "+" and decimal digits up to 2^64 - 1; anything else fails
// with kInvalidSettingsRevisionText.
[[nodiscard]] Result<std::uint64_t> parse_settings_revision(std::string_view text);

[[nodiscard]] Result<std::uint64_t> read_settings_revision(sqlite::Connection& connection);

// Writes current + 1 and returns it; kSettingsRevisionExhaustedText at the
// largest value, writing nothing.
[[nodiscard]] Result<std::uint64_t> advance_settings_revision(sqlite::Connection& connection, std::uint64_t current);

// The revision, one job without a transaction.
[[nodiscard]] boost::asio::awaitable<Result<std::uint64_t>> settings_revision(const Database& db);

}  // namespace vurn::storage::db_settings
