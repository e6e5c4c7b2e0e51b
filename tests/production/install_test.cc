// The production installer in process, in a program linked as the
// production programs are (installation contract 1): a package of stand-in
// programs signed by a test authority is verified, its data prepared, the
// owner published with its launcher entries and the user's installed
// default under the user-wide installation guard, and uninstalled again;
// on real files in a fresh home with real OpenSSL signatures. The bound
// user service and the executor are fakes that record what they are asked.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/installation/binding_checks.h"
#include "platform/installation/install_journal.h"
#include "production/production_fixture.h"
namespace vurn::cli {
namespace {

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
  // The owner passes the installation check of its service's start.
  auto state = installation::check_installation_state(data());
  EXPECT_TRUE(state) << message(state);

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

// A first install stopped after it staged its owner, once before and once
// after its journal reads "tasks-prepared" (a failure of the next step
// stands in for a kill there: it leaves the same files): the same install
// again finishes it, and the owner uninstalls as any other.
TEST_F(ProductionInstallTest, TheSameInstallAgainFinishesAFirstInstallThatStoppedMidway) {
  const std::string obstacle = home_.data_home() + "/applications";
  const struct {
    std::string name;
    std::function<Result<void>()> first_registration;
  } cases[] = {
      {"staged", [] { return Result<void>(fail("Bound task registration failed")); }},
      // The entry's folder is taken after the task was registered.
      {"tasks-prepared",
       [&] {
         fs::remove_all(obstacle);
         vurn::testing::write_file(obstacle, "");
         return Result<void>{};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data_dir = home_.home() + "/VURN-" + c.name;
    const std::string target = home_.outside("code-" + c.name);
    InstallEnvironment stopping = install_env();
    stopping.tasks.register_task = [&](const model::Binding&, bool) { return c.first_registration(); };
    ASSERT_FALSE(install(data_dir, target, stopping));
    auto journal = installation::read_install_journal(data_dir);
    ASSERT_TRUE(journal) << message(journal);
    EXPECT_EQ(journal->phase, c.name);
    auto staged = installation::read_owned_binding(data_dir);
    ASSERT_TRUE(staged && *staged);
    EXPECT_EQ((*staged)->phase, "changing");
    fs::remove(obstacle);

    auto finished = install(data_dir, target);
    ASSERT_TRUE(finished) << message(finished);
    auto binding = json::from_value<model::Binding>(*finished->find("binding"));
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->phase, "ready");
    EXPECT_EQ(binding->installation_id, (*staged)->installation_id);
    journal = installation::read_install_journal(data_dir);
    ASSERT_TRUE(journal) << message(journal);
    EXPECT_EQ(journal->phase, "ready");
    EXPECT_EQ(entries().size(), 1u);

    const UninstallEnvironment env = uninstall_env();
    auto removed = runtime_->block_on(stage_uninstall(data_dir, env));
    ASSERT_TRUE(removed) << message(removed);
    EXPECT_TRUE(entries().empty());
  }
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
            "Catalog trust/member verification failed; put its signing authority in the system trust store or "
            "SSL_CERT_FILE and inspect the signed package");
  EXPECT_FALSE(fs::exists(home_.data_home() + "/VURNService"));
  EXPECT_FALSE(fs::exists(data()));
}

}  // namespace
}  // namespace vurn::cli
