#pragma once
// Staging and publication of the installed owner of a data directory: staging
// decides the whole transition and records it in the install journal
// before anything outside the data directory changes, and points the
// deployment record at the new owner in phase "changing"; publication
// carries the journal forward step by step (bound user service, launch
// record, deployment record) to "ready". Forward only: every step first
// checks what is in place, so running publication again finishes an
// interrupted one. Both hold the executor's "instance.lock" while they run.
// A production owner also gets its launcher entries and the user's
// installed default, under the user-wide installation guard (null for a
// development owner). Blocking; the caller holds the dataset's
// "windows-install.lock".

#include <functional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/installation/binding.h"
#include "domain/json/value.h"
#include "platform/installation/installed_default_writer.h"

namespace vurn::cli {

// The bound user service of an owner, as publication, staging and the
// status report use it.
struct BoundTaskOperations {
  // Creates the unit when absent (one that verifies is left as it is) and
  // sets its logon trigger from `autostart`.
  std::function<Result<void>(const domain::installation::Binding&, bool autostart)> register_task;
  // An absent unit is success.
  std::function<Result<void>(const domain::installation::Binding&)> disable_task;
  std::function<Result<domain::json::Value>(const domain::installation::Binding&)> status;
};

// The operations of this build.
BoundTaskOperations bound_task_operations();

Result<domain::installation::Binding> stage_ownership(std::string_view data_dir, std::string_view package,
                                                      bool development, bool workers, bool rollback,
                                                      const platform::installation::InstallationGuard* guard,
                                                      const BoundTaskOperations& tasks);

Result<domain::installation::Binding> publish_ownership(std::string_view data_dir, bool retry,
                                                        const platform::installation::InstallationGuard* guard,
                                                        const BoundTaskOperations& tasks);

// {"bound": false, "installed": false}, or the binding, "bound": true,
// "native_acceptance": "unverified" and the bound task's status.
Result<domain::json::Value> native_acceptance_report(std::string_view data_dir, const BoundTaskOperations& tasks);

}  // namespace vurn::cli
