// The installer commands of the real `vurn` program as a child process:
// offline preparation, package check, the install's refusals in their
// order and what each leaves on disk, reconciliation and the status report.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "domain/installation/publication.h"
#include "domain/json/record.h"
#include "platform/files/executor_lock.h"
#include "platform/identity/user_identity.h"
#include "platform/installation/development_ownership.h"
#include "platform/installation/package_copy.h"
#include "runtime/runtime.h"
#include "storage/database/database.h"
#include "storage/database/recovery_database.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/installer_fixture.h"
#include "support/killed_stage.h"
#include "support/package_fixture.h"
#include "support/temp_dir.h"

namespace vurn::cli::testing {
namespace {

namespace fs = std::filesystem;
using vurn::testing::ChildProcess;
using vurn::testing::eventually;
using vurn::testing::Outcome;
using vurn::testing::read_file;
using vurn::testing::write_file;

// The path is a macro set by the build, so the tests run the service program built along with
// them.
const std::string kService = VURN_SERVICE_BINARY;

// Reads the ID straight from the database, to compare with what a receipt claims. A failure comes
// back as text in angle brackets, so the comparison fails and shows the reason.
std::string database_id_of(const std::string& data_dir) {
  auto connection = storage::open_recovery_database(data_dir);
  if (!connection) return "<" + connection.error().message() + ">";
  return connection->query_row<std::string>("SELECT value FROM meta WHERE key='service_database_id'")
      .value_or("<none>");
}

// Adds the usual install command and a private package copy to the installer fixture. Most checks
// compare exit codes and exact error text, then look at the files left on disk.
class InstallTest : public vurn::testing::InstallerFixture {
 protected:
  // A complete command line for a development install without workers or a start. Tests reuse it
  // unchanged to repeat a request, or drop single flags from it.
  std::vector<std::string> install_args(const std::string& pkg) const {
    return {"--data-dir", data(),      "service", "install", "--package", pkg, "--target-app", target(),
            "--allow-development-package", "--no-workers", "--no-start"};
  }
  // A copy of the suite's package that a test may change.
  std::string own_package() const {
    // Tests that damage a package work on this copy, so the suite's own stays intact. Call it once
    // per test: the name is fixed, and fs::copy throws when a file already exists.
    const std::string copy = base() + "/own-package";
    fs::copy(package(), copy, fs::copy_options::recursive);
    return copy;
  }
};

TEST_F(InstallTest, PrepareRecordsTheReceiptOfTheServicesDatabaseAndRefusesWhileItRuns) {
  fs::create_directories(base() + "/resources");
  {
    ChildProcess service(kService, {"--data-dir", data(), "--resources", base() + "/resources", "--background"},
                         env(), home());
    // The prepare below must meet a running service, so wait until its log has content.
    ASSERT_TRUE(eventually([&] {
      return fs::exists(data() + "/logs/vurn-service.log") && fs::file_size(data() + "/logs/vurn-service.log") > 0;
    })) << service.err();
    const Outcome busy = vurn({"--data-dir", data(), "service", "prepare"});
    EXPECT_EQ(busy.code, 1);
    EXPECT_EQ(busy.err, "VURN: Executor is running; stop it before installation preparation\n");
    // The refused prepare must not leave a receipt that looks like a finished preparation.
    EXPECT_FALSE(fs::exists(data() + "/control/installation.json"));
    const Outcome stop = vurn({"--data-dir", data(), "service", "stop"});
    EXPECT_EQ(stop.code, 0) << stop.err;
    // Waits for the process to end, not just for the stop command, so that the offline commands
    // below have the data directory to themselves.
    EXPECT_EQ(service.wait(), 0);
  }
  // Once the service is gone, both actions return a "ready" receipt. Reconcile runs on a dataset
  // that is already prepared and must report the same database.
  for (const char* action : {"prepare", "reconcile"}) {
    const Outcome prepared = vurn({"--data-dir", data(), "service", action});
    ASSERT_EQ(prepared.code, 0) << prepared.err;
    auto receipt = domain::json::from_text<domain::model::Receipt>(prepared.out);
    ASSERT_TRUE(receipt) << prepared.out;
    EXPECT_EQ(receipt->phase, "ready") << action;
    EXPECT_EQ(receipt->database_id, database_id_of(data())) << action;
    EXPECT_EQ(receipt->contract, 1u);
    EXPECT_TRUE(fs::exists(receipt->backup + "/manifest.json")) << receipt->backup;
    // The command prints the stored receipt byte for byte and adds one newline.
    EXPECT_EQ(read_file(data() + "/control/installation.json") + "\n", prepared.out);
  }
  const Outcome status = vurn({"--data-dir", data(), "service", "recovery-status"});
  EXPECT_EQ(status.code, 0) << status.err;
}

// The data directory on a mount of its own, remounted read-only in a mount
// namespace of the program (a user namespace of its own where this test is
// not root): the service, the console's start and an offline backup say
// that the directory cannot be written, not that an executor owns it.
TEST_F(InstallTest, AReadOnlyDataDirectoryIsSaidToBeUnwritable) {
  prepared_dataset();
  // The lock file must already be there, so that the programs meet an existing lock they cannot
  // write, not a missing one.
  ASSERT_TRUE(fs::exists(data() + "/instance.lock"));
  fs::create_directories(base() + "/resources");
  // An exit code of its own for a failed mount, so that it is not mistaken for the code 1 the
  // programs return when they refuse.
  constexpr int kNoMount = 97;
  auto read_only = [&](const std::string& program, std::vector<std::string> args) {
    std::vector<std::string> command{"--mount", "--propagation", "private"};
    // Mounting needs privileges. A user who is not root gets them inside a new user namespace, so
    // these options come first.
    if (::geteuid() != 0) command.insert(command.begin(), {"--user", "--map-current-user"});
    // The directory is bound onto itself, so only that mount turns read-only and not the file
    // system around it. After the shift "$@" is the program with its arguments, and exec makes its
    // exit code the one the test sees.
    const std::string script = "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" || exit " +
                               std::to_string(kNoMount) + "; shift; exec \"$@\"";
    // After the script, "sh" becomes $0, the data directory $1 and the program $2, followed by its
    // own arguments.
    command.insert(command.end(), {"/bin/sh", "-c", script, "sh", data(), program});
    command.insert(command.end(), args.begin(), args.end());
    return run("/usr/bin/unshare", command);
  };
  const std::string unwritable(platform::kDataDirectoryReadOnlyText);
  const struct {
    std::string program;
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {kService, {"--data-dir", data(), "--resources", base() + "/resources", "--background"},
       "VURN service: " + unwritable + "\n"},
      {VURN_CLI_BINARY, {"--data-dir", data(), "service", "start", "--resources", base() + "/resources"},
       "VURN: " + unwritable + "\n"},
      {VURN_CLI_BINARY, {"--data-dir", data(), "service", "backup"}, "VURN: " + unwritable + "\n"},
  };
  for (const auto& c : cases) {
    const Outcome o = read_only(c.program, c.args);
    // Where namespaces or mounts are not permitted the test is skipped. Code 1 alone does not skip
    // it, since that is also the expected refusal; the error must come from unshare.
    if (o.code == kNoMount || (o.code == 1 && o.err.starts_with("unshare:"))) {
      GTEST_SKIP() << "no read-only mount can be made here: " << o.err;
    }
    EXPECT_EQ(o.code, 1) << c.program;
    EXPECT_EQ(o.err, c.said) << c.program;
  }
  // Writable again, the same backup is taken.
  EXPECT_EQ(vurn({"--data-dir", data(), "service", "backup"}).code, 0);
}

TEST_F(InstallTest, PackageCheckPrintsTheInspectionWithoutInstalling) {
  const Outcome checked = vurn({"service", "package-check", "--package", package(), "--allow-development-package"});
  ASSERT_EQ(checked.code, 0) << checked.err;
  // The digest is computed here from the file, so the printed value is checked against the package
  // and not against the program's own result.
  const std::string manifest = vurn::testing::file_sha256(package() + "/service-package.json");
  // rfind with position 0 can match only at the start, so this checks that the output begins with
  // the text. The rest depends on the package and is checked in parts.
  EXPECT_EQ(checked.out.rfind("{\n  \"installed\": false,\n  \"native_runtime_accepted\": false,\n  \"package\": {\n",
                              0),
            0u)
      << checked.out;
  for (const std::string& part :
       {std::string("\"catalog_sha256\": \"\""), "\"manifest_sha256\": \"" + manifest + "\"",
        std::string("\"release_payload_verified\": false"), std::string("\"signer_sha256\": null"),
        std::string("\n  \"workers_started\": false\n}\n")}) {
    EXPECT_NE(checked.out.find(part), std::string::npos) << part;
  }
  // The same package without the permission flag is refused, so the flag and not the content made
  // the difference.
  EXPECT_EQ(vurn({"service", "package-check", "--package", package()}).err,
            "VURN: Windows installation contract is unsupported\n");
  EXPECT_FALSE(fs::exists(home() + "/share"));
}

// Each case breaks one condition of an install and expects its exact message, no publication
// record and no code in the target.
TEST_F(InstallTest, InstallRefusalsInTheirOrderWriteNoIntentAndNoCode) {
  prepared_dataset();
  const std::string pkg = own_package();
  auto with_schemas = [&](std::vector<std::uint32_t> schemas) {
    auto manifest = vurn::testing::development_manifest(pkg);
    manifest.supported_database_schemas = std::move(schemas);
    vurn::testing::write_manifest(pkg, manifest);
  };
  // Removes arguments by their exact text. That suits flags without a value; dropping "--package"
  // would leave its path behind.
  auto args = [&](std::vector<std::string> drop, std::vector<std::string> add = {}) {
    std::vector<std::string> out;
    for (const std::string& a : install_args(pkg)) {
      if (std::find(drop.begin(), drop.end(), a) == drop.end()) out.push_back(a);
    }
    out.insert(out.end(), add.begin(), add.end());
    return out;
  };
  // The cases share one package and one data directory, and each "before" builds on the state the
  // last case left, so their order matters. The arguments are built with the table, before any
  // "before" runs.
  const struct {
    std::string name;
    std::function<void()> before;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"without the development permission", [] {}, args({"--allow-development-package"}),
       "Windows installation contract is unsupported"},
      {"with workers", [] {}, args({"--no-workers"}), "Development installed fixtures require disabled workers"},
      {"schemas [5]", [&] { with_schemas({5}); }, args({}),
       "Package cannot run the current prepared database schema; choose compatible rollback or forward repair"},
      {"one byte changed",
       [&] {
         // Sealed first and changed afterwards, so the manifest no longer fits. Replacing one byte
         // keeps the size, which leaves the digest to reveal it.
         vurn::testing::reseal_package(pkg);
         std::string text = read_file(pkg + "/resources/MODEL_LICENSES.md");
         text[0] = 'X';
         write_file(pkg + "/resources/MODEL_LICENSES.md", text);
       },
       args({}), "Package file digest/size mismatch"},
      {"an extra file",
       [&] {
         // Resealing takes in the changed byte from the case before, so the unlisted file is the
         // only difference left.
         vurn::testing::reseal_package(pkg);
         write_file(pkg + "/resources/extra.txt", "x");
       },
       args({}), "Package files differ from the sealed inventory"},
      {"the target inside the data directory",
       [&] {
         // Puts the package in order again, so that the refusal comes from the target's place
         // inside the data directory.
         fs::remove(pkg + "/resources/extra.txt");
         vurn::testing::reseal_package(pkg);
       },
       {"--data-dir", data(), "service", "install", "--package", pkg, "--target-app", data() + "/code",
        "--allow-development-package", "--no-workers"},
       "Windows code and business data must not overlap"},
      {"an existing target", [&] { fs::create_directory(target()); }, args({}),
       "Choose a new exclusive code directory for this installation"},
  };
  for (const auto& c : cases) {
    c.before();
    const Outcome o = vurn(c.args);
    EXPECT_EQ(o.code, 1) << c.name;
    EXPECT_EQ(o.err, "VURN: " + c.error + "\n") << c.name;
    EXPECT_FALSE(fs::exists(data() + "/control/windows-publication.json")) << c.name;
    // The last case creates the target itself, so an empty directory is allowed here. What must
    // not appear is a file inside it.
    EXPECT_TRUE(!fs::exists(target()) || fs::is_empty(target())) << c.name;
  }
  // None of the refused installs became an owner, so there is nothing for a rollback to return to.
  EXPECT_EQ(vurn({"--data-dir", data(), "service", "rollback", "--package", pkg, "--target-app", target()}).err,
            "VURN: No Windows installed owner to roll back\n");
}

TEST_F(InstallTest, ADevelopmentInstallPublishesOnceAndRepeatsWithoutWriting) {
  prepared_dataset();
  // An autostart given as text counts as off: the unit gets no login link.
  write_file(data() + "/config.toml", "[settings]\nautostart = \"yes\"\n");
  fs::permissions(data() + "/config.toml", fs::perms::owner_read | fs::perms::owner_write);
  const Outcome installed = vurn(install_args(package()));
  ASSERT_EQ(installed.code, 0) << installed.err;
  auto result = domain::json::parse(installed.out);
  ASSERT_TRUE(result) << installed.out;
  const auto* binding = result->find("binding");
  ASSERT_TRUE(binding);
  EXPECT_EQ(binding->find("phase")->as_string(), "ready");
  // The binding names the target directory, not the package the code was copied from.
  EXPECT_EQ(binding->find("package")->as_string(), target());
  EXPECT_EQ(domain::json::to_text(*result->find("production_accepted")), "false");
  // The install was run with --no-start, and the result must say so.
  EXPECT_EQ(domain::json::to_text(*result->find("started")), "false");
  // The installation ID is part of the unit's file name. The unit file must exist, while the link
  // that would start it at login must not.
  const std::string id = binding->find("installation_id")->as_string();
  EXPECT_TRUE(fs::exists(home() + "/.config/systemd/user/VURN-Service-" + id + ".service"));
  EXPECT_FALSE(
      fs::exists(home() + "/.config/systemd/user/graphical-session.target.wants/VURN-Service-" + id + ".service"));
  for (const char* record : {"windows-deployment.json", "windows-install-journal.json", "windows-publication.json"}) {
    EXPECT_NE(read_file(data() + "/control/" + record).find("\"phase\": \"ready\""), std::string::npos) << record;
  }

  // Joins the text of four control records, so one comparison shows whether a later command has
  // rewritten any of them with other content.
  auto snapshot = [&] {
    std::string all;
    for (const char* record : {"windows-deployment.json", "windows-install-journal.json", "windows-publication.json",
                               "launch.json"}) {
      all += read_file(data() + "/control/" + record);
    }
    return all;
  };
  const std::string before = snapshot();
  // The same request again must print the same result. A new ID or a new time in it would show up
  // as a difference.
  const Outcome again = vurn(install_args(package()));
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, installed.out);
  const Outcome reconciled = vurn({"--data-dir", data(), "service", "reconcile-install", "--no-start"});
  EXPECT_EQ(reconciled.code, 0) << reconciled.err;
  EXPECT_EQ(reconciled.out, installed.out);
  // Neither the repeated install nor the reconcile may change the records, so both can be run
  // again after a finished install.
  EXPECT_EQ(snapshot(), before);

  const Outcome status = vurn({"--data-dir", data(), "service", "installation-status"});
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_NE(status.out.find("\"bound\": true"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("\"native_acceptance\": \"unverified\""), std::string::npos);
  EXPECT_NE(status.out.find("\"registered\": true"), std::string::npos);

  // Another install into the same dataset while this one is "ready" needs a
  // new code directory.
  const Outcome other = vurn({"--data-dir", data(), "service", "install", "--package", package(), "--target-app",
                              base() + "/code2", "--allow-development-package", "--no-workers", "--no-start",
                              "--platform-ui"});
  // The refusal here comes from --platform-ui: the message is about where executables and
  // resources come from, not about the new directory.
  EXPECT_EQ(other.err, "VURN: Installed executables/resources come only from the verified package\n");
}

// The real unit files and systemctl in the test's home: a new owner turns
// the login start of the owner it replaces off, and removing the new owner
// leaves the old one off.
TEST_F(InstallTest, ANewOwnerTurnsOffTheLoginStartOfTheOwnerItReplaces) {
  prepared_dataset();
  write_file(data() + "/config.toml", "[settings]\nautostart = true\n");
  fs::permissions(data() + "/config.toml", fs::perms::owner_read | fs::perms::owner_write);
  const std::string units = home() + "/.config/systemd/user/";
  // Takes the current owner from the deployment record, so the name changes once another install
  // takes over. An unreadable record gives "?", for which no unit exists.
  auto owner = [&] {
    auto binding =
        domain::json::from_text<domain::installation::Binding>(read_file(data() + "/control/windows-deployment.json"));
    return "VURN-Service-" + (binding ? binding->installation_id : std::string("?")) + ".service";
  };
  // Looks at the link itself. fs::exists would follow it and miss a link left behind after its
  // unit file was removed.
  auto linked = [&](const std::string& unit) {
    return fs::is_symlink(units + "graphical-session.target.wants/" + unit);
  };

  const Outcome first = vurn(install_args(package()));
  ASSERT_EQ(first.code, 0) << first.err;
  const std::string old_unit = owner();
  // Here autostart is a real true, so the first owner gets its login link. The test needs that
  // link, or there would be nothing to turn off.
  ASSERT_TRUE(linked(old_unit));

  const std::string code2 = base() + "/code2";
  const Outcome second = vurn({"--data-dir", data(), "service", "install", "--package", package(), "--target-app",
                               code2, "--allow-development-package", "--no-workers", "--no-start"});
  ASSERT_EQ(second.code, 0) << second.err;
  const std::string new_unit = owner();
  // The package and the dataset are the same, but the new code directory makes this another
  // installation with its own ID and unit.
  ASSERT_NE(new_unit, old_unit);
  EXPECT_TRUE(fs::exists(units + old_unit));  // until the old code is cleaned up
  EXPECT_FALSE(linked(old_unit));
  EXPECT_TRUE(linked(new_unit));

  // Uninstall removes the current owner's unit and link. The old owner's link must stay away, or
  // its service would start again at the next login.
  const Outcome removed = vurn({"--data-dir", data(), "service", "uninstall"});
  ASSERT_EQ(removed.code, 0) << removed.err;
  EXPECT_FALSE(fs::exists(units + new_unit));
  EXPECT_FALSE(linked(new_unit));
  EXPECT_FALSE(linked(old_unit));
}

// A stage that a killed copy left beside the target is removed by the next
// install onto that target; a stage that is not this install's stays.
TEST_F(InstallTest, TheNextInstallRemovesTheStageAKilledCopyLeft) {
  prepared_dataset();
  write_file(data() + "/config.toml", "[settings]\nautostart = false\n");
  fs::permissions(data() + "/config.toml", fs::perms::owner_read | fs::perms::owner_write);
  const std::string prefix(platform::installation::kPackageStagePrefix);
  // A stage with a claim for this target, left by a run that was killed. The next install may
  // remove it.
  const std::string stale = vurn::testing::stage_left_by_killed_run(base(), prefix, target());
  ASSERT_FALSE(stale.empty());
  // Content in the stage means that the removal has to cover a whole tree and not just an empty
  // directory.
  fs::create_directories(stale + "/resources");
  write_file(stale + "/resources/part", "x");
  // Two stages that must survive: one is claimed for another target, the other has the right
  // prefix but no claim file.
  const std::string other = vurn::testing::stage_left_by_killed_run(base(), prefix, base() + "/elsewhere");
  const std::string unclaimed = base() + "/" + prefix + "6a1d2c3b-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  fs::create_directory(unclaimed);

  const Outcome installed = vurn(install_args(package()));
  ASSERT_EQ(installed.code, 0) << installed.err;
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(stale + ".claim"));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(unclaimed));
  // Lists everything with the stage prefix, so a stage that the successful install forgot to
  // remove would also show up here.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(base())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) left.push_back(entry.path().string());
  }
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected{other, other + ".claim", unclaimed};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

// An offline command on a directory that does not exist refuses and leaves
// it absent.
TEST_F(InstallTest, OfflineCommandsOnAMissingDirectoryCreateNothing) {
  const std::string missing = base() + "/missing";
  const struct {
    const char* action;
    const char* error;
  } cases[] = {{"backup", "Recovery path unavailable"}, {"recovery-status", "Installation preparation required"}};
  for (const auto& c : cases) {
    const Outcome o = vurn({"--data-dir", missing, "service", c.action});
    EXPECT_EQ(o.code, 1) << c.action;
    EXPECT_EQ(o.err, std::string("VURN: ") + c.error + "\n") << c.action;
    EXPECT_FALSE(fs::exists(missing)) << c.action;
  }
}

TEST_F(InstallTest, PublicationWaitsForTheExecutorAndRefusesAReplacedDataset) {
  prepared_dataset();
  {
    // The test itself holds the instance lock, as a running executor would, until the end of this
    // block.
    auto executor = platform::acquire_instance_lock(data());
    ASSERT_TRUE(executor) << executor.error().message();
    const Outcome held = vurn(install_args(package()));
    EXPECT_EQ(held.err, "VURN: Executor stop is unconfirmed; publication remains pending\n");
  }
  // The intent is written before the executor has to be gone, so the refused install leaves a
  // "planned" record but no code. The commands below meet this pending request.
  EXPECT_NE(read_file(data() + "/control/windows-publication.json").find("\"phase\": \"planned\""),
            std::string::npos);
  EXPECT_FALSE(fs::exists(target()));

  // Another database prepared in its place.
  for (const char* name : {"vurn.sqlite", "vurn.sqlite-wal", "vurn.sqlite-shm", "control/replay-fence.json"}) {
    // The -wal and -shm files belong to the old SQLite database and go with it, so that the new
    // one starts without its leftovers.
    fs::remove(data() + "/" + name);
  }
  {
    auto db = storage::Database::open(data());
    ASSERT_TRUE(db) << db.error().message();
    auto runtime = runtime::Runtime::start(1);
    ASSERT_TRUE(runtime);
    // Waits until the database is shut down, because the prepare that follows opens it from
    // another process.
    ASSERT_TRUE((*runtime)->block_on(storage::Database::shutdown(std::move(*db))));
  }
  ASSERT_EQ(vurn({"--data-dir", data(), "service", "prepare"}).code, 0);
  // The new database has an ID of its own, while the pending intent still names the old one. Going
  // on would bind the code to data it was not planned for.
  const Outcome replaced = vurn({"--data-dir", data(), "service", "reconcile-install", "--no-start"});
  EXPECT_EQ(replaced.err, "VURN: Prepared database changed since publication intent\n");
  EXPECT_FALSE(fs::exists(target()));
  // The first request is still pending, and this one differs in its target, so it is refused
  // rather than put in its place.
  const Outcome different = vurn({"--data-dir", data(), "service", "install", "--package", package(), "--target-app",
                                  base() + "/code2", "--allow-development-package", "--no-workers", "--no-start"});
  EXPECT_EQ(different.err, "VURN: Another publication is pending; recover its exact request first\n");
}

TEST_F(InstallTest, AnUnpreparedDatasetIsRefusedAfterItsInstallLockWasMade) {
  // The data was never prepared. The lock file is there afterwards all the same, so the install
  // takes its lock before it checks the preparation.
  const Outcome o = vurn(install_args(package()));
  EXPECT_EQ(o.err, "VURN: Prepare data before developer install\n");
  EXPECT_TRUE(fs::exists(data() + "/windows-install.lock"));
  EXPECT_FALSE(fs::exists(target()));
}

// Writes a production intent by hand and expects the reconcile to refuse it before it takes the
// install lock.
TEST_F(InstallTest, AProductionIntentIsNotReconciledAndNoLockIsTaken) {
  ASSERT_TRUE(platform::installation::check_development_dataset(data()));
  fs::create_directories(data() + "/control");
  fs::permissions(data() + "/control", fs::perms::owner_all);
  // Unlike a development package, which has an empty catalog digest and no signer, this intent
  // carries both, and its workers are on.
  domain::installation::Publication intent;
  intent.schema = 1;
  intent.operation_id = "6f1c2a3b-4d5e-4f60-8a71-9b8c7d6e5f40";
  intent.phase = "copied";
  intent.user_sid = platform::current_user_sid();
  intent.data_dir = data();
  intent.database_id = "11111111-2222-4333-8444-555555555555";
  intent.source = base() + "/source";
  intent.target = target();
  // Each digest is 64 characters long, the length of a SHA-256 value in hex.
  intent.manifest_sha256 = std::string(64, 'a');
  intent.catalog_sha256 = std::string(64, 'b');
  intent.signer_sha256 = std::string(64, 'c');
  intent.workers = true;
  intent.build_id = "v1";
  intent.version = "1";
  write_file(data() + "/control/windows-publication.json", domain::json::to_text(intent));
  fs::permissions(data() + "/control/windows-publication.json", fs::perms::owner_read | fs::perms::owner_write);
  const Outcome o = vurn({"--data-dir", data(), "service", "reconcile-install"});
  EXPECT_EQ(o.err, "VURN: Windows production installation remains unavailable in this build\n");
  // The absent lock file shows that the intent is judged first, unlike the unprepared dataset
  // above, where the lock comes before the refusal.
  EXPECT_FALSE(fs::exists(data() + "/windows-install.lock"));
}

TEST_F(InstallTest, InstallationStatusWithoutADeploymentRecord) {
  ASSERT_TRUE(platform::installation::check_development_dataset(data()));
  const Outcome o = vurn({"--data-dir", data(), "service", "installation-status"});
  EXPECT_EQ(o.code, 0) << o.err;
  // A missing deployment record is an ordinary state and not an error: the command exits with 0,
  // and the whole output is these two false values.
  EXPECT_EQ(o.out, "{\n  \"bound\": false,\n  \"installed\": false\n}\n");
}

}  // namespace
}  // namespace vurn::cli::testing
