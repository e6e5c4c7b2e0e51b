#pragma once
// Saving a credential together with a database transaction: the document
// change is staged before the transaction's rows are recorded and becomes
// visible only when the transaction commits; a failed transaction restores
// the file. Runs on the thread that owns the transaction (the database
// thread), which holds the environment's file lock meanwhile.
//
//   // transaction begun by the caller
//   auto saved = commit_with_staged_env_write(env, tx, {"VURN_SUMMARY_API_KEY", old, key},
//                                             [&] { return record_credential_rows(); });

#include <functional>
#include <optional>
#include <string>

#include "domain/error.h"
#include "storage/config/environment.h"

namespace vurn::storage {

// The database side: the begun transaction that the staged write joins.
class EnvTransaction {
 public:
  virtual ~EnvTransaction() = default;
  virtual Result<void> commit() = 0;
  // Also brings back whatever restore points the recorded work took.
  virtual void rollback() = 0;
};

struct EnvCredentialWrite {
  std::string name;
  std::optional<std::string> expected;  // the value the caller believes current
  std::optional<std::string> value;     // none removes the variable
  std::optional<EnvSecondVariable> second;
};

// Stages the write, runs `record` (the transaction's own statements), commits
// the transaction and then the staged write. On any failure the transaction
// is rolled back, then the file, and the first failure is returned.
Result<void> commit_with_staged_env_write(Environment& env, EnvTransaction& transaction,
                                          const EnvCredentialWrite& write,
                                          const std::function<Result<void>()>& record);

}  // namespace vurn::storage
