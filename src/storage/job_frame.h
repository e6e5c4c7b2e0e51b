#pragma once
// The frame around every database job body: the checks before it runs and
// the closing steps after it, on the database thread. A body that returns
// with its transaction still open is rolled back and answers an error, so
// that the next job finds a clean connection.

#include "domain/error.h"
#include "runtime/guarded.h"
#include "storage/sqlite/connection.h"
#include "storage/sqlite/transaction.h"

#include <memory>
#include <utility>

namespace vurn::storage {

struct ReplayFenceState;  // the installed replay fence
class ConfigStore;        // the configuration store, when configuration lives in files

// Shared by every clone of one Database: empty until the start-up fence job
// installs the fence state.
using FenceSlot = runtime::Guarded<std::shared_ptr<ReplayFenceState>>;

inline constexpr const char* kTransactionLeftOpenText = "Database job left its transaction open; it was rolled back";

// What a job takes from the handle that sent it.
struct JobContext {
  std::shared_ptr<FenceSlot> fence_slot;
  std::shared_ptr<ConfigStore> config_store;  // absent without file configuration
};

// Before the body: an error here is the job's answer and the body does not run.
Result<void> job_frame_enter(sqlite::Connection& connection, const JobContext& context);
// After the body, whatever its outcome: an error here replaces the body's answer.
Result<void> job_frame_leave(sqlite::Connection& connection, const JobContext& context);

template <class T, class Body>
Result<T> run_in_job_frame(sqlite::Connection& connection, const JobContext& context, Body& body) {
  if (auto entered = job_frame_enter(connection, context); !entered) return std::unexpected(entered.error());
  Result<T> out = body(connection);
  if (connection.in_transaction()) {
    sqlite::rollback_if_open(connection);
    out = fail(kTransactionLeftOpenText);
  }
  if (auto left = job_frame_leave(connection, context); !left) return std::unexpected(left.error());
  return out;
}

}  // namespace vurn::storage
