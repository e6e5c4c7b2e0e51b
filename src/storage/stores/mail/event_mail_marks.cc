/*
 * Builds the marks that tell which events a mail may bear on and which jobs list such an event,
 * and keeps them current with triggers. A write to events, mails or links marks events, and each
 * new event mark in turn marks the jobs linked to it, so the order in which event, link and mail
 * arrive does not matter. The SQL conditions are macros, so that the triggers share one wording
 * and the fill applies the same mail test to rows stored earlier. The start-up step does nothing
 * once all the objects exist.
 */
#include "storage/stores/mail/event_mail_marks.h"

#include "storage/sqlite/transaction.h"

namespace vurn::storage::db_mail {
namespace {

// Eight names belong to the event marks and five to the job marks, thirteen in all. A table or
// trigger added to the schema needs its name here and a higher count; with only one of the two
// changed, the answer stays false and the fill runs at each start.
constexpr const char* kMarkObjectsPresent =
    "SELECT count(*)=13 FROM sqlite_master WHERE name IN ('event_mail_marks','event_mail_marks_event',"
    "'event_mail_marks_event_data','event_mail_marks_mail','event_mail_marks_mail_job','event_mail_marks_link',"
    "'event_mail_marks_relink','event_mail_marks_gone','job_mail_marks','job_mail_marks_event',"
    "'job_mail_marks_link','job_mail_marks_relink','job_mail_marks_gone')";

// An event record that names a mail, or whose source kind is mail, SMS or
// not recorded (then its source's kind counts); an unreadable one too.
#define MAIL_EVENT(data)                                                                                      \
  "(CASE WHEN json_valid(" data ") THEN json_extract(" data ",'$.mail_identity') IS NOT NULL OR COALESCE("  \
  "json_extract(" data ",'$.source_kind'),'') IN ('','mail','sms') ELSE 1 END)"
// An event of a job a mail names.
#define NAMED_EVENT(id)                                                                                    \
  "EXISTS(SELECT 1 FROM job_event_links k CROSS JOIN mail_ledger l ON l.notification_job=k.job_id WHERE " \
  "k.event_id=" id ")"
// Not OR IGNORE: the conflict handling of the statement that fires a trigger
// overrides its own.
#define MARK(id) \
  "INSERT INTO event_mail_marks(event_id) SELECT " id " WHERE NOT EXISTS(SELECT 1 FROM event_mail_marks WHERE " \
  "event_id=" id ");"
// DISTINCT drops an event the job links twice, NOT EXISTS one that is marked already; either would
// otherwise break the primary key inside the statement that fired the trigger.
#define MARK_EVENTS_OF(job)                                                                                     \
  "INSERT INTO event_mail_marks(event_id) SELECT DISTINCT k.event_id FROM job_event_links k WHERE k.job_id=" job \
  " AND NOT EXISTS(SELECT 1 FROM event_mail_marks m WHERE m.event_id=k.event_id);"
// Looks up by notification_job, which the ledger indexes, as this runs for each link written.
#define MAIL_NAMES(job) "EXISTS(SELECT 1 FROM mail_ledger WHERE notification_job=" job ")"
// Tests before inserting for the same reason as MARK: the outer statement's conflict handling
// would apply here.
#define MARK_JOB(job) \
  "INSERT INTO job_mail_marks(job_id) SELECT " job " WHERE NOT EXISTS(SELECT 1 FROM job_mail_marks WHERE job_id=" \
  job ");"
// Covers a link to an event marked earlier. If the link itself causes the mark, the insert into
// event_mail_marks adds the job, and whichever trigger comes second finds nothing left to do.
#define MARKED(event) "EXISTS(SELECT 1 FROM event_mail_marks WHERE event_id=" event ")"

// `event_id` has no declared type, as in job_event_links, so that a value
// compares as the links hold it.
constexpr const char* kMarkSchema =
    "CREATE TABLE IF NOT EXISTS event_mail_marks(event_id PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TRIGGER IF NOT EXISTS event_mail_marks_event AFTER INSERT ON events WHEN " MAIL_EVENT("NEW.data")
    " OR " NAMED_EVENT("NEW.id") " BEGIN " MARK("NEW.id") " END;"
    "CREATE TRIGGER IF NOT EXISTS event_mail_marks_event_data AFTER UPDATE OF id,data ON events WHEN "
    MAIL_EVENT("NEW.data") " OR " NAMED_EVENT("NEW.id") " BEGIN " MARK("NEW.id") " END;"
    "CREATE TRIGGER IF NOT EXISTS event_mail_marks_mail AFTER INSERT ON mail_ledger WHEN NEW.notification_job IS "
    "NOT NULL BEGIN " MARK_EVENTS_OF("NEW.notification_job") " END;"
    "CREATE TRIGGER IF NOT EXISTS event_mail_marks_mail_job AFTER UPDATE OF notification_job ON mail_ledger WHEN "
    "NEW.notification_job IS NOT NULL BEGIN " MARK_EVENTS_OF("NEW.notification_job") " END;"
    "CREATE TRIGGER IF NOT EXISTS event_mail_marks_link AFTER INSERT ON job_event_links WHEN "
    MAIL_NAMES("NEW.job_id") " BEGIN " MARK("NEW.event_id") " END;"
    "CREATE TRIGGER IF NOT EXISTS event_mail_marks_relink AFTER UPDATE ON job_event_links WHEN "
    MAIL_NAMES("NEW.job_id") " BEGIN " MARK("NEW.event_id") " END;"
    // A removed event or job takes its mark with it: purged history leaves
    // nothing behind.
    "CREATE TRIGGER IF NOT EXISTS event_mail_marks_gone AFTER DELETE ON events BEGIN DELETE FROM event_mail_marks "
    "WHERE event_id=OLD.id; END;"
    // The jobs that list a marked event, from the links.
    "CREATE TABLE IF NOT EXISTS job_mail_marks(job_id TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TRIGGER IF NOT EXISTS job_mail_marks_event AFTER INSERT ON event_mail_marks BEGIN INSERT INTO "
    "job_mail_marks(job_id) SELECT DISTINCT k.job_id FROM job_event_links k WHERE k.event_id=NEW.event_id AND NOT "
    "EXISTS(SELECT 1 FROM job_mail_marks j WHERE j.job_id=k.job_id); END;"
    "CREATE TRIGGER IF NOT EXISTS job_mail_marks_link AFTER INSERT ON job_event_links WHEN " MARKED("NEW.event_id")
    " BEGIN " MARK_JOB("NEW.job_id") " END;"
    "CREATE TRIGGER IF NOT EXISTS job_mail_marks_relink AFTER UPDATE ON job_event_links WHEN "
    MARKED("NEW.event_id") " BEGIN " MARK_JOB("NEW.job_id") " END;"
    "CREATE TRIGGER IF NOT EXISTS job_mail_marks_gone AFTER DELETE ON jobs BEGIN DELETE FROM job_mail_marks WHERE "
    "job_id=OLD.id; END;";

// OR IGNORE works here because these are outer statements, and an event can qualify both by its
// data and by its job. The last insert is needed beside the triggers: an ignored duplicate fires
// none, so event marks that were already there would not reach a newly created job_mail_marks.
constexpr const char* kFillMarks =
    "INSERT OR IGNORE INTO event_mail_marks(event_id) SELECT id FROM events WHERE " MAIL_EVENT("data") ";"
    "INSERT OR IGNORE INTO event_mail_marks(event_id) SELECT k.event_id FROM mail_ledger l CROSS JOIN "
    "job_event_links k ON k.job_id=l.notification_job;"
    "INSERT OR IGNORE INTO job_mail_marks(job_id) SELECT k.job_id FROM event_mail_marks m CROSS JOIN "
    "job_event_links k ON k.event_id=m.event_id;";

#undef MAIL_EVENT
#undef NAMED_EVENT
#undef MARK
#undef MARK_EVENTS_OF
#undef MAIL_NAMES
#undef MARK_JOB
#undef MARKED

}  // namespace

// Needs events, jobs, job_event_links and mail_ledger to exist, since triggers are created on
// them. Objects already present are kept as they are, so a changed trigger body under an old name
// does not reach an existing database.
Result<void> ensure_event_mail_marks(sqlite::Connection& connection) {
  auto present = connection.query_row<bool>(kMarkObjectsPresent);
  if (!present) return std::unexpected(present.error());
  if (*present) return {};
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return std::unexpected(transaction.error());
  if (auto created = connection.execute_batch(kMarkSchema); !created) return created;
  // Fills even if only one trigger was missing, since rows written without it may lack their
  // marks. The commit is reached only when both batches succeeded.
  if (auto filled = connection.execute_batch(kFillMarks); !filled) return filled;
  return transaction->commit();
}

}  // namespace vurn::storage::db_mail
