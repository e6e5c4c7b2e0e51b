#include "service/uninstall_helper.h"

#include <utility>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "platform/installation/binding_checks.h"
#include "platform/installation/helper_copy.h"
#include "platform/installation/installed_default.h"
#include "platform/installation/known_folders.h"
#include "platform/installation/package_files.h"
#include "platform/installation/package_verification.h"
#include "platform/private_files/private_file.h"
#include "platform/process/detached_process.h"
#include "platform/process/process_id.h"
#include "platform/protection/random_uuid.h"

namespace vurn::service {
namespace {

namespace installation = platform::installation;
namespace json = domain::json;

constexpr const char* kCaption = "VURN";
constexpr const char* kCli = "vurn";
constexpr const char* kCliRole = "vurn.runtime.json";

// The console program, its role file and the shared libraries at the top
// of the package (the suffix compared exactly).
bool staged_name(const std::string& name) {
  if (name == kCli || name == kCliRole) return true;
  return name.size() >= 4 && name.ends_with(".so") && name.find('/') == std::string::npos;
}

Result<void> stage_confirmed(const std::string& data_dir, const domain::installation::Binding& binding) {
  auto package = installation::verify_package_manifest(binding.package, false);
  if (!package) return std::unexpected(package.error());
  if (auto ok = installation::check_installed_package_unchanged(binding, *package); !ok) return ok;

  auto local = installation::local_app_data_dir();
  if (!local) return std::unexpected(local.error());
  auto id = platform::random_uuid_v4();
  if (!id) return fail("Cannot stage private uninstall helper");
  const std::string folder = *local + "/VURNService/removal-helpers/" + *id;
  if (auto ok = platform::create_private_directory(folder); !ok) return ok;

  json::Object files;
  for (const auto& [name, entry] : package->manifest.files) {
    if (!staged_name(name)) continue;
    if (auto ok = installation::stage_sealed_copy(binding.package, name, folder + "/" + name, entry, name == kCli);
        !ok) {
      return ok;
    }
    files.emplace(name, json::Value(json::Object{{"bytes", json::Value(entry.bytes)},
                                                 {"sha256", json::Value(entry.sha256)}}));
  }
  if (!files.contains(kCli)) return fail("Verified CLI helper was not staged");

  json::Value owner = json::to_value(binding);
  if (!binding.signer_sha256) owner.set("signer_sha256", json::Value());
  const json::Value proof(json::Object{{"data_dir", json::Value(data_dir)},
                                       {"files", json::Value(std::move(files))},
                                       {"owner", std::move(owner)},
                                       {"purpose", json::Value("uninstall-recovery-helper")},
                                       {"schema", json::Value(std::uint64_t{1})}});
  const std::string text = json::to_pretty_text(proof) + "\n";
  if (auto ok = platform::write_private_file(folder + "/removal-helper.json", text, std::nullopt); !ok) return ok;

  platform::DetachedLaunch launch;
  launch.program = folder + "/" + kCli;
  launch.arguments = {"--data-dir", data_dir, "service", "uninstall-ui", "--launcher-pid",
                      std::to_string(platform::current_process_id())};
  launch.environment = installation::restrict_child_environment();
  launch.working_directory = folder;
  if (auto ok = platform::create_private_directory(data_dir + "/logs"); !ok) return ok;
  auto log = platform::open_private_log_file(data_dir + "/logs/uninstall-helper.log");
  if (!log) return std::unexpected(log.error());
  launch.output_fd = log->get();
  if (!platform::spawn_detached(launch)) return fail("Cannot launch independent uninstall helper");
  return {};
}

}  // namespace

Result<void> stage_uninstall_helper(const Result<std::string>& discovered, platform::MessageBox& box) {
  bool unanswered = false;
  Result<void> outcome = [&]() -> Result<void> {
    if (!discovered) return std::unexpected(discovered.error());
    auto state = installation::check_installation_state(*discovered);
    if (!state) return std::unexpected(state.error());
    if (state->binding.development) return fail("User uninstall entry requires production ownership");
    const std::optional<bool> confirmed = box.ask_yes_no(kCaption, kRemoveQuestion);
    if (!confirmed) {
      unanswered = true;
      return fail(kRemovalNotConfirmed);
    }
    if (!*confirmed) return {};
    return stage_confirmed(*discovered, state->binding);
  }();
  if (!outcome && !unanswered) box.show_error(kCaption, kRemovalCouldNotStart);
  return outcome;
}

Result<void> stage_uninstall_helper(platform::MessageBox& box) {
  return stage_uninstall_helper(installation::discover_installed_default("service"), box);
}

}  // namespace vurn::service
