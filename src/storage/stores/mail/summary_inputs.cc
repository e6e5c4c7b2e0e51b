#include "storage/stores/mail/summary_inputs.h"

#include "domain/json/record.h"
#include "domain/model/mail_message.h"
#include "storage/database/database.h"

namespace vurn::storage::db_mail {

Result<void> ensure_mail_summary_inputs_table(sqlite::Connection& connection) {
  return connection.execute_batch(
      "CREATE TABLE IF NOT EXISTS mail_summary_inputs(job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE "
      "CASCADE,event_id TEXT NOT NULL REFERENCES events(id) ON DELETE CASCADE,message_json TEXT NOT NULL,"
      "refreshed_at INTEGER NOT NULL,PRIMARY KEY(job_id,event_id));");
}

Result<SummaryEvents> apply_mail_summary_inputs_body(sqlite::Connection& connection, std::string_view job_id,
                                                     std::vector<domain::model::EventRecord> events) {
  bool applied = false;
  for (domain::model::EventRecord& event : events) {
    auto stored = connection.query_optional<std::string>(
        "SELECT message_json FROM mail_summary_inputs WHERE job_id=?1 AND event_id=?2", job_id, event.id);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) {
      auto message = domain::json::from_text<domain::model::MailMessage>(**stored);
      if (!message) return std::unexpected(message.error());
      event.title = message->subject;
      event.body = "发件人：" + message->from + "\n" + message->body;
      event.mail_date = message->date;
      applied = true;
    } else if (!event.mail_date && event.mail_identity) {
      auto date = connection.query_optional<std::optional<std::string>>(
          "SELECT json_extract(COALESCE(header_json,message_json),'$.date') FROM mail_ledger WHERE key=?1",
          *event.mail_identity);
      if (!date) return std::unexpected(date.error());
      if (*date && **date) event.mail_date = ***date;
    }
  }
  return SummaryEvents{std::move(events), applied};
}

boost::asio::awaitable<Result<SummaryEvents>> apply_mail_summary_inputs(
    const Database& db, std::string job_id, std::vector<domain::model::EventRecord> events) {
  auto body = [job_id = std::move(job_id), events = std::move(events)](sqlite::Connection& connection) mutable {
    return apply_mail_summary_inputs_body(connection, job_id, std::move(events));
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_mail
