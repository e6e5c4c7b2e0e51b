/*
 * Creates and upgrades the mail ledger with its review tables, and writes the ledger's message and
 * notification columns. The migration runs at start and can be repeated: tables, missing columns,
 * indexes, repairs of old rows, then the view. That view joins each review run to its mails and
 * shows an analysis only if it suits the run's language and summary limit, or if a cached version
 * in that language does. Storing a mail and binding it to a job touch separate columns of the same
 * row, so neither disturbs the other.
 */
#include "storage/stores/mail/ledger.h"

#include <array>
#include <set>
#include <string>

#include "domain/json/record.h"
#include "domain/model/mail_account.h"
#include "storage/database/database.h"
#include "storage/sqlite/text_rows.h"

namespace vurn::storage::db_mail {
namespace {

// The key is the primary key, and mail_identity also keeps the four parts it is made from unique.
// Review members do not reference the ledger, so a member can outlast its mail; the view's inner
// join then leaves it out.
constexpr const char* kLedgerTables =
    "CREATE TABLE IF NOT EXISTS mail_ledger(key TEXT PRIMARY KEY,account TEXT NOT NULL,mailbox TEXT NOT NULL,"
    "uid_validity INTEGER NOT NULL,uid INTEGER NOT NULL,message_json TEXT,analysis_state TEXT NOT NULL DEFAULT "
    "'pending',analysis_json TEXT,error TEXT,summary_owner TEXT,claimed_run TEXT,notification_job TEXT,"
    "notification_snapshot TEXT,reminded_at INTEGER,synced_at INTEGER);"
    "CREATE UNIQUE INDEX IF NOT EXISTS mail_identity ON mail_ledger(account,mailbox,uid_validity,uid);"
    "CREATE INDEX IF NOT EXISTS mail_ledger_notification ON mail_ledger(notification_job);"
    "CREATE TABLE IF NOT EXISTS mail_reviews(id TEXT PRIMARY KEY,source_id TEXT NOT NULL,created_at INTEGER NOT "
    "NULL,data TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS mail_review_members(run_id TEXT NOT NULL REFERENCES mail_reviews(id) ON DELETE "
    "CASCADE,key TEXT NOT NULL,PRIMARY KEY(run_id,key));";

constexpr const char* kStartedTable =
    "CREATE TABLE IF NOT EXISTS mail_review_started(run_id TEXT PRIMARY KEY REFERENCES mail_reviews(id) ON "
    "DELETE CASCADE,started_at INTEGER NOT NULL);";

// A column that the base CREATE TABLE lacks, so new and old databases both get it from the same
// loop.
struct AddedColumn {
  const char* name;
  const char* type;
};

// A NOT NULL column needs a non-null default here, or SQLite refuses to add it to an existing
// table.
constexpr std::array<AddedColumn, 3> kAddedColumns{{
    {"header_json", "TEXT"},
    {"body_state", "TEXT NOT NULL DEFAULT 'not_loaded'"},
    {"body_error", "TEXT"},
}};

// The few rows each start's repairs and recovery change, so that they do not
// read every mail: messages stored before their header was split off,
// expired mails still marked unloaded, analyses a stop interrupted.
constexpr const char* kRepairIndexes =
    "CREATE INDEX IF NOT EXISTS mail_ledger_unsplit ON mail_ledger(key) WHERE message_json IS NOT NULL AND "
    "header_json IS NULL;"
    "CREATE INDEX IF NOT EXISTS mail_ledger_expired_unloaded ON mail_ledger(key) WHERE analysis_state='expired' "
    "AND message_json IS NULL AND body_state='not_loaded';"
    "CREATE INDEX IF NOT EXISTS mail_ledger_working ON mail_ledger(key) WHERE analysis_state='working';";

// The run language, the analysis language and the run's summary limit.
#define RUN_LANGUAGE "COALESCE(json_extract(r.data,'$.output_language'),'zh')"
// A stored analysis that is not JSON reads as one without these keys, so one
// damaged row does not fail every read of the view.
#define ANALYSIS_KEY(path) "CASE WHEN json_valid(l.analysis_json) THEN json_extract(l.analysis_json,'" path "') END"
// Falls back to the same language as the run does, so an analysis and a run that both name none
// still match.
#define ANALYSIS_LANGUAGE "COALESCE(" ANALYSIS_KEY("$.output_language") ",'zh')"
// Counted in characters. A summary of 200 fits a run in 'en' (limit 500) but is too long for one
// in 'zh' (limit 180), where the mail shows as pending again.
#define SUMMARY_LIMIT "CASE WHEN " RUN_LANGUAGE "='en' THEN 500 ELSE 180 END"
#define SUMMARY_LENGTH "length(" ANALYSIS_KEY("$.summary") ")"
// A JSON null under the key reads as SQL NULL and so counts as no presentation.
#define HAS_PRESENTATION "(" ANALYSIS_KEY("$.presentation") ") IS NOT NULL"

// The view is dropped and rebuilt at each start, so an edit here takes effect, while cached rows
// stay. A cached row counts only while its base analysis and base message equal the ledger's
// present ones, so a new analysis retires it without a delete; IS lets two missing messages match.
// For example, a finished 'zh' analysis in an 'en' run shows as pending with no analysis, until an
// 'en' row built from it is cached; then the state is done and the cached JSON is shown.
constexpr const char* kCacheAndView =
    "CREATE TABLE IF NOT EXISTS mail_language_cache(key TEXT NOT NULL REFERENCES mail_ledger(key) ON DELETE "
    "CASCADE,language TEXT NOT NULL,base_analysis TEXT NOT NULL,base_message TEXT,analysis_json TEXT NOT NULL,"
    "PRIMARY KEY(key,language));"
    "DROP VIEW IF EXISTS mail_review_localized;"
    "CREATE VIEW mail_review_localized AS SELECT m.run_id AS run_id,l.key AS key,l.uid AS uid,l.account AS "
    "account,l.mailbox AS mailbox,l.uid_validity AS uid_validity,l.message_json AS message_json,l.header_json AS "
    "header_json,l.body_state AS body_state,l.body_error AS body_error,l.summary_owner AS summary_owner,"
    "l.claimed_run AS claimed_run,l.notification_job AS notification_job,l.reminded_at AS reminded_at,l.error AS "
    "error,"
    "CASE WHEN l.analysis_state='done' AND c.key IS NULL AND (" ANALYSIS_LANGUAGE "<>" RUN_LANGUAGE
    " OR NOT (" HAS_PRESENTATION ") OR " SUMMARY_LENGTH ">" SUMMARY_LIMIT
    ") THEN 'pending' ELSE l.analysis_state END AS analysis_state,"
    "CASE WHEN c.key IS NOT NULL THEN c.analysis_json WHEN " ANALYSIS_LANGUAGE "=" RUN_LANGUAGE
    " AND " HAS_PRESENTATION " AND " SUMMARY_LENGTH "<=" SUMMARY_LIMIT
    " THEN l.analysis_json ELSE NULL END AS analysis_json "
    "FROM mail_review_members m JOIN mail_reviews r ON r.id=m.run_id JOIN mail_ledger l ON l.key=m.key "
    "LEFT JOIN mail_language_cache c ON c.key=l.key AND (CASE WHEN json_valid(c.analysis_json) THEN "
    "json_extract(c.analysis_json,'$.presentation') END) IS NOT NULL AND c.language=" RUN_LANGUAGE
    " AND c.base_analysis=l.analysis_json AND c.base_message IS COALESCE(l.message_json,l.header_json);";

#undef RUN_LANGUAGE
#undef ANALYSIS_LANGUAGE
#undef SUMMARY_LIMIT
#undef SUMMARY_LENGTH
#undef HAS_PRESENTATION
#undef ANALYSIS_KEY

// Drops the statement's result, as the migration needs only success or the error.
Result<void> run(sqlite::Connection& connection, const std::string& sql) {
  auto done = connection.execute(sql);
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace

// No transaction spans the steps: a failure keeps what earlier steps did, and the next start goes
// through them again, each skipping or replacing what is already there.
Result<void> migrate_mail_ledger(sqlite::Connection& connection) {
  if (auto ok = connection.execute_batch(kLedgerTables); !ok) return ok;
  if (auto ok = connection.execute_batch(kStartedTable); !ok) return ok;
  // Column 1 of table_info is the column's name; column 0 is its position.
  auto names = sqlite::query_column_texts(connection, "PRAGMA table_info(mail_ledger)", 1);
  if (!names) return std::unexpected(names.error());
  const std::set<std::string> columns(names->begin(), names->end());
  for (const AddedColumn& column : kAddedColumns) {
    if (columns.contains(column.name)) continue;
    if (auto ok = run(connection, std::string("ALTER TABLE mail_ledger ADD COLUMN ") + column.name + " " +
                                      column.type);
        !ok) {
      return ok;
    }
  }
  // Has to follow the added columns, which two of the indexes name, and precede the repairs, whose
  // INDEXED BY fails without its index.
  if (auto ok = connection.execute_batch(kRepairIndexes); !ok) return ok;
  // A repaired row leaves its partial index, so later starts find nothing to do. The two repairs
  // cannot meet on a row: this one needs a message, the next one needs none.
  if (auto ok = run(connection, kSplitHeadersSql); !ok) return ok;
  if (auto ok = run(connection, kExpireUnloadedBodiesSql); !ok) return ok;
  // Comes after the column loop because the view selects the added columns.
  return connection.execute_batch(kCacheAndView);
}

// The NOT NULL condition lets the job id be a plain string; only the snapshot may be absent.
Result<MailNotificationBinding> mail_notification_job(sqlite::Connection& connection, std::string_view key) {
  return connection.query_row<MailNotificationBinding>(
      "SELECT notification_job,notification_snapshot FROM mail_ledger WHERE key=?1 AND notification_job IS NOT NULL",
      key);
}

// The first binding wins: with job A bound, a claim for job B changes nothing and still succeeds.
// A caller that must know which job holds the mail reads it back with mail_notification_job.
Result<void> claim_mail_notification(sqlite::Connection& connection, std::string_view key,
                                     const domain::model::Job& job) {
  auto done = connection.execute(
      "UPDATE mail_ledger SET notification_job=?2,notification_snapshot=?3 WHERE key=?1 AND notification_job IS "
      "NULL",
      key, job.id, domain::json::to_text(job));
  if (!done) return std::unexpected(done.error());
  return {};
}

Result<std::string> store_mail_message(sqlite::Connection& connection, std::string_view account,
                                       std::string_view mailbox, std::uint32_t uid_validity,
                                       const domain::model::MailMessage& message, std::int64_t now_ms) {
  std::string key = domain::model::mail_ledger_key(account, mailbox, uid_validity, message.uid);
  // The header copy is the whole message with an empty body, the same shape the split repair gives
  // older rows.
  domain::model::MailMessage header = message;
  header.body.clear();
  // A new row starts with analysis_state 'pending' from the column default. A repeated fetch
  // replaces the message, header and body state and clears an old body error; columns missing from
  // the SET list keep their values. If the message text changed, cached language versions no
  // longer match in the view. A negative time is stored as 0.
  auto stored = connection.execute(
      "INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid,message_json,header_json,body_state,synced_at) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9) ON CONFLICT(key) DO UPDATE SET message_json=excluded.message_json,"
      "header_json=excluded.header_json,body_state=excluded.body_state,body_error=NULL,synced_at=excluded.synced_at",
      key, account, mailbox, std::int64_t{uid_validity}, std::int64_t{message.uid}, domain::json::to_text(message),
      domain::json::to_text(header), domain::model::body_state_of(message), now_ms < 0 ? 0 : now_ms);
  if (!stored) return std::unexpected(stored.error());
  return key;
}

boost::asio::awaitable<Result<std::string>> store_mail_message(const Database& db, std::string account,
                                                               std::string mailbox, std::uint32_t uid_validity,
                                                               domain::model::MailMessage message) {
  // The body owns its strings and message, because it runs after this call's arguments have been
  // handed over, and it reads the clock when it runs.
  auto body = [account = std::move(account), mailbox = std::move(mailbox), uid_validity,
               message = std::move(message)](sqlite::Connection& connection) {
    return store_mail_message(connection, account, mailbox, uid_validity, message, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_mail
