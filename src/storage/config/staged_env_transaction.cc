#include "storage/config/staged_env_transaction.h"

namespace vurn::storage {

Result<void> commit_with_staged_env_write(Environment& env, EnvTransaction& transaction,
                                          const EnvCredentialWrite& write,
                                          const std::function<Result<void>()>& record) {
  auto staged = env.write_env_credential(write.name, write.expected, write.value, write.second);
  if (!staged) {
    transaction.rollback();
    return std::unexpected(staged.error());
  }
  Result<void> done = record();
  if (done) done = transaction.commit();
  if (!done) {
    transaction.rollback();
    // The first failure is what the caller reports; a failed restore leaves
    // the file ahead of the database and is logged without detail.
    if (!staged->rollback()) env.log_error_line(kStagedEnvRollbackFailed);
    return done;
  }
  staged->commit();
  return {};
}

}  // namespace vurn::storage
