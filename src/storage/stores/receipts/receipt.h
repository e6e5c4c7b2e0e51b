#pragma once
// Receipts of keyed deliveries and the tombstones of the jobs they name.
// Plain functions on the database thread's connection, joining the caller's
// transaction; tombstone_orphan_receipts and tombstone_all_receipts live with
// the history purges (stores/history/pruning.h).

#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/model/job.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::db_receipts {

struct Receipt {
  std::string fingerprint;
  std::string job_id;

  friend bool operator==(const Receipt&, const Receipt&) = default;
};

// The receipt of (source, key); none without one.
[[nodiscard]] Result<std::optional<Receipt>> find_receipt(sqlite::Connection& connection, std::string_view source_id,
                                                          std::string_view key);

// Start-up step: creates `receipt_tombstones`.
[[nodiscard]] Result<void> ensure_receipt_tombstones_table(sqlite::Connection& connection);

// The placeholder job of the identifier's tombstone: kind "receipt", deleted
// and handled, the tombstone's state as status. "Query returned no rows"
// without a tombstone.
[[nodiscard]] Result<domain::model::Job> receipt_tombstone(sqlite::Connection& connection, std::string_view job_id);

}  // namespace vurn::storage::db_receipts
