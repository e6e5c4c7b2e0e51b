/*
 * Holds the fixed, ordered list of start-up steps that bring the stores' part of the SQLite
 * database up to date, and runs it over one connection. The order is part of the contract: some
 * steps read columns or write tables that an earlier step has to provide. The run goes through the
 * list from the top and stops at the first error, so a step can count on those before it having
 * succeeded. The same list is also handed out read-only.
 */
#include "storage/database/store_steps.h"

#include "storage/database/playback_tables.h"
#include "storage/database/revision_tables.h"
#include "storage/stores/agents/activity.h"
#include "storage/stores/automation/dispatches.h"
#include "storage/stores/batches/schema.h"
#include "storage/stores/content/reading.h"
#include "storage/stores/content/tables.h"
#include "storage/stores/history/pruning.h"
#include "storage/stores/history/retention.h"
#include "storage/stores/jobs/delivery_job.h"
#include "storage/stores/jobs/event_links.h"
#include "storage/stores/jobs/search_index.h"
#include "storage/stores/mail/event_mail_marks.h"
#include "storage/stores/mail/ledger.h"
#include "storage/stores/mail/live_decisions.h"
#include "storage/stores/mail/review_delivery.h"
#include "storage/stores/mail/visibility.h"
#include "storage/stores/mail/summary_inputs.h"
#include "storage/stores/mail_setup/attempts.h"
#include "storage/stores/notifications/batches.h"
#include "storage/stores/operations/schema.h"
#include "storage/stores/receipts/receipt.h"
#include "storage/stores/reminders/tables.h"
#include "storage/stores/sms/claims.h"
#include "storage/stores/usage/metrics.h"

#include <array>

namespace vurn::storage {

namespace {

// The array size is deduced from the entries, so a new step is one added line, but its place
// matters: it belongs after each step whose tables, columns or triggers it relies on. For example,
// tombstone_orphan_receipts writes receipt_tombstones and so cannot move above the step that
// ensures that table.
constexpr std::array kStoreSteps{
    // First, so that every later step's job writes keep the links in step.
    StoreStep{"ensure_job_event_links", &db_jobs::ensure_job_event_links},
    StoreStep{"migrate_agent_activity", &db_agents::migrate_agent_activity},
    StoreStep{"migrate_mail_ledger", &db_mail::migrate_mail_ledger},
    // After the links and the ledger, whose writes its triggers follow.
    StoreStep{"ensure_event_mail_marks", &db_mail::ensure_event_mail_marks},
    StoreStep{"ensure_mail_summary_inputs_table", &db_mail::ensure_mail_summary_inputs_table},
    StoreStep{"ensure_content_tables", &db_content::ensure_content_tables},
    StoreStep{"ensure_playback_tables", &ensure_playback_tables},
    StoreStep{"ensure_reading_steps_table", &db_content::ensure_reading_steps_table},
    StoreStep{"migrate_control_operations", &db_operations::migrate_control_operations},
    StoreStep{"ensure_revision_tables", &ensure_revision_tables},
    StoreStep{"migrate_automation_dispatches", &db_automation::migrate_automation_dispatches},
    // Adds the column last_replay_job that the next step reads.
    StoreStep{"migrate_mail_review_delivery", &db_mail::migrate_mail_review_delivery},
    StoreStep{"repair_review_replay_jobs", &db_mail::repair_review_replay_jobs},
    StoreStep{"migrate_external_batches", &db_external_batches::migrate_external_batches},
    StoreStep{"ensure_receipt_tombstones_table", &db_receipts::ensure_receipt_tombstones_table},
    // Reads external_batches and writes receipt_tombstones.
    StoreStep{"tombstone_orphan_receipts", &tombstone_orphan_receipts},
    StoreStep{"ensure_live_mail_decisions_table", &db_mail::ensure_live_mail_decisions_table},
    StoreStep{"migrate_sms_claims", &db_sms::migrate_sms_claims},
    StoreStep{"ensure_reminder_tables", &db_reminders::ensure_reminder_tables},
    StoreStep{"migrate_mail_visibility", &db_mail::migrate_mail_visibility},
    StoreStep{"migrate_mail_setup_attempts", &db_mail_setup::migrate_mail_setup_attempts},
    StoreStep{"ensure_job_search_index", &db_jobs::ensure_job_search_index},
    StoreStep{"ensure_sender_event_index", &db_notifications::ensure_sender_event_index},
    StoreStep{"ensure_usage_table", &db_usage::ensure_usage_table},
    StoreStep{"ensure_expiry_indexes", &ensure_expiry_indexes},
    StoreStep{"ensure_wait_reason_index", &db_jobs::ensure_wait_reason_index},
};

}  // namespace

// The span refers to a constant with static storage, so callers may keep it for the life of the
// program; nothing is copied.
std::span<const StoreStep> store_steps() { return kStoreSteps; }

// Opens no transaction here, so whether the work of earlier steps survives a later failure is
// decided by the caller and by the steps themselves.
Result<void> run_store_steps(sqlite::Connection& connection) {
  for (const StoreStep& step : kStoreSteps) {
    // An entry with an empty body is passed over, not called.
    if (!step.body) continue;
    // Stopping here keeps later steps from running on a half-prepared schema. The error goes up as
    // it is, without the step's name.
    if (auto ok = step.body(connection); !ok) return ok;
  }
  return {};
}

}  // namespace vurn::storage
