/*
 * Brings mail set-up records left open into the 'interrupted' state and then lets the credential
 * clean-up take what they held. Recovery runs three database jobs in turn: repairing old drafts,
 * interrupting open attempts and one collection step. Releasing a single attempt does the last two
 * for one id, in a job nobody waits for. Interruption comes before collection because an open
 * attempt still counts as a reference to its variable.
 */
#include "storage/stores/mail_setup/recovery.h"

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/model/source.h"
#include "platform/log/log.h"
#include "platform/protection/random_uuid.h"
#include "storage/config/config_store.h"
#include "storage/database/database.h"
#include "storage/sqlite/text_rows.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/mail_setup/attempts.h"
#include "storage/stores/mail_setup/owned_credentials.h"

#include <tuple>
#include <utility>
#include <vector>

namespace vurn::storage::db_mail_setup {

namespace json = domain::json;
using domain::model::Source;

namespace {

void warn(std::string_view line) { platform::log(platform::LogLevel::warn, kLogTarget, line); }

// Reads all rows before the caller rewrites the same table. `json_extract` gives NULL both for a
// missing `setup_id` and for a JSON null, so either marks a draft as legacy.
Result<std::vector<std::pair<std::string, std::string>>> legacy_drafts(sqlite::Connection& connection) {
  auto statement = connection.prepare(
      "SELECT key,value FROM meta WHERE key GLOB 'mail_draft:*' AND json_extract(value,'$.setup_id') IS NULL");
  if (!statement) return std::unexpected(statement.error());
  std::vector<std::pair<std::string, std::string>> rows;
  for (;;) {
    auto step = statement->step();
    if (!step) return std::unexpected(step.error());
    if (!*step) break;
    auto row = statement->get_row<std::string, std::string>();
    if (!row) return std::unexpected(row.error());
    rows.emplace_back(std::move(std::get<0>(*row)), std::move(std::get<1>(*row)));
  }
  return rows;
}

}  // namespace

// All drafts share one transaction, so a single draft that cannot be parsed, converted or given an
// id returns before the commit and none of them is repaired.
Result<void> repair_legacy_mail_drafts_body(sqlite::Connection& connection, const ConfigStore* store,
                                            const SetupIdSource& new_id, std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto rows = legacy_drafts(connection);
  if (!rows) return std::unexpected(rows.error());
  for (const auto& [key, text] : *rows) {
    auto value = json::parse(text);
    if (!value) return std::unexpected(value.error());
    const json::Value* member = value->is_object() ? value->find("source") : nullptr;
    auto source = json::from_value<Source>(member != nullptr ? *member : json::Value());
    if (!source) return fail(kLegacyDraftRepairText);
    std::optional<std::string> id = new_id();
    if (!id) return fail(kSetupIdUnavailableText);
    // Stays empty when the draft names no variable; the attempt is inserted all the same.
    std::string variable;
    if (source->config.is_object()) {
      const json::Value* secret_env = source->config.find("secret_env");
      if (secret_env != nullptr && secret_env->is_string()) variable = secret_env->as_string();
    }
    if (store != nullptr) {
      // Registers the draft's password as owned, inside this transaction, so that collection can
      // find it later. Until the draft goes, its `secret_env` keeps the variable referenced,
      // although the attempt below is already 'interrupted'.
      if (auto recorded = record_owned_mail_credential(connection, *store, *source, now_ms); !recorded) {
        return recorded;
      }
    }
    auto inserted = connection.execute(
        "INSERT INTO mail_setup_attempts(id,source_id,variable,state,created_at,published) "
        "VALUES(?1,?2,?3,'interrupted',?4,1)",
        *id, source->id, variable, now_ms);
    if (!inserted) return std::unexpected(inserted.error());
    // Ties the draft to the attempt inserted above and takes it out of the legacy_drafts
    // selection, so a second run does not repair it again.
    value->set("setup_id", json::Value(*id));
    value->set("state", json::Value("interrupted"));
    auto rewritten = connection.execute("UPDATE meta SET value=?2 WHERE key=?1", key, json::to_text(*value));
    if (!rewritten) return std::unexpected(rewritten.error());
  }
  return tx->commit();
}

Result<void> interrupt_unfinished_mail_setups_body(sqlite::Connection& connection) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  // These are the two states that variable_referenced treats as open. Ids are read first and
  // updated one by one, with a single commit for all of them.
  auto ids = sqlite::query_texts(connection, "SELECT id FROM mail_setup_attempts WHERE state IN ('staging','testing')");
  if (!ids) return std::unexpected(ids.error());
  for (const std::string& id : *ids) {
    if (auto set = set_setup_attempt_state(connection, id, "interrupted"); !set) return std::unexpected(set.error());
  }
  return tx->commit();
}

// The result speaks only for the interruption; a failed clean-up is logged and still gives true.
// No transaction may be open around this call, since the clean-up begins its own.
bool release_mail_setup_attempt_body(sqlite::Connection& connection, ConfigStore* store, std::string_view id) {
  if (!set_setup_attempt_state(connection, id, "interrupted")) {
    warn(kSetupRecoveryPending);
    return false;
  }
  if (store != nullptr && !collect_mail_credentials_batch(connection, *store)) warn(kCredentialCleanupPending);
  return true;
}

boost::asio::awaitable<Result<void>> repair_legacy_mail_drafts(const Database& db) {
  // The captured pointer keeps the store alive until the job runs, and is null without file
  // configuration.
  auto body = [store = db.config_store()](sqlite::Connection& connection) {
    return repair_legacy_mail_drafts_body(connection, store.get(), &platform::random_uuid_v4,
                                          connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<void>> interrupt_unfinished_mail_setups(const Database& db) {
  auto body = [](sqlite::Connection& connection) { return interrupt_unfinished_mail_setups_body(connection); };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<void>> recover_mail_setup(const Database& db) {
  // An error in either of the first two jobs ends recovery, so collection never runs while their
  // work is undone.
  if (auto repaired = co_await repair_legacy_mail_drafts(db); !repaired) co_return repaired;
  if (auto interrupted = co_await interrupt_unfinished_mail_setups(db); !interrupted) co_return interrupted;
  if (auto collected = co_await collect_unused_mail_credentials(db); !collected) warn(kCredentialCleanupPending);
  co_return Result<void>{};
}

void release_mail_setup_attempt(const Database& db, std::string id) {
  // The job captures this context and the id by value and not `db`, as it may run after this
  // function has returned.
  JobContext context{db.fence_slot(), db.config_store()};
  (void)db.send([context = std::move(context), id = std::move(id)](sqlite::Connection& connection) {
    ConfigStore* store = context.config_store.get();
    // With the store out of sync the attempt is left open, and interrupt_unfinished_mail_setups
    // can still close it.
    if (store != nullptr && store->is_out_of_sync()) return;
    if (!job_frame_enter(connection, context)) return;
    // Returning here skips the leaving call, so a failed interruption does not end the frame as a
    // finished job would.
    if (!release_mail_setup_attempt_body(connection, store, id)) return;
    job_frame_leave_unanswered(connection, context);
  });
}

}  // namespace vurn::storage::db_mail_setup
