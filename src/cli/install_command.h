#pragma once
// `service install`, `service rollback` and `service reconcile-install`: a
// verified package becomes the installed owner of one data directory in a
// code directory of its own, recorded first as the publication intent and
// then carried forward (copy, staging, publication, activation). An
// interrupted install is finished by reconcile-install or by the same
// install again; nothing is rolled back. Runs on the console program's own
// async runtime.

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/execute.h"
#include "cli/ownership_publication.h"
#include "domain/error.h"
#include "domain/installation/binding.h"
#include "domain/installation/publication.h"
#include "domain/json/value.h"

namespace vurn::cli {

struct InstallRequest {
  std::optional<std::string> legacy_data_dir;
  std::optional<std::string> legacy_executable;
  std::optional<std::string> legacy_credentials_dir;
  bool development = false;
  bool workers = true;
  bool start = true;
  bool rollback = false;
  std::string data_dir;
  std::string package;
  std::string target;
};

struct ReconcileRequest {
  std::string data_dir;
  bool start = true;
  bool retry_identity_registration = false;
};

// What the installer needs of the rest of the console program: the bound
// user service, the stop of a running executor and the start through the
// bound unit.
struct InstallEnvironment {
  BoundTaskOperations tasks;
  std::function<boost::asio::awaitable<Result<void>>(std::string data_dir)> stop_service;
  std::function<boost::asio::awaitable<Result<domain::json::Value>>(std::string data_dir)> start_service;
};

// The environment of this build, over the console's client environment
// (which must outlive every use).
InstallEnvironment install_environment(const ClientEnvironment& client);

boost::asio::awaitable<Result<domain::json::Value>> install(InstallRequest request, const InstallEnvironment& env);

boost::asio::awaitable<Result<domain::installation::Binding>> publish(std::string data_dir,
                                                                      domain::installation::Publication intent,
                                                                      bool retry,
                                                                      const platform::installation::InstallationGuard* guard,
                                                                      const InstallEnvironment& env);

boost::asio::awaitable<Result<domain::json::Value>> activate(domain::installation::Binding binding,
                                                             std::string data_dir, bool start,
                                                             const InstallEnvironment& env);

boost::asio::awaitable<Result<domain::json::Value>> reconcile_install(ReconcileRequest request,
                                                                      const InstallEnvironment& env);

}  // namespace vurn::cli
