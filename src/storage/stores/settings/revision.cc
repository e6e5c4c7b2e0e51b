/*
 * Parses, reads and advances the one settings counter, which is kept as decimal text in meta. A
 * writer reads the current value, compares it with what its client saw and passes it to the
 * advance, all in one transaction, since the advance does not read the row again.
 */
#include "storage/stores/settings/revision.h"

#include "storage/database/database.h"

#include <limits>
#include <string>

namespace vurn::storage::db_settings {

Result<std::uint64_t> parse_settings_revision(std::string_view text) {
  // Only one sign is dropped: "+7" gives 7, while "+" fails as empty and "++7" fails at the second
  // sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return fail(kInvalidSettingsRevisionText);
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const char c : text) {
    if (c < '0' || c > '9') return fail(kInvalidSettingsRevisionText);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so value never wraps. With value 1844674407370955161 a digit 5 is
    // accepted and gives 2^64 - 1, while a digit 6 lowers the limit to 1844674407370955160 and is
    // refused.
    if (value > (kMax - digit) / 10) return fail(kInvalidSettingsRevisionText);
    value = value * 10 + digit;
  }
  return value;
}

Result<std::uint64_t> read_settings_revision(sqlite::Connection& connection) {
  auto text = connection.query_optional<std::string>("SELECT value FROM meta WHERE key='settings_revision'");
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::uint64_t{0};
  return parse_settings_revision(**text);
}

Result<std::uint64_t> advance_settings_revision(sqlite::Connection& connection, std::uint64_t current) {
  if (current == std::numeric_limits<std::uint64_t>::max()) return fail(kSettingsRevisionExhaustedText);
  const std::uint64_t next = current + 1;
  auto written = connection.execute(
      "INSERT INTO meta VALUES('settings_revision',?1) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
      std::to_string(next));
  if (!written) return std::unexpected(written.error());
  return next;
}

boost::asio::awaitable<Result<std::uint64_t>> settings_revision(const Database& db) {
  auto body = [](sqlite::Connection& connection) { return read_settings_revision(connection); };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_settings
