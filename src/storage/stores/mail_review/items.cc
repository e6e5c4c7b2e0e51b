/*
 * Turns SQL rows into review items in two steps: read_review_item_row copies the columns by
 * position, then review_item_from_row decodes the JSON texts and rewrites verification-code
 * analyses. The list, the single item and the ledger lookup go through both steps, so the rewrite
 * shows in all three, while review_member_states selects four columns of its own and decodes no
 * JSON. Errors travel up as Result values. The awaitable overloads at the end pack their arguments
 * into a callable for the database, which runs the connection function of the same name.
 */
#include "storage/stores/mail_review/items.h"

#include <limits>

#include "domain/json/record.h"
#include "domain/mail_policy/mail_verdict.h"
#include "storage/database/database.h"
#include "storage/stores/mail/visibility.h"

namespace vurn::storage::db_mail_review {
namespace {

using domain::model::ReviewItem;

// Assigns `out` only on success, so a failed read leaves the field as it was. Callers chain these
// calls and stop at the first error.
template <class T>
Result<void> read_column(const sqlite::Statement& statement, int column, T& out) {
  auto value = statement.get<T>(column);
  if (!value) return std::unexpected(value.error());
  out = std::move(*value);
  return {};
}

// A state column, kept as read.
template <class E>
Result<void> read_column(const sqlite::Statement& statement, int column, domain::json::OpenEnum<E>& out) {
  std::string text;
  // The local is a std::string, so this call resolves to the generic overload above and does not
  // recurse.
  Result<void> ok = read_column(statement, column, text);
  if (ok) out = std::move(text);
  return ok;
}

// Keeps two cases apart: a NULL column gives an empty optional, while text that is present but
// does not decode gives an error.
Result<std::optional<domain::model::MailMessage>> decode_mail(const std::optional<std::string>& text) {
  if (!text) return std::optional<domain::model::MailMessage>();
  auto mail = domain::json::from_text<domain::model::MailMessage>(*text);
  if (!mail) return std::unexpected(mail.error());
  return std::optional<domain::model::MailMessage>(std::move(*mail));
}

// Prefers the full message over the header and gives null when the item has neither. The pointer
// leads into `item`, so it must not be used after the item is moved or destroyed.
const domain::model::MailMessage* mail_of(const ReviewItem& item) {
  if (item.message) return &*item.message;
  if (item.header) return &*item.header;
  return nullptr;
}

Result<ReviewItem> read_item(const sqlite::Statement& statement) {
  auto row = read_review_item_row(statement);
  if (!row) return std::unexpected(row.error());
  return review_item_from_row(std::move(*row));
}

// Runs a lookup by one or two text parameters and decodes the first row. No row becomes a
// not-found error, which lets callers tell it from a failed query.
Result<ReviewItem> one_item(sqlite::Connection& connection, const std::string& sql, std::string_view first,
                            std::optional<std::string_view> second) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  // `second` must be given exactly when the SQL uses ?2: the run lookup passes it, the ledger
  // lookup does not.
  auto bound = second ? statement->bind_all(first, *second) : statement->bind_all(first);
  if (!bound) return std::unexpected(bound.error());
  auto stepped = statement->step();
  if (!stepped) return std::unexpected(stepped.error());
  if (!*stepped) return fail(Error::not_found(sqlite::kNoRowsText));
  return read_item(*statement);
}

}  // namespace

// Reads by position, so indexes 0 to 11 must follow the order of kItemColumns. Inserting a column
// there in the middle shifts every index after it.
Result<ReviewItemRow> read_review_item_row(const sqlite::Statement& statement) {
  ReviewItemRow row;
  // Read as 64 bits first so that the range can be checked before narrowing: 4294967295 passes,
  // while 4294967296 is reported instead of turning into 0.
  std::int64_t uid = 0;
  Result<void> ok = read_column(statement, 0, row.key);
  if (ok) ok = read_column(statement, 1, uid);
  if (ok) ok = read_column(statement, 2, row.analysis_state);
  if (ok) ok = read_column(statement, 3, row.message_json);
  if (ok) ok = read_column(statement, 4, row.analysis_json);
  if (ok) ok = read_column(statement, 5, row.error);
  if (ok) ok = read_column(statement, 6, row.summary_owner);
  if (ok) ok = read_column(statement, 7, row.notification_job);
  if (ok) ok = read_column(statement, 8, row.reminded_at);
  if (ok) ok = read_column(statement, 9, row.header_json);
  if (ok) ok = read_column(statement, 10, row.body_state);
  if (ok) ok = read_column(statement, 11, row.body_error);
  if (!ok) return std::unexpected(ok.error());
  if (uid < 0 || uid > std::numeric_limits<std::uint32_t>::max()) {
    return fail("UID out of range: " + std::to_string(uid));
  }
  row.uid = static_cast<std::uint32_t>(uid);
  return row;
}

// Takes the row by value and moves its strings into the item, so a caller that still needs the row
// must pass a copy.
Result<ReviewItem> review_item_from_row(ReviewItemRow row) {
  auto message = decode_mail(row.message_json);
  if (!message) return std::unexpected(message.error());
  std::optional<domain::model::Analysis> analysis;
  if (row.analysis_json) {
    auto read = domain::json::from_text<domain::model::Analysis>(*row.analysis_json);
    if (read) analysis = std::move(*read);
  }
  auto header = decode_mail(row.header_json);
  if (!header) return std::unexpected(header.error());
  // Positional initialisation: the order here must match the fields of ReviewItem. Neighbouring
  // optional strings share a type, so a swap among them would compile unnoticed.
  ReviewItem item{std::move(row.key),
                  row.uid,
                  domain::model::MailAnalysisStateText(std::move(row.analysis_state)),
                  std::move(*message),
                  std::move(*header),
                  domain::model::MailBodyStateText(std::move(row.body_state)),
                  std::move(row.body_error),    std::move(analysis),
                  std::move(row.error),         std::move(row.summary_owner),
                  std::move(row.notification_job), row.reminded_at};
  // Runs on the finished item because the test needs the analysis together with its mail. Only
  // this copy in memory changes; nothing is written back to the row.
  if (item.analysis && domain::mail_policy::is_verification_code_analysis(*item.analysis, mail_of(item))) {
    domain::model::Analysis& a = *item.analysis;
    a.category = "low";
    // Any output language other than "en" gets the Chinese notice.
    a.summary = a.output_language == "en" ? kHistoricalCodeNoticeEn : kHistoricalCodeNoticeZh;
    a.purpose = domain::model::Purpose{domain::model::PurposeKind::verification_code, a.evidence, false};
  }
  return item;
}

// Applies the run and `before` filters in SQL, and the category and promotion filters here on
// decoded items. `before` is exclusive, so passing the UID of the last item received continues
// directly below it.
Result<std::vector<ReviewItem>> mail_review_items(sqlite::Connection& connection, std::string_view run_id,
                                                  const std::optional<std::string>& category,
                                                  std::optional<std::uint32_t> before) {
  auto statement = connection.prepare(
      std::string("SELECT ") + kItemColumns +
      " FROM mail_review_members m JOIN mail_review_localized l ON l.key=m.key AND l.run_id=m.run_id WHERE "
      "m.run_id=?1 AND (?2 IS NULL OR l.uid<?2) ORDER BY l.uid DESC");
  if (!statement) return std::unexpected(statement.error());
  // Left empty it binds NULL, which makes the `?2 IS NULL` branch true and lifts the upper bound.
  std::optional<std::int64_t> below;
  if (before) below = *before;
  if (auto bound = statement->bind_all(run_id, below); !bound) return std::unexpected(bound.error());
  std::vector<ReviewItem> items;
  // Counts kept items, not rows read, which is why the SQL carries no LIMIT. If 5 of the first 56
  // rows are filtered out, the loop reads all 56 and still returns 51 items.
  while (items.size() < kItemPageRows) {
    auto stepped = statement->step();
    if (!stepped) return std::unexpected(stepped.error());
    if (!*stepped) break;
    auto item = read_item(*statement);
    if (!item) return std::unexpected(item.error());
    // Compares the category after the rewrite in review_item_from_row, so a verification-code mail
    // stored under another category is found under "low". With a category given, items without an
    // analysis are dropped.
    if (category && (!item->analysis || item->analysis->category != *category)) continue;
    // This check queries the connection for each remaining item, so it comes after the category
    // test, which needs no query.
    auto is_hidden = db_mail::is_mail_promotion_hidden(connection, item->key);
    if (!is_hidden) return std::unexpected(is_hidden.error());
    if (*is_hidden) continue;
    if (item->analysis && item->analysis->is_promotion(mail_of(*item))) continue;
    items.push_back(std::move(*item));
  }
  return items;
}

Result<ReviewItem> mail_review_item(sqlite::Connection& connection, std::string_view key, std::string_view run_id) {
  return one_item(connection,
                  std::string("SELECT ") + kItemColumns + " FROM mail_review_localized l WHERE l.key=?1 AND l.run_id=?2",
                  key, run_id);
}

// Fetches only whether a message exists, not its text, so a run can be scanned without decoding
// mails. Rows come in ascending UID order, the reverse of the item list, and an unknown run gives
// an empty vector.
Result<std::vector<ReviewMemberState>> review_member_states(sqlite::Connection& connection,
                                                            std::string_view run_id) {
  auto statement = connection.prepare(
      "SELECT l.key,l.uid,l.analysis_state,l.message_json IS NOT NULL FROM mail_review_members m JOIN "
      "mail_review_localized l ON l.key=m.key AND l.run_id=m.run_id WHERE m.run_id=?1 ORDER BY l.uid");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(run_id); !bound) return std::unexpected(bound.error());
  std::vector<ReviewMemberState> states;
  while (true) {
    auto stepped = statement->step();
    if (!stepped) return std::unexpected(stepped.error());
    if (!*stepped) break;
    ReviewMemberState state;
    std::int64_t uid = 0;
    Result<void> ok = read_column(*statement, 0, state.key);
    if (ok) ok = read_column(*statement, 1, uid);
    if (ok) ok = read_column(*statement, 2, state.state);
    if (ok) ok = read_column(*statement, 3, state.has_message);
    if (!ok) return std::unexpected(ok.error());
    // Same bound as in read_review_item_row; one bad UID fails the whole call rather than skipping
    // that member.
    if (uid < 0 || uid > std::numeric_limits<std::uint32_t>::max()) {
      return fail("UID out of range: " + std::to_string(uid));
    }
    state.uid = static_cast<std::uint32_t>(uid);
    states.push_back(std::move(state));
  }
  return states;
}

Result<ReviewItem> mail_ledger_item(sqlite::Connection& connection, std::string_view key) {
  return one_item(connection, std::string("SELECT ") + kItemColumns + " FROM mail_ledger l WHERE key=?1", key,
                  std::nullopt);
}

// Arguments are taken by value and moved into the callable, so the views handed to the connection
// function point at strings the callable owns. `db` is held by reference and must outlive the
// await.
boost::asio::awaitable<Result<std::vector<ReviewItem>>> mail_review_items(const Database& db, std::string run_id,
                                                                          std::optional<std::string> category,
                                                                          std::optional<std::uint32_t> before) {
  auto body = [run_id = std::move(run_id), category = std::move(category), before](sqlite::Connection& c) {
    return mail_review_items(c, run_id, category, before);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<ReviewItem>> mail_review_item(const Database& db, std::string key, std::string run_id) {
  auto body = [key = std::move(key), run_id = std::move(run_id)](sqlite::Connection& c) {
    return mail_review_item(c, key, run_id);
  };
  co_return co_await db.call(std::move(body));
}

// The inner call passes a Connection, which selects the overload above and not this coroutine.
boost::asio::awaitable<Result<std::vector<ReviewMemberState>>> review_member_states(const Database& db,
                                                                                    std::string run_id) {
  auto body = [run_id = std::move(run_id)](sqlite::Connection& c) { return review_member_states(c, run_id); };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<ReviewItem>> mail_ledger_item(const Database& db, std::string key) {
  auto body = [key = std::move(key)](sqlite::Connection& c) { return mail_ledger_item(c, key); };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_mail_review
