/*
 * Prepares the review delivery tables at start-up and brings older rows into the current shape.
 * The migration creates tables, adds columns, fills in languages and copies scope rows to their
 * current keys; the repair then relinks replay jobs, reading last_replay_job, which the migration
 * adds. Both are written to be run at every start: statements are conditional, existing rows win
 * over copied ones, and a job already linked is skipped.
 */
#include "storage/stores/mail/review_delivery.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/json/value.h"
#include "domain/model/review_run.h"
#include "domain/model/review_scope.h"
#include "domain/operation/fingerprint.h"
#include "storage/sqlite/text_rows.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/mail_review/runs.h"
#include "storage/stores/mail_review/scope.h"

namespace vurn::storage::db_mail {

using domain::model::JobKind;
namespace {

// A job_id is unique in mail_review_delivery, so a job is the direct delivery of one run at most;
// the alias table has no such limit and lets several runs point at one job. Rows keyed by run
// declare a cascade from mail_reviews, whereas scope rows refer to no run and so do not go with
// one. The key of mail_review_replays allows one job for each request of a run.
constexpr const char* kDeliveryTables =
    "CREATE TABLE IF NOT EXISTS mail_review_delivery(run_id TEXT PRIMARY KEY REFERENCES mail_reviews(id) ON "
    "DELETE CASCADE,job_id TEXT NOT NULL UNIQUE,revision INTEGER NOT NULL DEFAULT 1);"
    "CREATE TABLE IF NOT EXISTS mail_review_delivery_alias(run_id TEXT PRIMARY KEY REFERENCES mail_reviews(id) "
    "ON DELETE CASCADE,job_id TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS mail_review_scope_delivery(scope_key TEXT PRIMARY KEY,job_id TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS mail_review_result_pending(run_id TEXT PRIMARY KEY REFERENCES mail_reviews(id) "
    "ON DELETE CASCADE);"
    "CREATE TABLE IF NOT EXISTS mail_review_replays(run_id TEXT NOT NULL REFERENCES mail_reviews(id) ON DELETE "
    "CASCADE,request_id TEXT NOT NULL,job_id TEXT NOT NULL,PRIMARY KEY(run_id,request_id));"
    "CREATE INDEX IF NOT EXISTS mail_review_delivery_alias_job ON mail_review_delivery_alias(job_id);"
    "CREATE INDEX IF NOT EXISTS mail_review_replays_job ON mail_review_replays(job_id);";

// In this order, after scope_key and job_id.
constexpr std::array<const char*, 4> kScopeColumns{"result_version", "summary_text", "detail_text",
                                                   "last_replay_job"};

// The scope key of older stores: the scope without the output language.
std::string legacy_scope_key(const domain::model::ReviewRun& run, const std::vector<std::uint32_t>& sorted_uids) {
  // Compares without regard to case: setting bit 0x20 turns an ASCII capital into its small
  // letter, as 'I' 0x49 into 'i' 0x69. The length is tested first, so the indexes stay in range.
  // "Inbox" and "INBOX" thus give one key, while other mailbox names keep their case.
  const bool inbox = run.mailbox.size() == 5 && (run.mailbox[0] | 0x20) == 'i' && (run.mailbox[1] | 0x20) == 'n' &&
                     (run.mailbox[2] | 0x20) == 'b' && (run.mailbox[3] | 0x20) == 'o' &&
                     (run.mailbox[4] | 0x20) == 'x';
  domain::json::Array uids;
  for (std::uint32_t uid : sorted_uids) uids.emplace_back(uid);
  // The hash is taken over this JSON text, so the order of the parts and the sorted uids are part
  // of the key; any change here would stop old rows from being found.
  const domain::json::Value parts(domain::json::Array{
      domain::json::Value(run.account), domain::json::Value(inbox ? std::string("INBOX") : run.mailbox),
      domain::json::Value(run.uid_validity), domain::json::Value(run.from), domain::json::Value(run.through),
      domain::json::Value(std::move(uids))});
  return domain::operation::sha256_hex(domain::json::to_text(parts));
}

// Reads the runs once, then for each "zh" run works out both keys and copies the row found under
// the old one. Runs in other languages are passed over, because the old key does not tell the
// language and its row is carried over as "zh" only.
Result<void> rekey_legacy_scopes(sqlite::Connection& connection) {
  auto read = db_mail_review::all_mail_reviews(connection);
  if (!read) return std::unexpected(read.error());
  auto runs = std::move(*read);
  for (const domain::model::ReviewRun& run : runs) {
    if (run.output_language != "zh") continue;
    auto uids = db_mail_review::review_member_uids(connection, run.id);
    if (!uids) return std::unexpected(uids.error());
    // Both keys need the uids sorted and without duplicates: 7, 3, 7 becomes 3, 7. Otherwise the
    // same set of mails could hash differently.
    std::sort(uids->begin(), uids->end());
    uids->erase(std::unique(uids->begin(), uids->end()), uids->end());
    // A row already under the current key is kept by OR IGNORE, so a repeated start cannot put
    // older texts over newer ones. The old row stays, and a run without one copies nothing.
    auto copied = connection.execute(
        "INSERT OR IGNORE INTO mail_review_scope_delivery(scope_key,job_id,result_version,summary_text,"
        "detail_text,last_replay_job) SELECT ?1,job_id,result_version,summary_text,detail_text,last_replay_job "
        "FROM mail_review_scope_delivery WHERE scope_key=?2",
        domain::model::review_scope_key(run, *uids), legacy_scope_key(run, *uids));
    if (!copied) return std::unexpected(copied.error());
  }
  return {};
}

}  // namespace

// The order matters: the table must exist before its columns are listed, and the added columns
// before the scope rows are copied, since the copy names all of them.
Result<void> migrate_mail_review_delivery(sqlite::Connection& connection) {
  if (auto ok = connection.execute_batch(kDeliveryTables); !ok) return ok;
  // Column 1 of table_info is the column name. A newly created table also lacks the four later
  // columns, because the CREATE statement gives it just scope_key and job_id, so new and old
  // stores take the same path.
  auto names = sqlite::query_column_texts(connection, "PRAGMA table_info(mail_review_scope_delivery)", 1);
  if (!names) return std::unexpected(names.error());
  const std::set<std::string> columns(names->begin(), names->end());
  for (const char* column : kScopeColumns) {
    if (columns.contains(column)) continue;
    // A column name cannot be bound as a parameter, so it is joined into the text; the names come
    // only from the constant list above.
    auto added = connection.execute(std::string("ALTER TABLE mail_review_scope_delivery ADD COLUMN ") + column +
                                    " TEXT");
    if (!added) return std::unexpected(added.error());
  }
  // Every start looks, so the few rows it may find come from an index.
  if (auto ok = connection.execute_batch(
          "CREATE INDEX IF NOT EXISTS jobs_mail_language_missing ON jobs(id) WHERE json_extract(data,'$.kind') IN "
          "('mail_notice','mail_review') AND COALESCE(json_extract(data,'$.output_language'),'')='';");
      !ok) {
    return ok;
  }
  // A filled row no longer meets the index's condition and drops out of it, so the next start
  // finds only jobs that have come to lack a language since.
  auto languages = connection.execute(kMailLanguageFillSql);
  if (!languages) return std::unexpected(languages.error());
  return rekey_legacy_scopes(connection);
}

// Works from the scope rows that name both a summary job and a different latest replay. It changes
// the replay job only; the summary is read for comparison and for its id.
Result<void> repair_review_replay_jobs(sqlite::Connection& connection) {
  // A store without the table has nothing to repair, and preparing the query below would fail on
  // it.
  auto present = connection.query_row<bool>(
      "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='mail_review_scope_delivery')");
  if (!present) return std::unexpected(present.error());
  if (!*present) return {};
  auto statement = connection.prepare(
      "SELECT job_id,last_replay_job FROM mail_review_scope_delivery WHERE last_replay_job IS NOT NULL AND "
      "job_id<>last_replay_job");
  if (!statement) return std::unexpected(statement.error());
  // The pairs are collected in full before any job is saved, so the query is not being stepped
  // while jobs change.
  std::vector<std::pair<std::string, std::string>> pairs;
  while (true) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto summary = statement->get<std::string>(0);
    if (!summary) return std::unexpected(summary.error());
    auto replay = statement->get<std::string>(1);
    if (!replay) return std::unexpected(replay.error());
    pairs.emplace_back(std::move(*summary), std::move(*replay));
  }
  for (const auto& [summary_id, replay_id] : pairs) {
    auto summary = db_jobs::load_job(connection, summary_id);
    // A pair whose summary or replay cannot be loaded is skipped, so it does not hold up the
    // remaining pairs.
    if (!summary) continue;
    auto replay = db_jobs::load_job(connection, replay_id);
    if (!replay) continue;
    // Both texts must be equal before a job is treated as a replay, since the scope row alone does
    // not prove it still speaks this summary. A job with replay_of set was linked before and needs
    // nothing.
    if (summary->deleted || replay->deleted || replay->replay_of || summary->text != replay->text ||
        summary->original_text != replay->original_text) {
      continue;
    }
    replay->replay_of = summary->id;
    replay->kind = JobKind::speak;
    replay->source_id = "local-ui";
    replay->content.translation_state = domain::model::TranslationState::not_needed;
    replay->content.reading = domain::model::Reading{};
    if (auto saved = db_jobs::save_job(connection, *replay); !saved) return saved;
    // The jobs table has a source_id column besides the JSON data; it is set here to agree with
    // the job's own field.
    auto source = connection.execute("UPDATE jobs SET source_id='local-ui' WHERE id=?1", replay->id);
    if (!source) return std::unexpected(source.error());
  }
  return {};
}

}  // namespace vurn::storage::db_mail
