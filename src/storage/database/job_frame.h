#pragma once
// The frame around every database job body, on the database thread:
//   1. a job whose configuration store went out of step with the database
//      (its out-of-sync flag) is refused;
//   2. a job is refused while the fence slot's lock is broken or the
//      installed replay fence has failed (the lock is released again: it is
//      never held while a body runs);
//   3. the body runs; one that returns with its transaction still open is
//      rolled back, so the next job finds a clean connection, and answers
//      an error unless it failed already (its own error is kept);
//   4. with the slot's lock held again, the replay fence advances, whatever
//      the body's outcome; its error replaces the body's answer (the body's
//      committed changes stay).
// A body that nobody awaits runs the same checks and advance, and its
// failures are dropped.

#include "domain/error.h"
#include "runtime/guarded.h"
#include "storage/sqlite/connection.h"
#include "storage/sqlite/transaction.h"

#include <memory>
#include <utility>

namespace vurn::storage {

namespace replay_fence {
struct ReplayFenceState;  // the installed replay fence
}
class ConfigStore;  // the configuration store, when configuration lives in files

// Shared by every clone of one Database: empty until the start-up fence job
// installs the fence state.
using FenceSlot = runtime::Guarded<std::shared_ptr<replay_fence::ReplayFenceState>>;

inline constexpr const char* kTransactionLeftOpenText = "Database job left its transaction open; it was rolled back";
inline constexpr const char* kIndexStaleText = "配置与运行索引不一致，已停止使用旧索引；请重启后检查";
inline constexpr const char* kFenceStateUnavailableText = "Recovery required: replay checkpoint state unavailable";
inline constexpr const char* kFenceUnavailableText = "Recovery required: replay checkpoint unavailable";

// What a job takes from the handle that sent it.
struct JobContext {
  std::shared_ptr<FenceSlot> fence_slot;
  std::shared_ptr<ConfigStore> config_store;  // absent without file configuration
};

// Before the body: an error here is the job's answer and the body does not run.
Result<void> job_frame_enter(sqlite::Connection& connection, const JobContext& context);
// After the body, whatever its outcome: an error here replaces the body's answer.
Result<void> job_frame_leave(sqlite::Connection& connection, const JobContext& context);
// After a body that nobody awaits: advances the fence outside the slot's
// lock; a failure is dropped (the fence is marked failed already).
void job_frame_leave_unanswered(sqlite::Connection& connection, const JobContext& context);

template <class T, class Body>
Result<T> run_in_job_frame(sqlite::Connection& connection, const JobContext& context, Body& body) {
  if (auto entered = job_frame_enter(connection, context); !entered) return std::unexpected(entered.error());
  Result<T> out = body(connection);
  if (connection.in_transaction()) {
    sqlite::rollback_if_open(connection);
    if (out) out = fail(kTransactionLeftOpenText);  // a body's own error stays its answer
  }
  if (auto left = job_frame_leave(connection, context); !left) return std::unexpected(left.error());
  return out;
}

template <class Body>
void run_unanswered_in_job_frame(sqlite::Connection& connection, const JobContext& context, Body& body) {
  if (!job_frame_enter(connection, context)) return;
  (void)body(connection);
  sqlite::rollback_if_open(connection);
  job_frame_leave_unanswered(connection, context);
}

}  // namespace vurn::storage
