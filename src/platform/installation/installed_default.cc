/*
 * Finds the data directory named by the user's installed default and checks that the running
 * program belongs to that installation. The entry in default.json is only a pointer:
 * discover_installed_default follows it to the binding in the data directory, rebuilds the entry
 * from that binding and compares the two. The program's path and build are then matched against
 * the binding as well. installed_default_data_dir stops after reading the entry, so its answer
 * carries none of these later checks. In both, a missing local application data folder counts as
 * no default.
 */
#include "platform/installation/installed_default.h"

#include "domain/installation/record_text.h"
#include "domain/installation/value_forms.h"
#include "domain/installation_contract.h"
#include "platform/files/canonical_path.h"
#include "platform/identity/user_identity.h"
#include "platform/installation/binding_checks.h"
#include "platform/installation/known_folders.h"
#include "platform/installation/package_manifest.h"
#include "platform/private_files/private_entry.h"
#include "platform/private_files/private_file.h"
#include "platform/process/executable_path.h"

namespace vurn::platform::installation {
namespace {

using domain::installation::InstalledDefault;

constexpr const char* kDiffersText = "Installed default differs from the ready data/package binding";

// Takes the path by value so that calls can be nested, and adds a slash only where one is missing.
std::string joined(std::string path, std::string_view name) {
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

// The running program's own contract agrees with the binding's build.
bool running_build_matches(std::string_view role, const domain::installation::Binding& binding) {
  using Kind = domain::json::Value::Kind;
  const domain::json::Value contract = domain::installation_contract(role);
  // A missing key or a value that is not a string counts as a mismatch, so an incomplete contract
  // cannot match a binding.
  const auto text_equals = [&](std::string_view key, std::string_view expected) {
    const auto* value = contract.find(key);
    return value != nullptr && value->is_string() && value->as_string() == expected;
  };
  const auto* installation = contract.find("installation_contract");
  return text_equals("build_id", binding.build_id) && text_equals("package_version", binding.version) &&
         installation != nullptr && installation->kind() == Kind::kUnsigned && installation->as_unsigned() == 1;
}

// The installed default's folder; absent when the local application data
// folder does not exist, since no installer wrote anything there.
Result<std::optional<std::string>> existing_default_path() {
  const auto location = known_folder_location(KnownFolder::local_app_data);
  // A failed lookup of the location is not reported here; it falls through to
  // installed_default_path, which returns its own error if it fails too. Only a folder known to be
  // missing gives an empty result.
  if (location) {
    auto present = path_information_present(*location);
    if (!present) return std::unexpected(present.error());
    if (!*present) return std::optional<std::string>();
  }
  auto folder = installed_default_path();
  if (!folder) return std::unexpected(folder.error());
  return std::optional<std::string>(std::move(*folder));
}

}  // namespace

// These names are joined to the package folder to tell where a role's program must lie. An unknown
// role gives nothing, and the caller turns that into an error.
std::optional<std::string_view> role_executable(std::string_view role) {
  if (role == "service") return kServiceExecutable;
  if (role == "client") return kClientExecutable;
  if (role == "cli") return kCliExecutable;
  return std::nullopt;
}

Result<std::string> installed_default_path() {
  auto local = local_app_data_dir();
  if (!local) return local;
  // With /local as the base this gives /local/VURNService/installation.
  return joined(joined(std::move(*local), "VURNService"), "installation");
}

// A missing default.json is an empty result, while one that is unreadable, malformed or of another
// user is an error, so a damaged entry is never taken for "not installed". The user is compared
// last, on a record whose form has already passed.
Result<std::optional<InstalledDefault>> read_installed_default(std::string_view folder) {
  auto bytes = read_private_file_in(joined(std::string(folder), "default.json"), kInstalledDefaultBound);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<InstalledDefault>();
  auto entry = domain::installation::parse_record<InstalledDefault>(**bytes, domain::installation::kInvalidInstalledDefault);
  if (!entry) return std::unexpected(entry.error());
  if (auto ok = validate_installed_default(*entry); !ok) return std::unexpected(ok.error());
  if (entry->user_sid != current_user_sid()) return fail("Installed default belongs to another user");
  return std::optional<InstalledDefault>(std::move(*entry));
}

Result<void> validate_installed_default(const InstalledDefault& entry) {
  if (!domain::installation::installed_default_valid(entry)) {
    return fail("Invalid per-user installed default identity");
  }
  return {};
}

Result<std::optional<std::string>> installed_default_data_dir() {
  auto folder = existing_default_path();
  if (!folder) return std::unexpected(folder.error());
  if (!*folder) return std::optional<std::string>();
  auto entry = read_installed_default(**folder);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return std::optional<std::string>();
  // This is the directory as the entry states it; no binding has been read to confirm it.
  return std::optional<std::string>((*entry)->data_dir);
}

Result<std::string> discover_installed_default(std::string_view role) {
  auto folder = existing_default_path();
  if (!folder) return std::unexpected(folder.error());
  if (!*folder) return fail(kNoInstalledDefaultText);
  auto read = read_installed_default(**folder);
  if (!read) return std::unexpected(read.error());
  if (!*read) return fail(kNoInstalledDefaultText);
  const InstalledDefault& entry = **read;
  // From here on the binding decides, and the entry has to agree with it.
  auto state = check_installation_state(entry.data_dir);
  if (!state) return std::unexpected(state.error());
  const domain::installation::Binding& binding = state->binding;
  auto executable = current_executable_path();
  if (!executable) return fail("Current executable unavailable");
  // The binding is compared with the resolved program path, so starting the program through a link
  // does not change the outcome.
  auto running = canonical_path(*executable, "Current executable unavailable");
  if (!running) return running;
  if (auto ok = validate_installed_default(entry); !ok) return std::unexpected(ok.error());
  if (binding.phase != "ready") return fail(kDiffersText);
  if (const std::string_view error = domain::installation::binding_value_error(binding); !error.empty()) {
    return fail(std::string(error));
  }
  if (binding.development) return fail("Development ownership cannot claim the user's installed default");
  // Must come before the entry is built below, which dereferences the signer.
  if (!binding.signer_sha256) return fail("Installed signer missing");
  // Builds the entry that this binding would have. The values are given by position after the
  // schema number 1, so they must keep the order of the fields in InstalledDefault; swapping two
  // strings would still compile.
  const InstalledDefault implied{1,
                      binding.user_sid,
                      binding.installation_id,
                      binding.database_id,
                      binding.data_dir,
                      binding.package,
                      binding.manifest_sha256,
                      *binding.signer_sha256};
  // A default left over from an earlier installation fails here, for example when its manifest
  // hash is no longer the one in the binding.
  if (!domain::installation::same_installed_default(implied, entry)) return fail(kDiffersText);
  const auto name = role_executable(role);
  if (!name) return fail("Unknown installed executable role");
  // For the role "client" the program must be kClientExecutable directly in the bound package
  // folder. The same program started from a build folder is refused, even if its contents are
  // identical.
  if (!domain::installation::same_path(*running, joined(binding.package, *name))) {
    return fail("This executable is not the installed owner; supply explicit development data");
  }
  // The right path does not prove the right build, so the contract compiled into the running
  // program is compared too.
  if (!running_build_matches(role, binding)) {
    return fail("Running executable build/version differs from installed ownership");
  }
  return binding.data_dir;
}

}  // namespace vurn::platform::installation
