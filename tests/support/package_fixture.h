#pragma once
// A development package folder made from the build's programs (or a
// stand-in for a role), with role files and a manifest that seals every
// file, and the records that bind a data directory to it. The database of a
// bound dataset is made by bound_dataset.h, which needs the storage layer.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "domain/build_info.h"
#include "domain/installation/binding.h"
#include "domain/installation/manifest.h"
#include "domain/installation/runtime_record.h"
#include "domain/installation_contract.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/model/installation_receipt.h"
#include "domain/operation/fingerprint.h"
#include "platform/identity/user_identity.h"
#include "platform/protection/random_uuid.h"
#include "support/temp_dir.h"

namespace vurn::testing {

namespace package_fs = std::filesystem;

inline std::string file_sha256(const std::string& path) { return domain::operation::sha256_hex(read_file(path)); }

// A role file for `executable` saying `identity`.
inline void write_role_file(const std::string& executable, const domain::json::Value& identity,
                            const std::optional<std::string>& sha256 = std::nullopt) {
  write_file(executable + ".runtime.json", R"({"schema":1,"sha256":")" + sha256.value_or(file_sha256(executable)) +
                                               R"(","identity":)" + domain::json::to_text(identity) + "}");
}

// The contract object of the desktop program, with its own two members.
inline domain::json::Value client_identity() {
  domain::json::Value identity = domain::installation_contract("client");
  identity.set("identifier", domain::json::Value("com.telvaro.vurn.release.client"));
  identity.set("frontend_embedded", domain::json::Value(true));
  return identity;
}

// A program that only exits, in place of one not built yet.
inline void write_stand_in(const std::string& path) {
  write_file(path, "#!/bin/sh\nexit 1\n");
  package_fs::permissions(path, package_fs::perms::owner_all);
}

// The manifest of a development package of this build, without files.
inline domain::installation::Manifest development_manifest_head() {
  domain::installation::Manifest m;
  m.schema = 1;
  m.layout = "linux-user-session-service";
  m.contract = 1;
  m.installation_contract = 0;
  m.identifier = "com.telvaro.vurn.release";
  m.client_identifier = "com.telvaro.vurn.release.client";
  m.version = std::string(domain::kPackageVersion);
  m.build_id = std::string(domain::kBuildId);
  m.development = true;
  m.service = "vurn-service";
  m.cli = "vurn";
  m.client = "vurn-desktop";
  m.resources = "resources";
  m.identity = {"Telvaro.VURN", "CN=Telvaro", "0.1.0.4", "VurnDesktop", "vurn-service"};
  m.supported_database_schemas = {1, 2, 3, 4, 5, 6};
  return m;
}

// The manifest of a development package whose inventory is every file now
// under `root` but the manifest itself.
inline domain::installation::Manifest development_manifest(const std::string& root) {
  domain::installation::Manifest m = development_manifest_head();
  for (const auto& entry : package_fs::recursive_directory_iterator(root)) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    const std::string name = package_fs::relative(entry.path(), root).string();
    if (name == "service-package.json") continue;
    m.files[name] = {file_sha256(entry.path().string()), static_cast<std::uint64_t>(entry.file_size())};
  }
  return m;
}

inline void write_manifest(const std::string& root, const domain::installation::Manifest& manifest) {
  write_file(root + "/service-package.json", domain::json::to_text(manifest));
}

// Seals the package as it now is; gives the manifest's SHA-256.
inline std::string reseal_package(const std::string& root) {
  write_manifest(root, development_manifest(root));
  return file_sha256(root + "/service-package.json");
}

// The programs of a package: the build's, each with the role file the build
// wrote beside it; a role without a program gets a stand-in and a role file
// made here. The copies are stripped of their debugging information, as a
// packager strips them (a sanitizer build is larger than a package file may
// be), and get role files of their own with the identity the build wrote.
struct PackagePrograms {
  std::string service;
  std::string cli;
  std::optional<std::string> client;
};

// Stand-ins for the service and console programs, each with its role
// file, in `dir` (which must exist).
inline PackagePrograms stand_in_programs(const std::string& dir) {
  PackagePrograms programs{dir + "/service", dir + "/cli", std::nullopt};
  for (const auto& [path, role] : {std::pair{programs.service, "service"}, std::pair{programs.cli, "cli"}}) {
    write_stand_in(path);
    write_role_file(path, domain::installation_contract(role));
  }
  return programs;
}

// Makes `root` (which must not exist) a sealed development package; gives
// the manifest's SHA-256.
inline std::string make_development_package(const std::string& root, const PackagePrograms& programs) {
  package_fs::create_directories(root + "/resources");
  auto copy = [&](const std::string& from, const std::string& name) {
    const std::string to = root + "/" + name;
    const std::string strip = "objcopy --strip-debug '" + from + "' '" + to + "'";
    if (std::system(strip.c_str()) != 0) package_fs::copy_file(from, to);
    auto role = domain::json::from_text<domain::installation::Runtime>(read_file(from + ".runtime.json"));
    write_role_file(to, role ? role->identity : domain::json::Value());
  };
  copy(programs.service, "vurn-service");
  copy(programs.cli, "vurn");
  if (programs.client) {
    copy(*programs.client, "vurn-desktop");
  } else {
    write_stand_in(root + "/vurn-desktop");
    write_role_file(root + "/vurn-desktop", client_identity());
  }
  write_file(root + "/resources/MODEL_LICENSES.md",
             "# Face models\n\nThe face detection and recognition models are not shipped with this package.\n");
  return reseal_package(root);
}

// The binding of `data_dir` to the development package at `package`.
inline domain::installation::Binding development_binding(const std::string& data_dir, const std::string& package,
                                                         const std::string& database_id) {
  domain::installation::Binding b;
  b.schema = 1;
  b.installation_id = platform::random_uuid_v4().value_or("");
  b.phase = "ready";
  b.user_sid = platform::current_user_sid();
  b.data_dir = data_dir;
  b.package = package;
  b.database_id = database_id;
  b.build_id = std::string(domain::kBuildId);
  b.version = std::string(domain::kPackageVersion);
  b.manifest_sha256 = file_sha256(package + "/service-package.json");
  b.development = true;
  return b;
}

// Writes the binding and a ready receipt for `database_id` into the folder
// "control" of `data_dir`, owner-only as the service reads them.
inline void write_binding_records(const domain::installation::Binding& binding) {
  const std::string control = binding.data_dir + "/control";
  package_fs::create_directories(control);
  package_fs::permissions(binding.data_dir, package_fs::perms::owner_all);
  package_fs::permissions(control, package_fs::perms::owner_all);
  domain::model::Receipt receipt;
  receipt.schema = 1;
  receipt.phase = "ready";
  receipt.database_id = binding.database_id;
  receipt.contract = 1;
  write_file(control + "/windows-deployment.json", domain::json::to_text(binding));
  write_file(control + "/installation.json", domain::json::to_text(receipt));
  for (const char* name : {"/windows-deployment.json", "/installation.json"}) {
    package_fs::permissions(control + name, package_fs::perms::owner_read | package_fs::perms::owner_write);
  }
}

}  // namespace vurn::testing
