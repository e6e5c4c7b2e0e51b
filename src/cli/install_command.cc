#include "cli/install_command.h"

#include <utility>

#include "app/lifecycle/service_start.h"
#include "cli/legacy_migration.h"
#include "cli/lifecycle.h"
#include "cli/production_preparation.h"
#include "domain/installation/value_forms.h"
#include "domain/json/record.h"
#include "platform/files/canonical_path.h"
#include "platform/files/executor_lock.h"
#include "platform/identity/user_identity.h"
#include "platform/installation/binding_checks.h"
#include "platform/installation/development_ownership.h"
#include "platform/installation/inspected_package.h"
#include "platform/installation/install_journal.h"
#include "platform/installation/ownership.h"
#include "platform/installation/package_copy.h"
#include "platform/installation/production_data.h"
#include "platform/installation/publication_intent.h"
#include "platform/log/discarded_result.h"
#include "platform/private_files/private_entry.h"
#include "platform/protection/random_uuid.h"
#include "storage/database/installation_receipt.h"
#include "storage/database/recovery/dataset_state.h"
#include "storage/database/recovery_path.h"
#include "storage/database/storage_ready_check.h"

namespace vurn::cli {
namespace {

namespace model = domain::installation;
namespace installation = platform::installation;
namespace json = domain::json;

int phase_rank(std::string_view phase) {
  if (phase == "planned") return 0;
  if (phase == "copied") return 1;
  if (phase == "binding-staged") return 2;
  return 3;
}

// Moves the intent forward to `phase`; an intent already there or beyond
// is left as it is.
Result<void> advance_intent(std::string_view data_dir, model::Publication& intent, const char* phase) {
  if (phase_rank(intent.phase) >= phase_rank(phase)) return {};
  intent.phase = phase;
  return installation::write_intent(data_dir, intent);
}

Result<platform::ExecutorLock> install_lock(const std::string& data_dir) {
  return platform::open_executor_lock(data_dir, platform::kInstallLockName);
}

// The data directory a development install binds.
Result<std::string> development_dataset(const std::string& selected) {
  auto binding = installation::read_installation_binding(selected);
  if (!binding) return std::unexpected(binding.error());
  if (*binding && ((*binding)->phase == "ready" || (*binding)->phase == "uninstalled")) return (*binding)->data_dir;
  return installation::check_development_dataset(selected);
}

bool has_legacy_inputs(const InstallRequest& request) {
  return request.legacy_data_dir || request.legacy_executable || request.legacy_credentials_dir;
}

installation::LegacyInputs legacy_inputs(const InstallRequest& request) {
  return {request.legacy_data_dir.value_or(""), request.legacy_executable.value_or(""),
          request.legacy_credentials_dir.value_or("")};
}

// Production data already in place: a retained production owner, or data
// prepared offline or migrated for this signer (and these legacy inputs).
Result<std::string> production_data(const std::string& selected, const std::string& signer,
                                    const InstallRequest& request) {
  auto dataset = installation::check_production_data(selected, signer);
  if (!dataset || !has_legacy_inputs(request)) return dataset;
  if (auto ok = installation::migration_inputs(*dataset, legacy_inputs(request)); !ok) {
    return std::unexpected(ok.error());
  }
  return dataset;
}

// Production data for a first install: prepared offline, or migrated from
// the legacy inputs.
boost::asio::awaitable<Result<std::string>> new_production_data(std::string selected, std::string signer,
                                                                const InstallRequest& request) {
  if (!has_legacy_inputs(request)) co_return co_await prepare_new(selected, signer);
  const installation::LegacyInputs legacy = legacy_inputs(request);
  MigrationRequest migration{selected, legacy.data_dir, legacy.executable, legacy.credentials_dir, signer};
  auto migrated = co_await migrate(std::move(migration));
  if (!migrated) co_return std::unexpected(migrated.error());
  co_return installation::check_production_data(selected, signer);
}

// An install stopped after it staged its owner leaves the owner neither
// "ready" nor "uninstalled" and its intent pending: the intent's dataset,
// where the intent on disk decides (the same request resumes it, another
// is told that it is pending). None otherwise.
Result<std::optional<std::string>> staged_dataset(const std::string& selected) {
  auto binding = installation::read_installation_binding(selected);
  if (!binding) return std::unexpected(binding.error());
  if (!*binding || (*binding)->phase == "ready" || (*binding)->phase == "uninstalled") return std::nullopt;
  auto intent = installation::read_owned_publication(selected);
  if (!intent) return std::unexpected(intent.error());
  if (!*intent || (*intent)->phase == "ready") return std::nullopt;
  return (*intent)->data_dir;
}

// The data directory the install binds: a development dataset, or
// production data retained, migrated or prepared offline, or the dataset
// of a publication that stopped midway.
boost::asio::awaitable<Result<std::string>> resolve_dataset(std::string selected, bool exists,
                                                            const installation::InspectedPackage& package,
                                                            const InstallRequest& request,
                                                            const InstallEnvironment& env) {
  if (request.development && has_legacy_inputs(request)) {
    co_return fail("Developer migration remains the separate explicit service migrate command");
  }
  if (exists) {
    auto staged = staged_dataset(selected);
    if (!staged) co_return std::unexpected(staged.error());
    if (*staged) {
      if (has_legacy_inputs(request)) {
        if (auto ok = installation::migration_inputs(**staged, legacy_inputs(request)); !ok) {
          co_return std::unexpected(ok.error());
        }
      }
      co_return std::move(**staged);
    }
  }
  if (request.development) co_return development_dataset(selected);
  if (!package.signer_sha256) co_return fail("Production signer required");
  const std::string signer = *package.signer_sha256;
  if (!exists) co_return co_await new_production_data(selected, signer, request);
  auto retained = installation::read_installation_binding(selected);
  if (!retained) co_return std::unexpected(retained.error());
  if (has_legacy_inputs(request)) {
    if (*retained) co_return fail("Legacy inputs apply only to first migration, never an installed upgrade");
  } else if (!*retained) {
    auto standard = installation::is_development_default(selected);
    if (!standard) co_return std::unexpected(standard.error());
    if (*standard) co_return co_await prepare_in_place(selected, signer, env.stop_service);
  }
  co_return production_data(selected, signer, request);
}

Result<void> stopped_and_unchanged(const std::string& data_dir, const model::Publication& intent) {
  auto lock = platform::open_executor_lock(data_dir, platform::kInstanceLockName);
  if (!lock) return platform::lock_refused(lock.error(), "Executor stop is unconfirmed; publication remains pending");
  auto receipt = storage::check_storage_ready(data_dir);
  if (!receipt) return std::unexpected(receipt.error());
  auto legacy = storage::recovery::check_legacy_source(data_dir, *receipt);
  if (!legacy) return std::unexpected(legacy.error());
  auto again = storage::check_storage_ready(data_dir);
  if (!again) return std::unexpected(again.error());
  if (again->database_id != intent.database_id) return fail("Prepared database changed since publication intent");
  return {};
}

Result<void> package_in_place(const model::Publication& intent) {
  // Left over only; a failure here keeps that stage and stops nothing.
  platform::discard_result("remove_stale_package_stages", installation::remove_stale_package_stages(intent.target));
  if (!platform::private_entry_exists(intent.target)) {
    auto source = installation::inspect(intent.source, intent.development);
    if (!source) return std::unexpected(source.error());
    if (auto ok = installation::check_publication_package(intent, *source); !ok) return ok;
    if (auto ok = installation::new_install_dir(intent.source, intent.target, intent.development); !ok) return ok;
  }
  auto target = installation::inspect(intent.target, intent.development);
  if (!target) return std::unexpected(target.error());
  if (auto ok = installation::check_publication_package(intent, *target); !ok) return ok;
  return installation::check_schema(intent.development, intent.workers, installation::build_installation_contract(),
                                    *target);
}

Result<model::Binding> ready_binding(const std::string& data_dir, const model::Publication& intent) {
  auto state = installation::check_installation_state(data_dir);
  if (!state) return std::unexpected(state.error());
  if (auto ok = installation::check_publication(intent, state->binding); !ok) return std::unexpected(ok.error());
  return std::move(state->binding);
}

}  // namespace

InstallEnvironment install_environment(const ClientEnvironment& client) {
  InstallEnvironment env;
  env.tasks = bound_task_operations();
  env.stop_service = [&client](std::string data_dir) -> boost::asio::awaitable<Result<void>> {
    auto stopped = co_await lifecycle::stop_service(std::move(data_dir), client);
    if (!stopped) co_return std::unexpected(stopped.error());
    co_return Result<void>{};
  };
  env.start_service = [&client](std::string data_dir) -> boost::asio::awaitable<Result<json::Value>> {
    // No launch overrides: an installed owner starts only through its unit.
    lifecycle::StartOptions options;
    options.data_dir = std::move(data_dir);
    lifecycle::StartHooks hooks{client.platform, nullptr};
    co_return co_await lifecycle::start_service(std::move(options), std::move(hooks));
  };
  return env;
}

boost::asio::awaitable<Result<model::Binding>> publish(std::string data_dir, model::Publication intent, bool retry,
                                                       const installation::InstallationGuard* guard,
                                                       const InstallEnvironment& env) {
  auto previous = installation::read_owned_binding(data_dir);
  if (!previous) co_return std::unexpected(previous.error());
  if (*previous) {
    const std::string& phase = (*previous)->phase;
    if (phase == "ready") {
      if (auto ok = env.tasks.disable_task(**previous); !ok) co_return std::unexpected(ok.error());
      if (auto ok = co_await env.stop_service(data_dir); !ok) co_return std::unexpected(ok.error());
    } else if (phase != "changing" && phase != "uninstalled") {
      co_return fail("Removal is pending; publication cannot adopt it");
    }
  }
  if (auto ok = stopped_and_unchanged(data_dir, intent); !ok) co_return std::unexpected(ok.error());
  if (auto ok = package_in_place(intent); !ok) co_return std::unexpected(ok.error());
  if (auto ok = advance_intent(data_dir, intent, "copied"); !ok) co_return std::unexpected(ok.error());

  auto resumable = installation::journal_resumable(data_dir, intent);
  if (!resumable) co_return std::unexpected(resumable.error());
  if (!*resumable) {
    auto record = installation::read_owned_binding(data_dir);
    if (!record) co_return std::unexpected(record.error());
    if (*record && ((*record)->phase == "changing" || model::same_path((*record)->package, intent.target))) {
      co_return fail("Binding recovery journal is missing/different; do not restage an unknown installed owner");
    }
    auto staged = stage_ownership(data_dir, intent.target, intent.development, intent.workers, intent.rollback,
                                  guard, env.tasks);
    if (!staged) co_return std::unexpected(staged.error());
  }
  if (auto ok = advance_intent(data_dir, intent, "binding-staged"); !ok) co_return std::unexpected(ok.error());
  auto binding = publish_ownership(data_dir, retry, guard, env.tasks);
  if (!binding) co_return std::unexpected(binding.error());
  if (auto ok = installation::check_publication(intent, *binding); !ok) co_return std::unexpected(ok.error());
  if (auto ok = advance_intent(data_dir, intent, "ready"); !ok) co_return std::unexpected(ok.error());
  co_return std::move(*binding);
}

boost::asio::awaitable<Result<json::Value>> activate(model::Binding binding, std::string data_dir, bool start,
                                                     const InstallEnvironment& env) {
  json::Value started(false);
  if (start) {
    auto outcome = co_await env.start_service(data_dir);
    if (!outcome) co_return std::unexpected(outcome.error());
    started = std::move(*outcome);
  }
  co_return json::Value(json::Object{{"binding", json::to_value(binding)},
                                     {"production_accepted", json::Value(false)},
                                     {"started", std::move(started)}});
}

boost::asio::awaitable<Result<json::Value>> install(InstallRequest request, const InstallEnvironment& env) {
  auto source = platform::canonical_path(request.package, "Windows package source unavailable");
  if (!source) co_return std::unexpected(source.error());
  auto package = installation::inspect(*source, request.development);
  if (!package) co_return std::unexpected(package.error());
  const std::uint32_t contract = installation::build_installation_contract();
  if (auto ok = installation::check_schema(request.development, request.workers, contract, *package); !ok) {
    co_return std::unexpected(ok.error());
  }
  // Held to the end: no other installer of this user changes the installed
  // default meanwhile.
  auto guard = installation::installation_contract(request.development);
  if (!guard) co_return std::unexpected(guard.error());
  auto target = installation::target_dir(request.target);
  if (!target) co_return std::unexpected(target.error());

  std::string selected;
  const bool exists = platform::private_entry_exists(request.data_dir);
  if (exists) {
    if (auto ok = storage::check_recovery_path(request.data_dir, true); !ok) co_return std::unexpected(ok.error());
    auto canonical = platform::canonical_path(request.data_dir, "Selected data directory unavailable");
    if (!canonical) co_return std::unexpected(canonical.error());
    selected = std::move(*canonical);
  } else {
    auto resolved = installation::target_dir(request.data_dir);
    if (!resolved) co_return std::unexpected(resolved.error());
    selected = std::move(*resolved);
  }
  if (model::paths_nested(selected, *target) || model::paths_nested(*source, selected)) {
    co_return fail("Windows code and business data must not overlap");
  }
  if (exists) {
    auto retained = installation::read_installation_binding(selected);
    if (!retained) co_return std::unexpected(retained.error());
    if (*retained && (*retained)->phase == "uninstalled" && model::same_path((*retained)->package, *target)) {
      co_return fail("Choose a distinct new code directory when reinstalling retained data");
    }
  }
  auto dataset = co_await resolve_dataset(selected, exists, *package, request, env);
  if (!dataset) co_return std::unexpected(dataset.error());
  auto locked = install_lock(*dataset);
  if (!locked) co_return std::unexpected(locked.error());
  std::optional<platform::ExecutorLock> lock(std::move(*locked));
  auto receipt = storage::read_installation_receipt(*dataset);
  if (!receipt) co_return std::unexpected(receipt.error());
  if (!*receipt) co_return fail("Prepare data before developer install");

  auto id = platform::random_uuid_v4();
  if (!id) co_return fail("Cannot create installation identity");
  model::Publication plan;
  plan.schema = 1;
  plan.operation_id = *id;
  plan.phase = "planned";
  plan.user_sid = platform::current_user_sid();
  plan.data_dir = *dataset;
  plan.database_id = (*receipt)->database_id;
  plan.source = *source;
  plan.target = *target;
  plan.manifest_sha256 = package->manifest_sha256;
  plan.catalog_sha256 = package->catalog_sha256;
  plan.signer_sha256 = package->signer_sha256;
  plan.development = request.development;
  plan.workers = request.workers;
  plan.rollback = request.rollback;
  plan.build_id = package->manifest.build_id;
  plan.version = package->manifest.version;
  if (auto ok = installation::validate_intent(plan); !ok) co_return std::unexpected(ok.error());

  auto on_disk = installation::read_owned_publication(*dataset);
  if (!on_disk) co_return std::unexpected(on_disk.error());
  std::optional<model::Publication> intent;
  if (*on_disk) {
    auto same = installation::same_request(**on_disk, plan);
    if (same) {
      intent = **on_disk;
    } else if ((*on_disk)->phase != "ready") {
      co_return std::unexpected(same.error());
    }
  }
  if (!intent) {
    if (platform::private_entry_exists(*target)) {
      co_return fail("Choose a new exclusive code directory for this installation");
    }
    intent = plan;
  }

  model::Binding binding;
  if (intent->phase != "ready") {
    if (intent == plan) {
      if (auto ok = installation::write_intent(*dataset, *intent); !ok) co_return std::unexpected(ok.error());
    }
    auto published = co_await publish(*dataset, *intent, false, *guard ? &**guard : nullptr, env);
    if (!published) co_return std::unexpected(published.error());
    binding = std::move(*published);
  } else {
    auto ready = ready_binding(*dataset, *intent);
    if (!ready) co_return std::unexpected(ready.error());
    binding = std::move(*ready);
  }
  // The bound start refuses while "windows-install.lock" is held; the
  // owner is published, so the lock has done its work.
  lock.reset();
  co_return co_await activate(std::move(binding), *dataset, request.start, env);
}

boost::asio::awaitable<Result<json::Value>> reconcile_install(ReconcileRequest request, const InstallEnvironment& env) {
  auto data_dir = platform::canonical_path(request.data_dir, "Windows installed dataset unavailable");
  if (!data_dir) co_return std::unexpected(data_dir.error());
  auto intent = installation::read_owned_publication(*data_dir);
  if (!intent) co_return std::unexpected(intent.error());
  bool development = false;
  if (*intent) {
    development = (*intent)->development;
  } else {
    auto next = installation::journal_next_is_development(*data_dir);
    if (!next) co_return std::unexpected(next.error());
    development = *next;
  }
  auto guard = installation::installation_contract(development);
  if (!guard) co_return std::unexpected(guard.error());
  const installation::InstallationGuard* held = *guard ? &**guard : nullptr;
  auto locked = install_lock(*data_dir);
  if (!locked) co_return std::unexpected(locked.error());
  std::optional<platform::ExecutorLock> lock(std::move(*locked));
  Result<model::Binding> binding = fail("");
  if (!*intent) {
    binding = publish_ownership(*data_dir, request.retry_identity_registration, held, env.tasks);
  } else if ((*intent)->phase == "ready" && !request.retry_identity_registration) {
    binding = ready_binding(*data_dir, **intent);
  } else {
    binding = co_await publish(*data_dir, **intent, request.retry_identity_registration, held, env);
  }
  if (!binding) co_return std::unexpected(binding.error());
  lock.reset();
  co_return co_await activate(std::move(*binding), *data_dir, request.start, env);
}

}  // namespace vurn::cli
