#pragma once
// The mail ledger and the review tables beside it: the start-up step that
// creates and upgrades them, and the binding of a mail to the job that
// announces it. On the database thread's connection.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "domain/error.h"
#include "domain/model/job.h"
#include "domain/model/mail_message.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_mail {

// Start-up step, outside any transaction: creates `mail_ledger`,
// `mail_reviews`, `mail_review_members`, `mail_review_started` and
// `mail_language_cache`, adds the header and body columns to older ledgers,
// backfills them, and recreates the view `mail_review_localized`.
[[nodiscard]] Result<void> migrate_mail_ledger(sqlite::Connection& connection);

// Its repairs, each reading only the rows of its partial index, named:
// another partial index of the ledger (the purge's) covers these rows too,
// and holds nearly every row.
inline constexpr const char* kSplitHeadersSql =
    "UPDATE mail_ledger INDEXED BY mail_ledger_unsplit SET header_json=json_set(message_json,'$.body',''),"
    "body_state='loaded' WHERE message_json IS NOT NULL AND header_json IS NULL";
inline constexpr const char* kExpireUnloadedBodiesSql =
    "UPDATE mail_ledger INDEXED BY mail_ledger_expired_unloaded SET body_state='expired' WHERE "
    "analysis_state='expired' AND message_json IS NULL AND body_state='not_loaded'";

// The notification job bound to the mail of `key` and its snapshot text;
// the no-rows error when the mail is unbound or unknown.
using MailNotificationBinding = std::tuple<std::string, std::optional<std::string>>;
[[nodiscard]] Result<MailNotificationBinding> mail_notification_job(sqlite::Connection& connection,
                                                                    std::string_view key);

// Binds the ledger row of `key` to the job (its id and JSON text) unless the
// row already names a notification job.
[[nodiscard]] Result<void> claim_mail_notification(sqlite::Connection& connection, std::string_view key,
                                                   const domain::model::Job& job);

// Stores a fetched mail under the key of its account, mailbox, UIDVALIDITY
// and UID, with its header copy and body state; an existing row keeps its
// analysis, claim and notification columns. One statement; the key.
[[nodiscard]] Result<std::string> store_mail_message(sqlite::Connection& connection, std::string_view account,
                                                     std::string_view mailbox, std::uint32_t uid_validity,
                                                     const domain::model::MailMessage& message, std::int64_t now_ms);
[[nodiscard]] boost::asio::awaitable<Result<std::string>> store_mail_message(const Database& db, std::string account,
                                                                             std::string mailbox,
                                                                             std::uint32_t uid_validity,
                                                                             domain::model::MailMessage message);

}  // namespace vurn::storage::db_mail
