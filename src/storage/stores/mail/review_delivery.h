#pragma once
// The review delivery tables: which summary job a review run produced or
// shares, the delivery of each review scope, the runs that still owe a
// summary result and the replay requests of a run's summary.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::db_mail {

// Creates the five tables where missing and adds the later columns of
// mail_review_scope_delivery (result_version, summary_text, detail_text,
// last_replay_job) to an older layout, gives mail jobs without a language
// "zh" and copies the scope rows of "zh" runs from the older scope key
// (without the language) to the current one. Runs in autocommit mode; the
// first failing statement's text, with what ran before it kept.
[[nodiscard]] Result<void> migrate_mail_review_delivery(sqlite::Connection& connection);
// Its update of the mail jobs without a language; the partial index
// jobs_mail_language_missing holds the rows it finds, its terms word for word.
inline constexpr const char* kMailLanguageFillSql =
    "UPDATE jobs SET data=json_set(data,'$.output_language','zh') WHERE json_extract(data,'$.kind') IN "
    "('mail_notice','mail_review') AND COALESCE(json_extract(data,'$.output_language'),'')=''";

// Start-up step after it: the latest replay of a scope's summary stored as
// an ordinary job with the summary's texts becomes a replay of that job.
[[nodiscard]] Result<void> repair_review_replay_jobs(sqlite::Connection& connection);

}  // namespace vurn::storage::db_mail
