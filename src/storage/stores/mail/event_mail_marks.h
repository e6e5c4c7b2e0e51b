#pragma once
// The events a mail may bear on: `event_mail_marks` holds every event that
// names a mail, comes from a mail or SMS source (or from a source it does not
// name), or is an event of a job a mail names, so that a job none of whose
// events is marked is shown as stored, without reading its events or
// looking up mails. Triggers keep it a superset for every writer, in the
// writer's own transaction; a mark whose reason went away stays, and only
// costs that job the full lookups.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::db_mail {

// Start-up step: the tables and their triggers where missing, filled from the
// stored events, links and mails when any was missing; one transaction.
[[nodiscard]] Result<void> ensure_event_mail_marks(sqlite::Connection& connection);

// `job_mail_marks` holds every job whose links name a marked event: for a
// job read from its row, in the same database job, one lookup answers for
// all of its events.
inline constexpr const char* kJobMarkedSql = "SELECT EXISTS(SELECT 1 FROM job_mail_marks WHERE job_id=?1)";

// Whether one of the events whose ids are the JSON array ?1 is marked.
inline constexpr const char* kEventsMarkedSql =
    "SELECT EXISTS(SELECT 1 FROM json_each(?1) i CROSS JOIN event_mail_marks m ON m.event_id=i.value)";

}  // namespace vurn::storage::db_mail
