#include "storage/stores/revisions/configuration_revision.h"

#include "storage/database/database.h"
#include "storage/database/stored_integer.h"
#include "storage/sqlite/transaction.h"

#include <utility>

namespace vurn::storage::db_revisions {

Result<std::uint64_t> configuration_revision(sqlite::Connection& connection, std::string_view kind,
                                             std::string_view id) {
  auto stored = connection.query_optional<std::int64_t>(
      "SELECT revision FROM configuration_revisions WHERE kind=?1 AND id=?2", kind, id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::uint64_t{0};
  return db::stored_unsigned<std::uint64_t>(**stored);
}

Result<std::uint64_t> check_configuration_revision(sqlite::Connection& connection, std::string_view kind,
                                                   std::string_view id, std::optional<std::uint64_t> expected) {
  auto current = configuration_revision(connection, kind, id);
  if (!current) return current;
  if (expected && *expected != *current) return fail(Error::revision_required(kConfigurationConflictText));
  return current;
}

Result<std::uint64_t> store_configuration_revision(sqlite::Connection& connection, std::string_view kind,
                                                   std::string_view id, std::uint64_t current) {
  if (current >= kMaxConfigurationRevision) return fail(kRevisionExhaustedText);
  const std::uint64_t next = current + 1;
  auto written = connection.execute(
      "INSERT INTO configuration_revisions VALUES(?1,?2,?3) "
      "ON CONFLICT(kind,id) DO UPDATE SET revision=excluded.revision",
      kind, id, static_cast<std::int64_t>(next));
  if (!written) return std::unexpected(written.error());
  return next;
}

Result<void> bump_configuration_revision(sqlite::Connection& connection, std::string_view kind, std::string_view id,
                                         std::optional<std::uint64_t> expected) {
  auto current = check_configuration_revision(connection, kind, id, expected);
  if (!current) return std::unexpected(current.error());
  auto stored = store_configuration_revision(connection, kind, id, *current);
  if (!stored) return std::unexpected(stored.error());
  return {};
}

Result<void> verify_configuration_revision_body(sqlite::Connection& connection, std::string_view kind,
                                                std::string_view id, std::optional<std::uint64_t> expected,
                                                const MailBindingRefresh& refresh_mail_binding) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  if (kind == kSourceRevision && refresh_mail_binding) {
    if (auto refreshed = refresh_mail_binding(connection, id); !refreshed) return refreshed;  // rolled back
  }
  Result<void> outcome;
  if (auto current = check_configuration_revision(connection, kind, id, expected); !current) {
    outcome = std::unexpected(current.error());
  }
  if (auto committed = tx->commit(); !committed) return committed;
  return outcome;
}

boost::asio::awaitable<Result<void>> verify_configuration_revision(const Database& db, std::string kind,
                                                                   std::string id,
                                                                   std::optional<std::uint64_t> expected,
                                                                   MailBindingRefresh refresh_mail_binding) {
  auto body = [kind = std::move(kind), id = std::move(id), expected,
               refresh = std::move(refresh_mail_binding)](sqlite::Connection& connection) {
    return verify_configuration_revision_body(connection, kind, id, expected, refresh);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_revisions
