// The production installer in process, in a program linked as the
// production programs are (installation contract 1): a package of stand-in
// programs signed by a test authority is verified, its data prepared, the
// owner published with its launcher entries and the user's installed
// default under the user-wide installation guard, and uninstalled again;
// on real files in a fresh home with real OpenSSL signatures. The bound
// user service and the executor are fakes that record what they are asked.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/install_command.h"
#include "cli/uninstall_command.h"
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
namespace {

namespace fs = std::filesystem;
namespace installation = platform::installation;
namespace model = domain::installation;
namespace json = domain::json;

template <class T>
std::string message(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

// A production package of stand-in programs, sealed and signed by
// `signer`. Their role files carry this program's contract objects, which
// announce contract 1.
void make_production_package(const std::string& root, const std::string& programs,
                             const vurn::testing::TestSigner& signer) {
  fs::create_directories(programs);
  vurn::testing::make_development_package(root, vurn::testing::stand_in_programs(programs));
  auto manifest = vurn::testing::development_manifest(root);
  manifest.development = false;
  manifest.installation_contract = 1;
  manifest.signer_sha256 = signer.fingerprint();
  vurn::testing::write_manifest(root, manifest);
  std::vector<std::string> members{"service-package.json"};
  for (const auto& [name, entry] : manifest.files) members.push_back(name);
  ASSERT_TRUE(signer.sign_package(root, members));
}

class ProductionInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(installation::build_installation_contract(), 1u);
    ASSERT_TRUE(signer_.ok());
    signer_.trust(home_);
    home_.set("XDG_DATA_HOME", home_.data_home());
    home_.set("XDG_CONFIG_HOME", home_.config_home());
    make_production_package(package(), home_.outside("programs"), signer_);
    auto started = runtime::Runtime::start(1);
    ASSERT_TRUE(started);
    runtime_ = std::move(*started);
  }
  void TearDown() override { runtime_->shutdown(std::chrono::seconds(5)); }

  std::string package() const { return home_.outside("package"); }
  std::string data() const { return home_.home() + "/VURN"; }
  std::string code() const { return home_.outside("code"); }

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
    env.stop_service = [](std::string) -> boost::asio::awaitable<Result<void>> { co_return Result<void>{}; };
    env.start_service = [](std::string) -> boost::asio::awaitable<Result<json::Value>> {
      co_return json::Value(false);
    };
    return env;
  }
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
    InstallRequest request;
    request.data_dir = data_dir;
    request.package = package();
    request.target = target;
    request.start = false;
    const InstallEnvironment env = install_env();
    return runtime_->block_on(cli::install(std::move(request), env));
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> found;
    for (const char* slot : {"programs", "programs-folder", "desktop"}) {
      auto path = installation::launcher::slot_path(slot);
      if (path && fs::exists(*path)) found.push_back(*path);
    }
    return found;
  }
  std::string default_file() const { return home_.data_home() + "/VURNService/installation/default.json"; }

  vurn::testing::FreshHome home_;
  vurn::testing::TestSigner signer_{home_.outside("signer")};
  std::unique_ptr<runtime::Runtime> runtime_;
  std::vector<std::string> calls_;
};

TEST_F(ProductionInstallTest, ASignedPackageInstallsWithEntriesAndDefaultAndUninstallsToTheBackup) {
  auto installed = install(data(), code());
  ASSERT_TRUE(installed) << message(installed);
  auto binding = json::from_value<model::Binding>(*installed->find("binding"));
  ASSERT_TRUE(binding);
  EXPECT_EQ(binding->phase, "ready");
  EXPECT_FALSE(binding->development);
  EXPECT_TRUE(binding->workers);
  EXPECT_EQ(binding->signer_sha256, signer_.fingerprint());
  EXPECT_EQ(calls_, std::vector<std::string>{"register"});

  // The installed default names this data; every launcher entry starts the
  // installed service program and passes the desktop entry validator.
  auto named = installation::installed_default_data_dir();
  ASSERT_TRUE(named) << message(named);
  EXPECT_EQ(*named, std::optional<std::string>(data()));
  // A first install writes the applications entry; the other slots are
  // only taken over where an entry exists.
  const std::vector<std::string> links = entries();
  ASSERT_EQ(links, std::vector<std::string>{home_.data_home() + "/applications/" +
                                            std::string(installation::launcher::kEntryName)});
  for (const std::string& link : links) {
    EXPECT_EQ(std::system(("desktop-file-validate '" + link + "' >/dev/null 2>&1").c_str()), 0) << link;
    auto spec = installation::launcher::parse_link(vurn::testing::read_file(link));
    ASSERT_TRUE(spec) << message(spec);
    EXPECT_EQ(spec->target, code() + "/vurn-service");
  }
  auto journal = installation::read_install_journal(data());
  ASSERT_TRUE(journal) << message(journal);
  EXPECT_EQ(journal->phase, "ready");
  EXPECT_TRUE(journal->default_entry && journal->shortcuts);

  // A second production install of this user into other data is refused
  // at staging, before the first owner's entry or default changes.
  const std::string before = vurn::testing::read_file(default_file());
  const std::string entry = vurn::testing::read_file(links.front());
  EXPECT_EQ(message(install(home_.home() + "/Other", home_.outside("code2"))),
            "A product-named shortcut belongs to another/customized target; it was not adopted");
  EXPECT_EQ(vurn::testing::read_file(default_file()), before);
  EXPECT_EQ(vurn::testing::read_file(links.front()), entry);

  calls_.clear();
  const UninstallEnvironment env = uninstall_env();
  auto removed = runtime_->block_on(stage_uninstall(data(), env));
  ASSERT_TRUE(removed) << message(removed);
  EXPECT_EQ(*removed->find("uninstalled"), json::Value(true));
  EXPECT_EQ(calls_, std::vector<std::string>{"remove"});
  EXPECT_FALSE(fs::exists(default_file()));
  EXPECT_TRUE(entries().empty());
  const std::string backup = removed->find("backup")->as_string();
  EXPECT_TRUE(fs::is_regular_file(backup + "/manifest.json"));
  EXPECT_TRUE(fs::is_regular_file(backup + "/vurn.sqlite"));
  auto record = installation::read_owned_binding(data());
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->phase, "uninstalled");
}

// Another installer of this user holds the guard: nothing is prepared,
// copied or written.
TEST_F(ProductionInstallTest, AnInstallWaitsForNoOtherInstallerOfTheUser) {
  auto guard = installation::acquire_installation_guard();
  ASSERT_TRUE(guard) << message(guard);
  auto refused = install(data(), code());
  ASSERT_FALSE(refused);
  EXPECT_FALSE(fs::exists(data()));
  EXPECT_FALSE(fs::exists(code()));
  EXPECT_FALSE(fs::exists(default_file()));
}

// A package whose catalog no trusted authority signed is refused before
// the guard is taken.
TEST_F(ProductionInstallTest, AnUntrustedSignerIsRefusedBeforeAnythingIsWritten) {
  vurn::testing::TestSigner other(home_.outside("other"));
  ASSERT_TRUE(other.ok());
  other.trust(home_);
  EXPECT_EQ(message(install(data(), code())),
            "Catalog trust/member verification failed; refresh Windows trust/revocation caches and inspect the "
            "signed package");
  EXPECT_FALSE(fs::exists(home_.data_home() + "/VURNService"));
  EXPECT_FALSE(fs::exists(data()));
}

}  // namespace
}  // namespace vurn::cli
