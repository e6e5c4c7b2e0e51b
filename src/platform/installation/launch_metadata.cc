/*
 * Reads a data directory's launch record back under checks, and turns such a record into the
 * command that starts the service. Reading goes from the ownership check to the record, then to
 * its paths, and for an installed record on to the binding. The command builder checks paths and
 * role again by itself, so it does not depend on the record having come from that reader.
 */
#include "platform/installation/launch_metadata.h"

#include "domain/installation/value_forms.h"
#include "platform/installation/binding_checks.h"
#include "platform/installation/execution_ownership.h"
#include "platform/installation/package_files.h"
#include "platform/installation/package_manifest.h"
#include "platform/installation/record_files.h"
#include "platform/installation/runtime_role.h"
#include "platform/process/executable_path.h"

namespace vurn::platform::installation {
namespace {

using domain::installation::LaunchSpec;
using domain::installation::same_path;

bool same_spec(const LaunchSpec& a, const LaunchSpec& b) {
  // Both sides must have a desktop program or both lack one; this comparison comes first, so
  // b.gui_app is only dereferenced when it holds a value.
  const bool gui = a.gui_app.has_value() == b.gui_app.has_value() &&
                   (!a.gui_app || same_path(*a.gui_app, *b.gui_app));
  return same_path(a.data_dir, b.data_dir) && same_path(a.resources, b.resources) &&
         same_path(a.service_binary, b.service_binary) && gui && a.installed == b.installed;
}

// The folder of a path, absent for one without any.
std::optional<std::string> folder_of(std::string_view path) {
  // "/opt/vurn/app" gives "/opt/vurn", "/app" gives "/", and "app" gives none.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (slash == 0) return std::string("/");
  return std::string(path.substr(0, slash));
}

}  // namespace

Result<LaunchSpec> read_launch_metadata(std::string_view data_dir) {
  auto dir = check_execution_ownership(data_dir);
  if (!dir) return std::unexpected(dir.error());
  auto spec = read_launch_spec(*dir);
  if (!spec) return std::unexpected(spec.error());
  if (!*spec) return fail("No explicit launch configuration; supply --resources");
  if (auto ok = validate_launch_paths(**spec); !ok) return std::unexpected(ok.error());
  // A record copied in from another data directory has valid paths too, but would start the
  // service on the other data.
  if (!same_path((*spec)->data_dir, *dir)) return fail("Windows launch metadata differs from its dataset");
  // A development record has no binding to compare with, so it is done here; an installed one must
  // also match the spec derived from its binding.
  if (!(*spec)->installed) return std::move(**spec);
  auto state = check_installation_state(*dir);
  if (!state) return std::unexpected(state.error());
  if (!same_spec(binding_launch_spec(state->binding), **spec)) {
    return fail("Windows installed launch metadata changed");
  }
  return std::move(**spec);
}

Result<std::string> default_service_binary() {
  auto running = current_executable_path();
  if (!running) return running;
  auto folder = folder_of(*running);
  if (!folder) return fail("Executable directory unavailable");
  // The root folder already ends in a slash; the others need one before the name.
  if (!folder->ends_with('/')) *folder += '/';
  return *folder + std::string(kServiceExecutable);
}

std::vector<std::string> service_arguments(const LaunchSpec& spec) {
  std::vector<std::string> args = {"--data-dir", spec.data_dir, "--resources", spec.resources, "--background"};
  if (spec.gui_app) {
    args.push_back("--gui-app");
    args.push_back(*spec.gui_app);
  }
  return args;
}

Result<DetachedLaunch> service_command(const LaunchSpec& spec) {
  if (auto ok = validate_launch_paths(spec); !ok) return std::unexpected(ok.error());
  if (auto ok = check_runtime_role(spec.service_binary, "service"); !ok) return std::unexpected(ok.error());
  auto folder = folder_of(spec.service_binary);
  if (!folder) return fail("Executable directory unavailable");
  DetachedLaunch command;
  command.program = spec.service_binary;
  command.arguments = service_arguments(spec);
  command.environment = restrict_child_environment();
  // Taken from the checked program path, so the child does not inherit the caller's working
  // directory.
  command.working_directory = std::move(*folder);
  return command;
}

}  // namespace vurn::platform::installation
