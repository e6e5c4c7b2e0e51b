/*
 * Changes mail_ledger rows through SQL whose WHERE clauses carry the state rules, so an update
 * that no longer applies matches no row instead of overwriting newer data. Storing a mail or
 * recording its body or header supplies the text that claim_mail_analysis requires; the claim
 * marks the row as working for one run, and finish_mail_analysis writes only under that claim and
 * then sets the mail's visibility. Steps that span several statements run in a transaction and
 * commit last. store_localized_analysis compares the row with what the caller started from before
 * it fills the language cache. The awaitable overloads run these same functions as database jobs.
 */
#include "storage/stores/mail_review/ledger_rows.h"

#include <algorithm>
#include <tuple>

#include "domain/json/record.h"
#include "domain/model/mail_account.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/mail/visibility.h"

namespace vurn::storage::db_mail_review {
namespace {

// Both prefixes stop before the closing bracket, so whatever text follows in the placeholder does
// not affect the match.
constexpr std::string_view kNoTextPrefix = "[No readable text body.";
constexpr std::string_view kUndecodablePrefix = "[Text body could not be decoded.";

// The run is bound first and the key second, the reverse of the argument order in
// claim_mail_analysis and finish_mail_analysis. Both are strings, so a swap would compile and
// simply find no member.
constexpr const char* kIsMember = "SELECT EXISTS(SELECT 1 FROM mail_review_members WHERE run_id=?1 AND key=?2)";

// Works on a by-value copy, so the caller's message keeps its body for message_json while
// header_json gets the same mail with an empty one.
domain::model::MailMessage header_copy(domain::model::MailMessage message) {
  message.body.clear();
  return message;
}

// Drops the row count, so an update that matched nothing still counts as success.
Result<void> done(const Result<std::size_t>& changed) {
  if (!changed) return std::unexpected(changed.error());
  return {};
}

}  // namespace

// Looks only at the start of the body. Any other text, including an empty body, counts as
// "loaded".
std::string_view body_state_placeholder(std::string_view body) {
  if (body.starts_with(kNoTextPrefix)) return "no_text";
  if (body.starts_with(kUndecodablePrefix)) return "unreadable";
  return "loaded";
}

// Inserts or refreshes the row in one statement, so no lookup is needed first. The key is built
// from account, mailbox, UID validity and UID; the same UID under a different validity is
// therefore meant as a different mail.
Result<std::string> store_mail_message(sqlite::Connection& connection, std::string_view account,
                                       std::string_view mailbox, std::uint32_t uid_validity,
                                       const domain::model::MailMessage& message, std::int64_t now_ms) {
  std::string key = domain::model::mail_ledger_key(account, mailbox, uid_validity, message.uid);
  // Columns not named after DO UPDATE SET keep their values on conflict. A column added to the
  // insert must also be added there if a second fetch should refresh it. Setting body_error to
  // NULL clears the error of an earlier failed load.
  auto changed = connection.execute(
      "INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid,message_json,header_json,body_state,synced_at) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9) ON CONFLICT(key) DO UPDATE SET message_json=excluded.message_json,"
      "header_json=excluded.header_json,body_state=excluded.body_state,body_error=NULL,"
      "synced_at=excluded.synced_at",
      key, account, mailbox, static_cast<std::int64_t>(uid_validity), static_cast<std::int64_t>(message.uid),
      domain::json::to_text(message), domain::json::to_text(header_copy(message)),
      body_state_placeholder(message.body), now_ms);
  if (!changed) return std::unexpected(changed.error());
  return key;
}

// Checks membership and writes in the same transaction, so the member cannot be removed between
// the two steps. Each early return leaves before the commit.
Result<void> record_review_body(sqlite::Connection& connection, std::string_view run_id, std::string_view key,
                                const ReviewBodyOutcome& outcome, std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto member = connection.query_row<bool>(kIsMember, run_id, key);
  if (!member) return std::unexpected(member.error());
  if (!*member) return fail(kNotMemberText);
  Result<std::size_t> changed;
  // Applies even if a message is already stored: the state becomes 'missing' but message_json
  // stays readable.
  if (std::holds_alternative<BodyMissing>(outcome)) {
    changed = connection.execute("UPDATE mail_ledger SET body_state='missing',body_error=?2 WHERE key=?1", key,
                                 std::string_view(kMailRemovedText));
  } else if (const auto* failed = std::get_if<BodyFailed>(&outcome)) {
    // The `message_json IS NULL` guard keeps a failed reload from marking a mail as failed when
    // its message is already there. In that case no row changes and the call still succeeds.
    changed = connection.execute(
        "UPDATE mail_ledger SET body_state='failed',body_error=?2 WHERE key=?1 AND message_json IS NULL", key,
        failed->error);
  } else {
    // Reached only for BodyLoaded, the one alternative left, so std::get cannot throw here.
    const auto& message = std::get<BodyLoaded>(outcome).message;
    changed = connection.execute(
        "UPDATE mail_ledger SET message_json=?2,header_json=?3,body_state=?4,body_error=NULL,synced_at=?5 WHERE "
        "key=?1",
        key, domain::json::to_text(message), domain::json::to_text(header_copy(message)),
        body_state_placeholder(message.body), now_ms);
  }
  if (!changed) return std::unexpected(changed.error());
  return tx->commit();
}

// Walks the requested UIDs, not the returned headers, since a UID without a header is itself a
// result. For UIDs 7, 8 and 9 with headers for 7 and 9, rows 7 and 9 are updated and row 8 may
// become missing. Headers for UIDs that were not requested are ignored.
Result<void> record_review_headers(sqlite::Connection& connection, std::string_view run_id,
                                   std::string_view account, std::string_view mailbox, std::uint32_t uid_validity,
                                   const std::vector<std::uint32_t>& uids,
                                   const std::vector<domain::model::MailMessage>& headers, std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  for (std::uint32_t uid : uids) {
    const std::string key = domain::model::mail_ledger_key(account, mailbox, uid_validity, uid);
    // A linear search for each UID; if two headers share a UID, the first one is used.
    const auto header =
        std::find_if(headers.begin(), headers.end(), [uid](const auto& h) { return h.uid == uid; });
    Result<std::size_t> changed;
    if (header != headers.end()) {
      // Both CASE expressions see the old body_error, because SQL evaluates the right-hand sides
      // against the row before the update. A row without a message whose error starts with the
      // prefix goes to 'not_loaded' with no error; with a message it keeps its state and loses
      // only the error. Other errors stay. The prefix repeats kHeaderReadFailedPrefix as a
      // literal, so the two must change together.
      changed = connection.execute(
          "UPDATE mail_ledger SET header_json=?3,body_state=CASE WHEN body_error LIKE '标题读取失败：%' AND "
          "message_json IS NULL THEN 'not_loaded' ELSE body_state END,body_error=CASE WHEN body_error LIKE "
          "'标题读取失败：%' THEN NULL ELSE body_error END,synced_at=?4 WHERE key=?1 AND EXISTS(SELECT 1 FROM "
          "mail_review_members WHERE run_id=?2 AND key=?1)",
          key, run_id, domain::json::to_text(*header), now_ms);
    } else {
      // A row that already holds a message is left alone. The error text repeats kMailRemovedText
      // as a literal and must stay equal to it.
      changed = connection.execute(
          "UPDATE mail_ledger SET body_state='missing',body_error='邮件已从服务器移除' WHERE key=?1 AND "
          "message_json IS NULL AND EXISTS(SELECT 1 FROM mail_review_members WHERE run_id=?2 AND key=?1)",
          key, run_id);
    }
    // One failing update returns before the commit, so the batch is not committed in part. A key
    // outside the run matches no row and is not an error.
    if (!changed) return std::unexpected(changed.error());
  }
  return tx->commit();
}

// Tests and takes the row in a single UPDATE, so two callers cannot both win: the first sets
// 'working', and the second then finds neither 'pending' nor 'failed', changes 0 rows and gets
// false. False also covers an unknown key and a row with neither message nor header.
Result<bool> claim_mail_analysis(sqlite::Connection& connection, std::string_view key, std::string_view run_id) {
  auto changed = connection.execute(
      "UPDATE mail_ledger SET analysis_state='working',claimed_run=?2,error=NULL WHERE key=?1 AND (message_json IS "
      "NOT NULL OR header_json IS NOT NULL) AND analysis_state IN ('pending','failed')",
      key, run_id);
  if (!changed) return std::unexpected(changed.error());
  return *changed == 1;
}

// If the run no longer holds the claim, the update matches nothing, visibility is left alone and
// the call still returns success. Callers cannot tell that case from a written result.
Result<void> finish_mail_analysis(sqlite::Connection& connection, std::string_view key, std::string_view run_id,
                                  const AnalysisOutcome& outcome) {
  const auto* analysis = std::get_if<domain::model::Analysis>(&outcome);
  // Exactly one of these two gets a value and the other is bound as NULL. A success therefore
  // clears the old error, and a failure clears any earlier analysis.
  std::optional<std::string> analysis_json;
  std::optional<std::string> error;
  if (analysis) {
    analysis_json = domain::json::to_text(*analysis);
  } else {
    error = std::get<std::string>(outcome);
  }
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  // COALESCE keeps the first owner: with summary_owner already 'A', a later success by run 'B'
  // leaves 'A'. A failure never sets an owner. Clearing claimed_run means a second finish by the
  // same run matches no row.
  auto changed = connection.execute(
      "UPDATE mail_ledger SET analysis_state=?3,analysis_json=?4,error=?5,summary_owner=CASE WHEN ?3='done' THEN "
      "COALESCE(summary_owner,?2) ELSE summary_owner END,claimed_run=NULL WHERE key=?1 AND claimed_run=?2",
      key, run_id, std::string_view(analysis ? "done" : "failed"), analysis_json, error);
  if (!changed) return std::unexpected(changed.error());
  // Visibility follows a verdict that was really stored, so a lost claim or a failed analysis
  // skips it.
  if (*changed > 0 && analysis) {
    // Takes the full message if there is one and the header otherwise, the same preference the
    // item reader uses.
    auto text = connection.query_row<std::optional<std::string>>(
        "SELECT COALESCE(message_json,header_json) FROM mail_ledger WHERE key=?1", key);
    if (!text) return std::unexpected(text.error());
    std::optional<domain::model::MailMessage> mail;
    if (*text) {
      auto read = domain::json::from_text<domain::model::MailMessage>(**text);
      if (!read) return std::unexpected(read.error());
      mail = std::move(*read);
    }
    // Runs inside the open transaction; if it fails, the function returns before the commit, so
    // the verdict is not committed without its visibility.
    if (auto ok = db_mail::set_mail_visibility(connection, key, *analysis, mail ? &*mail : nullptr); !ok) {
      return ok;
    }
  }
  return tx->commit();
}

// Leaves a 'working' row to the run that claimed it, since only finish_mail_analysis releases a
// claim. On a row that has already failed, the newer error replaces the old one.
Result<void> fail_mail_analysis(sqlite::Connection& connection, std::string_view key, std::string_view error) {
  return done(connection.execute(
      "UPDATE mail_ledger SET analysis_state='failed',error=?2 WHERE key=?1 AND analysis_state IN "
      "('pending','failed')",
      key, error));
}

Result<std::optional<domain::model::Analysis>> load_mail_analysis(sqlite::Connection& connection,
                                                                  std::string_view key) {
  auto text = connection.query_row<std::optional<std::string>>("SELECT analysis_json FROM mail_ledger WHERE key=?1",
                                                               key);
  if (!text) return std::unexpected(text.error());
  // A row that exists but has no analysis yet is an empty success, unlike an unknown key.
  if (!*text) return std::optional<domain::model::Analysis>();
  auto analysis = domain::json::from_text<domain::model::Analysis>(**text);
  if (!analysis) return std::unexpected(analysis.error());
  return std::optional<domain::model::Analysis>(std::move(*analysis));
}

// Guards against a translation that took long enough for the mail or its analysis to change
// meanwhile. False means the base is outdated and the caller's work was dropped; a missing row or
// a row without analysis is an error instead.
Result<bool> store_localized_analysis(sqlite::Connection& connection, std::string_view key,
                                      const domain::model::Analysis& localized, std::string_view base_analysis,
                                      std::string_view base_message) {
  using Stored = std::tuple<std::optional<std::string>, std::optional<std::string>>;
  auto stored = connection.query_optional<Stored>(
      "SELECT analysis_json,COALESCE(message_json,header_json) FROM mail_ledger WHERE key=?1", key);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return fail(Error::not_found(sqlite::kNoRowsText));
  const auto& [analysis_text, message_text] = **stored;
  if (!analysis_text) return fail("Stored mail has no analysis");
  auto analysis = domain::json::from_text<domain::model::Analysis>(*analysis_text);
  if (!analysis) return std::unexpected(analysis.error());
  // The stored analysis is decoded and serialised again before comparing, so differences in its
  // stored formatting do not count. `base_analysis` must therefore be to_text output. The message
  // below is compared as stored, so `base_message` must be the exact column text.
  if (domain::json::to_text(*analysis) != base_analysis) return false;
  if (!message_text || *message_text != base_message) return false;
  // Saves the raw column texts as the base, not the caller's normalised analysis. The conflict
  // target is key plus language, so each mail has one entry per language and a newer one replaces
  // it.
  auto changed = connection.execute(
      "INSERT INTO mail_language_cache(key,language,base_analysis,base_message,analysis_json) "
      "VALUES(?1,?2,?3,?4,?5) ON CONFLICT(key,language) DO UPDATE SET base_analysis=excluded.base_analysis,"
      "base_message=excluded.base_message,analysis_json=excluded.analysis_json",
      key, localized.output_language, *analysis_text, *message_text, domain::json::to_text(localized));
  if (!changed) return std::unexpected(changed.error());
  return true;
}

Result<bool> is_review_member(sqlite::Connection& connection, std::string_view run_id, std::string_view key) {
  return connection.query_row<bool>(kIsMember, run_id, key);
}

// Takes no time argument: the clock is read inside the job, so synced_at reflects when the job
// runs, not when it was queued. The two recording overloads below do the same.
boost::asio::awaitable<Result<std::string>> store_mail_message(const Database& db, std::string account,
                                                               std::string mailbox, std::uint32_t uid_validity,
                                                               domain::model::MailMessage message) {
  auto body = [account = std::move(account), mailbox = std::move(mailbox), uid_validity,
               message = std::move(message)](sqlite::Connection& c) {
    return store_mail_message(c, account, mailbox, uid_validity, message, c.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

// The outcome, which may hold a whole message, is moved into the callable, and the connection
// function then reads it by reference.
boost::asio::awaitable<Result<void>> record_review_body(const Database& db, std::string run_id, std::string key,
                                                        ReviewBodyOutcome outcome) {
  auto body = [run_id = std::move(run_id), key = std::move(key), outcome = std::move(outcome)](
                  sqlite::Connection& c) { return record_review_body(c, run_id, key, outcome, c.clock().now_ms()); };
  co_return co_await db.call(std::move(body));
}

// Both vectors travel with the job, so the whole batch is one job and one transaction.
boost::asio::awaitable<Result<void>> record_review_headers(const Database& db, std::string run_id,
                                                           std::string account, std::string mailbox,
                                                           std::uint32_t uid_validity,
                                                           std::vector<std::uint32_t> uids,
                                                           std::vector<domain::model::MailMessage> headers) {
  auto body = [run_id = std::move(run_id), account = std::move(account), mailbox = std::move(mailbox),
               uid_validity, uids = std::move(uids), headers = std::move(headers)](sqlite::Connection& c) {
    return record_review_headers(c, run_id, account, mailbox, uid_validity, uids, headers,
                                 c.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

// The claim is decided when the job runs; the awaited value, not the act of sending, tells whether
// the caller may start the analysis.
boost::asio::awaitable<Result<bool>> claim_mail_analysis(const Database& db, std::string key, std::string run_id) {
  auto body = [key = std::move(key), run_id = std::move(run_id)](sqlite::Connection& c) {
    return claim_mail_analysis(c, key, run_id);
  };
  co_return co_await db.call(std::move(body));
}

// Must carry the same run_id that was used for the claim, or nothing is written.
boost::asio::awaitable<Result<void>> finish_mail_analysis(const Database& db, std::string key, std::string run_id,
                                                          AnalysisOutcome outcome) {
  auto body = [key = std::move(key), run_id = std::move(run_id), outcome = std::move(outcome)](
                  sqlite::Connection& c) { return finish_mail_analysis(c, key, run_id, outcome); };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<void>> fail_mail_analysis(const Database& db, std::string key, std::string error) {
  auto body = [key = std::move(key), error = std::move(error)](sqlite::Connection& c) {
    return fail_mail_analysis(c, key, error);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<std::optional<domain::model::Analysis>>> load_mail_analysis(const Database& db,
                                                                                         std::string key) {
  auto body = [key = std::move(key)](sqlite::Connection& c) { return load_mail_analysis(c, key); };
  co_return co_await db.call(std::move(body));
}

// The comparison with the base texts happens inside the job, so it sees the row as it is at
// writing time.
boost::asio::awaitable<Result<bool>> store_localized_analysis(const Database& db, std::string key,
                                                              domain::model::Analysis localized,
                                                              std::string base_analysis, std::string base_message) {
  auto body = [key = std::move(key), localized = std::move(localized), base_analysis = std::move(base_analysis),
               base_message = std::move(base_message)](sqlite::Connection& c) {
    return store_localized_analysis(c, key, localized, base_analysis, base_message);
  };
  co_return co_await db.call(std::move(body));
}

// The answer holds for the moment of the job only; record_review_body repeats the test in its own
// transaction.
boost::asio::awaitable<Result<bool>> is_review_member(const Database& db, std::string run_id, std::string key) {
  auto body = [run_id = std::move(run_id), key = std::move(key)](sqlite::Connection& c) {
    return is_review_member(c, run_id, key);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_mail_review
