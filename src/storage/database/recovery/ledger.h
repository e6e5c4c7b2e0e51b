#pragma once
// The recovery ledger: a digest of every row of the tables whose rows must
// survive an offline preparation or migration (receipts, mail ledger, claims,
// control operations, dispatches, cursors ...), keyed by table and row
// identity, so that a later state of the same data can be compared with an
// earlier one row by row. Read-only; runs on whatever thread owns the
// connection.
//
// Row digest: SHA-256 over each column after the identity, in statement
// order: 0 for NULL; 1 and the 64-bit little-endian value for an integer; 2
// and the little-endian IEEE 754 bits for a real; 3, the 64-bit
// little-endian length and the bytes for text or a blob.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"
#include "storage/database/replay_fence/watermark.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {
class Database;
namespace replay_fence {
struct ReplayFenceState;
}
}  // namespace vurn::storage

namespace vurn::storage::recovery {

inline constexpr const char* kCannotInspectLedgerText = "Cannot inspect recovery ledger";
inline constexpr const char* kLedgerSchemaText = "Recovery ledger schema requires forward repair";
inline constexpr const char* kCannotReadLedgerText = "Cannot read recovery ledger";
inline constexpr const char* kInvalidLedgerIdentityText = "Invalid recovery ledger identity";
inline constexpr const char* kLedgerConservationText = "Recovery ledger conservation failed; execution remains stopped";

// Table name to (row identity to row digest).
using RecoveryLedger = std::map<std::string, std::map<std::string, std::string>>;

// A table that does not exist has no entry.
[[nodiscard]] Result<RecoveryLedger> read_recovery_ledger(sqlite::Connection& connection);

// The number of rows of `before` when `after` holds each of them with the
// same digest (rows and tables may be added, none changed or lost).
[[nodiscard]] Result<std::uint64_t> check_recovery_ledger(const RecoveryLedger& before, const RecoveryLedger& after);

// Jobs on the database thread, in the common job frame (which refuses them on
// a stale index or a broken fence and advances the fence after each, also
// after a failure of the job's own work):
// the integrity check, then the ledger;
[[nodiscard]] boost::asio::awaitable<Result<RecoveryLedger>> read_recovery_ledger_job(const Database& db);
// the replay fence installed, then the database's watermark;
[[nodiscard]] boost::asio::awaitable<Result<replay_fence::Watermark>> install_fence_job(const Database& db);
// one advance of `fence`, the offline preparation's own fence state.
[[nodiscard]] boost::asio::awaitable<Result<void>> advance_fence_job(
    const Database& db, std::shared_ptr<replay_fence::ReplayFenceState> fence);

}  // namespace vurn::storage::recovery
