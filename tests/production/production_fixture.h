/*
 * Builds and signs a package, then runs the installer's coroutines to completion on a runtime the
 * fixture owns. SetUp establishes trust and the XDG folders before it makes the package and starts
 * the runtime; tests then call install, or pass uninstall_env to the uninstaller themselves. The
 * recording callbacks append to the shared calls_ through a captured this, so an environment must
 * not be used after its fixture is gone. A derived fixture changes the package by overriding
 * make_package.
 */
#pragma once
// The production installer's fixture: a fresh home that trusts a test
// authority, a production package of stand-in programs that it signed, a
// runtime, and the installer's and uninstaller's fakes for the bound user
// service, which record what they are asked.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/install_command.h"
#include "cli/uninstall_command.h"
#include "domain/installation_contract.h"
#include "domain/json/record.h"
#include "platform/installation/inspected_package.h"
#include "platform/installation/installed_default.h"
#include "platform/installation/installed_default_writer.h"
#include "platform/installation/launcher_link.h"
#include "platform/installation/install_journal.h"
#include "platform/installation/ownership.h"
#include "runtime/runtime.h"
#include "support/fresh_home.h"
#include "support/package_fixture.h"
#include "support/test_signer.h"

namespace vurn::cli {

namespace fs = std::filesystem;
namespace installation = platform::installation;
namespace model = domain::installation;
namespace json = domain::json;

// Folds both outcomes into one string, so a single comparison checks success ("ok") or the exact
// error text.
template <class T>
std::string message(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

// A production package of stand-in programs, sealed and signed by
// `signer`. Their role files carry this program's contract objects, which
// announce contract 1. `cli` replaces the console program's stand-in;
// `extra` adds files (name to content) to the package.
inline void make_production_package(const std::string& root, const std::string& programs,
                                    const vurn::testing::TestSigner& signer, const std::string& cli = "",
                                    const std::map<std::string, std::string>& extra = {}) {
  fs::create_directories(programs);
  auto stand_ins = vurn::testing::stand_in_programs(programs);
  if (!cli.empty()) {
    vurn::testing::write_file(stand_ins.cli, cli);
    vurn::testing::write_role_file(stand_ins.cli, domain::installation_contract("cli"));
  }
  vurn::testing::make_development_package(root, stand_ins);
  for (const auto& [name, content] : extra) {
    // A name may hold a folder: "plugins/nested.so" needs root/plugins to exist before the write.
    fs::create_directories(fs::path(root + "/" + name).parent_path());
    vurn::testing::write_file(root + "/" + name, content);
  }
  // Taken after the extra files are in place, so that they are listed and later signed too. The
  // changed fields must be written back before signing, because the manifest is itself a signed
  // member.
  auto manifest = vurn::testing::development_manifest(root);
  manifest.development = false;
  manifest.installation_contract = 1;
  manifest.signer_sha256 = signer.fingerprint();
  vurn::testing::write_manifest(root, manifest);
  // With files "a" and "b" the members are service-package.json, a, b.
  std::vector<std::string> members{"service-package.json"};
  for (const auto& [name, entry] : manifest.files) members.push_back(name);
  ASSERT_TRUE(signer.sign_package(root, members));
}

class ProductionInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The package made below announces contract 1, so the test program must be built with the same
    // one.
    ASSERT_EQ(installation::build_installation_contract(), 1u);
    ASSERT_TRUE(signer_.ok());
    signer_.trust(home_);
    home_.set("XDG_DATA_HOME", home_.data_home());
    home_.set("XDG_CONFIG_HOME", home_.config_home());
    // Being called here and not from a constructor, the virtual call reaches a derived fixture's
    // override.
    make_package();
    auto started = runtime::Runtime::start(1);
    ASSERT_TRUE(started);
    runtime_ = std::move(*started);
  }
  void TearDown() override { runtime_->shutdown(std::chrono::seconds(5)); }

  virtual void make_package() { make_production_package(package(), home_.outside("programs"), signer_); }
  std::string package() const { return home_.outside("package"); }
  // Only names the folder and does not create it, so a test can check that a refused install left
  // it absent.
  std::string data() const { return home_.home() + "/VURN"; }
  std::string code() const { return home_.outside("code"); }

  // Only registering and disabling are recorded; the other callbacks answer silently. A plain
  // successful install therefore leaves calls_ as {"register"}. Tests may replace single callbacks
  // in the returned copy, for instance to make registration fail.
  InstallEnvironment install_env() {
    InstallEnvironment env;
    env.tasks.register_task = [this](const model::Binding&, bool) -> Result<void> {
      calls_.push_back("register");
      return {};
    };
    env.tasks.disable_task = [this](const model::Binding&) -> Result<void> {
      calls_.push_back("disable");
      return {};
    };
    env.tasks.status = [](const model::Binding&) -> Result<json::Value> { return json::Value(json::Object{}); };
    // These coroutine lambdas capture nothing and take their argument by value, so a suspended
    // call depends on neither the closure nor the caller's string.
    env.stop_service = [](std::string) -> boost::asio::awaitable<Result<void>> { co_return Result<void>{}; };
    env.start_service = [](std::string) -> boost::asio::awaitable<Result<json::Value>> {
      co_return json::Value(false);
    };
    return env;
  }
  // Only removal is recorded here, so after calls_ is cleared an uninstall leaves {"remove"}
  // whether or not it also disabled the task.
  UninstallEnvironment uninstall_env() {
    UninstallEnvironment env;
    env.disable_task = [](const model::Binding&) -> Result<void> { return {}; };
    env.remove_task = [this](const model::Binding&, const platform::ExecutorLock&) -> Result<void> {
      calls_.push_back("remove");
      return {};
    };
    env.stop_service = [](std::string) -> boost::asio::awaitable<Result<void>> { co_return Result<void>{}; };
    return env;
  }
  Result<json::Value> install(const std::string& data_dir, const std::string& target) {
    return install(data_dir, target, install_env());
  }
  Result<json::Value> install(const std::string& data_dir, const std::string& target,
                              const InstallEnvironment& env) {
    InstallRequest request;
    request.data_dir = data_dir;
    request.package = package();
    request.target = target;
    request.start = false;
    // The cli:: prefix is required, since the member functions named install hide the free one.
    // Blocking until the coroutine ends keeps the referenced env alive throughout.
    return runtime_->block_on(cli::install(std::move(request), env));
  }
  // Returns the paths in the order of the slot list, leaving out a slot whose path cannot be
  // resolved or whose file does not exist; with no entries the result is empty.
  std::vector<std::string> entries() const {
    std::vector<std::string> found;
    for (const char* slot : {"programs", "programs-folder", "desktop"}) {
      auto path = installation::launcher::slot_path(slot);
      if (path && fs::exists(*path)) found.push_back(*path);
    }
    return found;
  }
  std::string default_file() const { return home_.data_home() + "/VURNService/installation/default.json"; }

  // Declared before signer_, whose initializer calls home_.outside; members are destroyed in
  // reverse, so the runtime also goes before the home.
  vurn::testing::FreshHome home_;
  vurn::testing::TestSigner signer_{home_.outside("signer")};
  std::unique_ptr<runtime::Runtime> runtime_;
  std::vector<std::string> calls_;
};

}  // namespace vurn::cli
