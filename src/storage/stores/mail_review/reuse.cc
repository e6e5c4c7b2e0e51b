/*
 * Decides whether a run's stored analyses are enough for a summary without further work. Cheap
 * checks come first: the run's state, then the counts from review_reuse_row. Only then are the
 * analyses parsed one by one, until one is found that is neither a promotion nor a verification
 * code.
 */
#include "storage/stores/mail_review/reuse.h"

#include <optional>

#include "domain/json/record.h"
#include "domain/mail_policy/mail_verdict.h"
#include "domain/model/analysis.h"
#include "domain/model/mail_message.h"
#include "storage/database/database.h"
#include "storage/stores/mail_review/runs.h"
#include "storage/stores/mail_review/scope.h"

namespace vurn::storage::db_mail_review {

Result<bool> review_reuse_state(sqlite::Connection& connection, std::string_view run_id) {
  auto run = get_mail_review(connection, run_id);
  if (!run) return std::unexpected(run.error());
  // Failed and expired members do not block reuse. With 10 members, 7 analysed, 2 failed and 1
  // expired, unfinished is 0 and the scan goes ahead; one member still waiting would give false
  // here.
  if (review_active(run->state) || run->state == domain::model::ReviewState::cancelled) return false;
  auto counts = review_reuse_row(connection, run_id);
  if (!counts) return std::unexpected(counts.error());
  if (counts->analysed == 0 || counts->unfinished != 0) return false;
  auto statement = connection.prepare(
      "SELECT l.analysis_json,COALESCE(l.message_json,l.header_json) FROM mail_review_members m JOIN "
      "mail_review_localized l ON l.key=m.key AND l.run_id=m.run_id WHERE m.run_id=?1 AND l.analysis_state='done' "
      "AND l.analysis_json IS NOT NULL");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(run_id); !bound) return std::unexpected(bound.error());
  while (true) {
    auto stepped = statement->step();
    if (!stepped) return std::unexpected(stepped.error());
    // Running out of rows means that every analysis was a promotion or a verification code, so
    // there is nothing to report.
    if (!*stepped) return false;
    auto analysis_text = statement->get<std::string>(0);
    if (!analysis_text) return std::unexpected(analysis_text.error());
    auto analysis = domain::json::from_text<domain::model::Analysis>(*analysis_text);
    if (!analysis) return std::unexpected(analysis.error());
    auto message_text = statement->get<std::optional<std::string>>(1);
    if (!message_text) return std::unexpected(message_text.error());
    std::optional<domain::model::MailMessage> message;
    if (*message_text) {
      auto read = domain::json::from_text<domain::model::MailMessage>(**message_text);
      if (!read) return std::unexpected(read.error());
      message = std::move(*read);
    }
    // The full message is preferred over the header record, and the pointer is null when the row
    // has neither. It points into this iteration's `message`, so it must not be kept beyond the
    // loop body.
    const domain::model::MailMessage* mail = message ? &*message : nullptr;
    if (analysis->is_promotion(mail) || domain::mail_policy::is_verification_code_analysis(*analysis, mail)) {
      continue;
    }
    // One reportable mail settles the answer. Later rows are not read, so a record there that does
    // not parse goes unnoticed.
    return true;
  }
}

boost::asio::awaitable<Result<bool>> review_reuse_state(const Database& db, std::string run_id) {
  auto body = [run_id = std::move(run_id)](sqlite::Connection& c) { return review_reuse_state(c, run_id); };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_mail_review
