#include "storage/stores/messages/count_changes.h"

#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include "storage/sqlite/engine.h"

namespace vurn::storage::db_messages {
namespace {

constexpr const char* kMarkJob = "vurn_counted_job_changed";
constexpr const char* kMarkAll = "vurn_counted_jobs_changed";
constexpr const char* kMarkJoined = "vurn_counted_job_joined";
constexpr const char* kMarkLeft = "vurn_counted_job_left";

// A row's reports, written with "R" for the row (NEW or OLD).
struct Watched {
  std::string_view table;
  std::string_view update_of;  // the columns whose update reports; empty: any
  std::string_view when;       // an UPDATE's extra condition; empty: none
  std::string_view body;       // statements, each ending with ';'
  std::string_view old_body = {};  // the reports of a row that goes, when not `body`'s
};

#define MARK "vurn_counted_job_changed"
#define REVIEW_JOBS(RUNS)                                                                                    \
  "SELECT " MARK "(job_id) FROM main.mail_review_delivery WHERE run_id IN (" RUNS ");"                       \
  "SELECT " MARK "(job_id) FROM main.mail_review_delivery_alias WHERE run_id IN (" RUNS ");"                 \
  "SELECT " MARK "(job_id) FROM main.mail_review_replays WHERE run_id IN (" RUNS ");"
// The jobs of the events that name a mail.
#define MAIL_EVENT_JOBS(KEY)                                                                                  \
  "SELECT " MARK "(k.job_id) FROM main.events e JOIN main.job_event_links k ON k.event_id=e.id WHERE "        \
  "(CASE WHEN json_valid(e.data) THEN json_extract(e.data,'$.mail_identity') END)=" KEY ";"
// The jobs that read a mail's ledger row or visibility: those of the events
// that name the mail, those that share an event with its notification job,
// and the review summaries that hold it.
#define MAIL_JOBS(KEY, NOTIFICATION)                                                                          \
  MAIL_EVENT_JOBS(KEY)                                                                                        \
  "SELECT " MARK "(k2.job_id) FROM main.job_event_links k1 JOIN main.job_event_links k2 ON "                  \
  "k2.event_id=k1.event_id WHERE k1.job_id=" NOTIFICATION ";"                                                 \
  "SELECT " MARK "(" NOTIFICATION ");" REVIEW_JOBS("SELECT run_id FROM main.mail_review_members WHERE key=" KEY)

constexpr std::array<Watched, 15> kWatched{{
    {"jobs", "", "", "SELECT " MARK "(R.id);"},
    {"job_event_links", "", "", "SELECT " MARK "(job_id) FROM main.job_event_links WHERE event_id=R.event_id;"},
    {"events", "", "", "SELECT " MARK "(job_id) FROM main.job_event_links WHERE event_id=R.id;"},
    {"mail_ledger", "key,uid,message_json,header_json,analysis_state,analysis_json,notification_job", "",
     MAIL_JOBS("R.key", "R.notification_job")},
    {"mail_visibility", "", "",
     MAIL_JOBS("R.key", "(SELECT notification_job FROM main.mail_ledger WHERE key=R.key)")},
    // A mail still being classified holds back the queued jobs of its events.
    {"live_mail_decisions", "key,state", "", MAIL_EVENT_JOBS("R.key")},
    {"mail_language_cache", "", "", REVIEW_JOBS("SELECT run_id FROM main.mail_review_members WHERE key=R.key")},
    {"mail_reviews", "", "", REVIEW_JOBS("R.id")},
    {"mail_review_members", "", "", REVIEW_JOBS("R.run_id")},
    {"mail_review_delivery", "", "", "SELECT " MARK "(R.job_id);"},
    {"mail_review_delivery_alias", "", "", "SELECT " MARK "(R.job_id);"},
    {"mail_review_replays", "", "", "SELECT " MARK "(R.job_id);"},
    // An original held by a briefing counts nowhere, whatever its row says.
    {"briefing_members", "", "",
     "SELECT vurn_counted_job_joined(R.original_job_id);SELECT " MARK "(R.briefing_job_id);",
     "SELECT vurn_counted_job_left(R.original_job_id);SELECT " MARK "(R.briefing_job_id);"},
    {"external_batch_members", "", "", "SELECT " MARK "(R.batch_id);"},
    // Events without a kind of their own take their source's.
    {"sources", "", "OLD.id IS NOT NEW.id OR NOT json_valid(OLD.data) OR NOT json_valid(NEW.data) OR "
                    "json_extract(OLD.data,'$.kind') IS NOT json_extract(NEW.data,'$.kind')",
     "SELECT vurn_counted_jobs_changed();"},
}};

#undef MAIL_JOBS
#undef MAIL_EVENT_JOBS
#undef REVIEW_JOBS
#undef MARK

std::string with_row(std::string_view body, std::string_view row) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const bool word_start = i == 0 || !(std::isalnum(static_cast<unsigned char>(body[i - 1])) || body[i - 1] == '_');
    if (body[i] == 'R' && word_start && i + 1 < body.size() && body[i + 1] == '.') {
      out.append(row);
    } else {
      out.push_back(body[i]);
    }
  }
  return out;
}

// Table names and bodies come from kWatched only.
std::string triggers_sql(const Watched& watched) {
  std::string sql;
  const auto trigger = [&](std::string_view op, std::string_view event, std::string_view when, std::string body) {
    sql.append("CREATE TEMP TRIGGER IF NOT EXISTS vurn_counted_").append(watched.table).append("_").append(op);
    sql.append(" AFTER ").append(event).append(" ON main.").append(watched.table);
    if (!when.empty()) sql.append(" WHEN ").append(when);
    sql.append(" BEGIN ").append(body).append(" END;");
  };
  const std::string_view old_body = watched.old_body.empty() ? watched.body : watched.old_body;
  trigger("insert", "INSERT", "", with_row(watched.body, "NEW"));
  trigger("delete", "DELETE", "", with_row(old_body, "OLD"));
  std::string update_event = "UPDATE";
  if (!watched.update_of.empty()) update_event.append(" OF ").append(watched.update_of);
  // A source's kind is all that its reports depend on; any other table
  // reports the row as it was and as it is.
  const bool marks_all = watched.body.find("jobs_changed") != std::string_view::npos;
  trigger("update", update_event, watched.when,
          marks_all ? std::string(watched.body) : with_row(old_body, "OLD") + with_row(watched.body, "NEW"));
  return sql;
}

JobChangeLog* log_of(void* data) { return static_cast<std::shared_ptr<JobChangeLog>*>(data)->get(); }

void mark_job(void* data, std::optional<std::string_view> job_id) {
  if (job_id) log_of(data)->mark(std::string(*job_id));
}

void mark_joined(void* data, std::optional<std::string_view> job_id) {
  if (job_id) log_of(data)->mark_membership(std::string(*job_id), true);
}

void mark_left(void* data, std::optional<std::string_view> job_id) {
  if (job_id) log_of(data)->mark_membership(std::string(*job_id), false);
}

void mark_all(void* data, std::optional<std::string_view>) { log_of(data)->mark_all(); }

// The function's own copy of the log pointer; dropped when the function is
// replaced or the connection closes, which ends the log's reports.
void release(void* data) {
  auto* log = static_cast<std::shared_ptr<JobChangeLog>*>(data);
  (*log)->detach();
  delete log;
}

// A rolled-back transaction undoes changes that were already reported and
// perhaps counted, without firing a trigger.
void on_rollback(void* data) { (*static_cast<std::shared_ptr<JobChangeLog>*>(data))->mark_all(); }

// The copy of `log` that the function holds; null when SQLite refused it
// (and released the copy).
std::shared_ptr<JobChangeLog>* register_function(sqlite::Connection& connection, const char* name, int arguments,
                                                 void (*body)(void*, std::optional<std::string_view>),
                                                 const std::shared_ptr<JobChangeLog>& log) {
  auto* copy = new std::shared_ptr<JobChangeLog>(log);
  // Innocuous: all it can do is make the counters count a job again.
  return sqlite::create_text_function(connection, name, arguments, body, copy, &release) ? copy : nullptr;
}

}  // namespace

Result<void> report_job_changes(sqlite::Connection& connection, const std::shared_ptr<JobChangeLog>& log) {
  if (!register_function(connection, kMarkJob, 1, &mark_job, log) ||
      !register_function(connection, kMarkJoined, 1, &mark_joined, log) ||
      !register_function(connection, kMarkLeft, 1, &mark_left, log)) {
    return fail(connection.last_error());
  }
  auto* held = register_function(connection, kMarkAll, 0, &mark_all, log);
  if (!held) return fail(connection.last_error());
  // Lives as long as the function's copy, which a close drops only after
  // its last rollback.
  sqlite::set_rollback_hook(connection, &on_rollback, held);
  for (const Watched& watched : kWatched) {
    if (auto ok = connection.execute_batch(triggers_sql(watched)); !ok) {
      log->detach();
      return ok;
    }
  }
  log->attach(connection.handle());
  return {};
}

}  // namespace vurn::storage::db_messages
