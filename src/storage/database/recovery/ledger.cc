/*
 * Records selected tables as digests so that two states of a database can be compared.
 * read_recovery_ledger maps each table's row identities to a SHA-256 of the remaining columns, and
 * check_recovery_ledger requires every row of the earlier ledger to reappear unchanged in the
 * later one, while additions are accepted. The awaitable functions run this reading, and the
 * replay fence steps, through Database::call.
 */
#include "storage/database/recovery/ledger.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>

#include <openssl/evp.h>

#include "storage/database/database.h"
#include "storage/database/recovery_database.h"
#include "storage/database/replay_fence/replay_fence.h"

namespace vurn::storage::recovery {
namespace {

// Column 0 of the statement is the row's identity and the rest is digested in order. Changing the
// columns or their order changes the digests, so both ledgers of a comparison must come from the
// same statements.
struct LedgerTable {
  const char* name;
  const char* statement;
};

// Tables keyed by two columns join them with ':' into one identity. From `meta` only the keys
// matching the listed patterns are taken, so other settings may change freely.
constexpr std::array<LedgerTable, 12> kLedgerTables = {{
    {"mail_setup_attempts",
     "SELECT id,sequence,source_id,variable,operation_id,created_at FROM mail_setup_attempts ORDER BY id"},
    {"mail_owned_credentials",
     "SELECT name,variable,source_id,created_at FROM mail_owned_credentials ORDER BY name"},
    {"receipts", "SELECT source_id||':'||key,fingerprint,job_id,created_at FROM receipts ORDER BY source_id,key"},
    {"receipt_tombstones", "SELECT job_id,source_id,created_at,state FROM receipt_tombstones ORDER BY job_id"},
    {"mail_ledger",
     "SELECT key,account,mailbox,uid_validity,uid,notification_job,notification_snapshot FROM mail_ledger ORDER BY "
     "key"},
    {"sms_claims", "SELECT key,state,created_at FROM sms_claims ORDER BY key"},
    {"briefing_members",
     "SELECT briefing_job_id||':'||original_job_id,episode_id,ordinal FROM briefing_members ORDER BY "
     "briefing_job_id,original_job_id"},
    {"playback_runs",
     "SELECT run_id,job_id,executor_id,text_key,requested_at,completed_at,finished_at FROM playback_runs ORDER BY "
     "run_id"},
    {"control_operations",
     "SELECT id,principal,request_key,method,fingerprint,created_at FROM control_operations ORDER BY id"},
    {"automation_dispatches", "SELECT id,event_id,rule_id,rule_version FROM automation_dispatches ORDER BY id"},
    {"mail_review_scope_delivery", "SELECT scope_key,job_id FROM mail_review_scope_delivery ORDER BY scope_key"},
    {"meta",
     "SELECT key,value FROM meta WHERE key GLOB 'mail_cursor:*' OR key GLOB 'sms-watermark:*' OR "
     "key='notification_cursor' OR key GLOB 'notification_seen:*' ORDER BY key"},
}};

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Lowest byte first whatever the host's byte order: 258 becomes 02 01 followed by six zero bytes.
void put_u64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The digest input of one column's value.
Result<void> append_value(std::string& out, const sqlite::Statement& row, int column) {
  // Each value starts with a tag: 0 for null, 1 for integer, 2 for real, 3 for text or blob. Null
  // has nothing after its tag, which keeps it distinct from an empty text.
  if (row.is_null(column)) {
    out.push_back('\0');
    return {};
  }
  if (auto integer = row.get<std::int64_t>(column)) {
    out.push_back('\1');
    put_u64(out, static_cast<std::uint64_t>(*integer));
    return {};
  }
  if (auto text = row.get<std::string>(column)) {
    out.push_back('\3');
    // The length keeps neighbouring columns apart: "ab","c" and "a","bc" give different input. The
    // text "ab" becomes 03, the number 2 in eight bytes, then 61 62.
    put_u64(out, text->size());
    out += *text;
    return {};
  }
  if (auto blob = row.get<sqlite::Blob>(column)) {
    out.push_back('\3');
    put_u64(out, blob->size());
    out.append(reinterpret_cast<const char*>(blob->data()), blob->size());
    return {};
  }
  auto real = row.get<double>(column);
  if (!real) return fail(kCannotReadLedgerText);
  out.push_back('\2');
  // The bit pattern is used rather than a printed number, so nothing is rounded and 0.0 differs
  // from -0.0.
  put_u64(out, std::bit_cast<std::uint64_t>(*real));
  return {};
}

Result<std::string> row_digest(const sqlite::Statement& row) {
  std::string input;
  // Starts at 1 because column 0 is already the key in the ledger.
  for (int column = 1; column < row.column_count(); ++column) {
    if (auto ok = append_value(input, row, column); !ok) return std::unexpected(ok.error());
  }
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned size = 0;
  // The checks stop at the first failure, so a null context is not used; the unique_ptr frees the
  // context on each path.
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), input.data(), input.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1) {
    return fail(kCannotReadLedgerText);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < size; ++i) {
    // High half first, so byte 0xa7 gives "a7"; the 32 bytes of SHA-256 make 64 characters.
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0x0f]);
  }
  return hex;
}

Result<bool> table_exists(sqlite::Connection& connection, const char* name) {
  auto statement = connection.prepare("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)");
  if (!statement || !statement->bind_all(std::string_view(name))) return fail(kCannotInspectLedgerText);
  auto row = statement->step();
  // SELECT EXISTS yields one row whether or not the table is there, so no row counts as an error
  // and not as "absent".
  if (!row || !*row) return fail(kCannotInspectLedgerText);
  auto exists = statement->get<std::int64_t>(0);
  if (!exists) return fail(kCannotInspectLedgerText);
  return *exists != 0;
}

}  // namespace

Result<RecoveryLedger> read_recovery_ledger(sqlite::Connection& connection) {
  RecoveryLedger ledger;
  for (const LedgerTable& table : kLedgerTables) {
    auto exists = table_exists(connection, table.name);
    if (!exists) return std::unexpected(exists.error());
    // An absent table gets no entry, while an existing table without rows gets an empty map.
    if (!*exists) continue;
    auto statement = connection.prepare(table.statement);
    if (!statement) return fail(kLedgerSchemaText);
    std::map<std::string, std::string> rows;
    for (;;) {
      auto row = statement->step();
      if (!row) return fail(kCannotReadLedgerText);
      if (!*row) break;
      auto identity = statement->get<std::string>(0);
      if (!identity) return fail(kInvalidLedgerIdentityText);
      // Must come before the next step(), which moves the statement on to another row.
      auto digest = row_digest(*statement);
      if (!digest) return std::unexpected(digest.error());
      rows[std::move(*identity)] = std::move(*digest);
    }
    ledger.emplace(table.name, std::move(rows));
  }
  return ledger;
}

// Returns the number of rows confirmed. With 3 rows before and 5 after, among them the same 3, the
// result is 3.
Result<std::uint64_t> check_recovery_ledger(const RecoveryLedger& before, const RecoveryLedger& after) {
  std::uint64_t rows = 0;
  for (const auto& [table, entries] : before) {
    const auto later = after.find(table);
    for (const auto& [identity, digest] : entries) {
      // Tested per row, so a table that has disappeared is a failure only if it had rows before.
      if (later == after.end()) return fail(kLedgerConservationText);
      const auto row = later->second.find(identity);
      if (row == later->second.end() || row->second != digest) return fail(kLedgerConservationText);
      ++rows;
    }
  }
  return rows;
}

boost::asio::awaitable<Result<RecoveryLedger>> read_recovery_ledger_job(const Database& db) {
  auto body = [](sqlite::Connection& connection) -> Result<RecoveryLedger> {
    // Runs first on the same connection, so no ledger is read from a database that fails the
    // integrity check.
    if (auto ok = check_database_integrity(connection); !ok) return std::unexpected(ok.error());
    return read_recovery_ledger(connection);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<replay_fence::Watermark>> install_fence_job(const Database& db) {
  auto body = [](sqlite::Connection& connection) -> Result<replay_fence::Watermark> {
    // The watermark is read only after the fence is installed, within the same call.
    if (auto ok = replay_fence::install_replay_fence(connection); !ok) return std::unexpected(ok.error());
    return replay_fence::read_database_watermark(connection);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<void>> advance_fence_job(const Database& db,
                                                       std::shared_ptr<replay_fence::ReplayFenceState> fence) {
  // The captured shared_ptr keeps the fence state alive for as long as the job holds the lambda.
  auto body = [fence = std::move(fence)](sqlite::Connection& connection) -> Result<void> {
    return replay_fence::advance_replay_fence(*fence, connection);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::recovery
