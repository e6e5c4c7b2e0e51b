#pragma once
// `service uninstall` and `service reconcile-uninstall`: the exact owner of a
// data directory, captured in the uninstall journal while it was "ready",
// is stopped, backed up and unbound (bound user service, launch record),
// and its deployment record is left "uninstalled" so that the removed
// installation never serves the data again. The data, its backup and the
// package stay. Every step first checks what is in place, so a run that
// stops anywhere is finished forward by the next; nothing is rolled back.
// Runs on the console program's own single-threaded async runtime.

#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/execute.h"
#include "domain/error.h"
#include "domain/installation/binding.h"
#include "domain/json/value.h"
#include "platform/files/executor_lock.h"
#include "platform/installation/uninstall_journal.h"

namespace vurn::cli {

// What the uninstall needs of the rest of the console program.
struct UninstallEnvironment {
  // An absent unit is success.
  std::function<Result<void>(const domain::installation::Binding&)> disable_task;
  // Removes the stopped unit; the caller holds the dataset's "instance.lock".
  std::function<Result<void>(const domain::installation::Binding&, const platform::ExecutorLock&)> remove_task;
  // Returns once the executor of the data directory is confirmed stopped.
  std::function<boost::asio::awaitable<Result<void>>(std::string data_dir)> stop_service;
};

// The environment of this build, over the console's client environment
// (which must outlive every use).
UninstallEnvironment uninstall_environment(const ClientEnvironment& client);

// Captures the ready owner in a fresh journal and removes it; continues a
// journaled uninstall when the deployment record says one is under way.
boost::asio::awaitable<Result<domain::json::Value>> stage_uninstall(std::string data_dir,
                                                                    const UninstallEnvironment& env);

// Carries the journaled uninstall forward. `retry_identity`: the explicit
// identity removal retry, which a development owner refuses.
boost::asio::awaitable<Result<domain::json::Value>> reconcile_uninstall(std::string data_dir, bool retry_identity,
                                                                        const UninstallEnvironment& env);

// The journal still governs the deployment record: the same owner, in a
// phase that an uninstall leaves.
Result<void> require_recovered(const platform::installation::UninstallJournal& journal,
                               const domain::installation::Binding& record);

// The result object of a journal, members in key order.
domain::json::Value uninstall_result(const platform::installation::UninstallJournal& journal);

}  // namespace vurn::cli
