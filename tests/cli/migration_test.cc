// `service migrate` in process: a legacy dataset made by the service's own
// database start-up (then without any ownership record) is copied into a new
// data directory, and the refusals of each step leave the legacy folder's
// data as it was.

#include "cli/legacy_migration.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "domain/json/record.h"
#include "platform/files/executor_lock.h"
#include "platform/installation/ownership.h"
#include "platform/installation/package_copy.h"
#include "platform/installation/production_data.h"
#include "runtime/runtime.h"
#include "storage/database/database.h"
#include "storage/database/files_digest.h"
#include "storage/database/installation_receipt.h"
#include "storage/database/recovery/legacy_source.h"
#include "storage/database/recovery/migration.h"
#include "storage/database/storage_ready_check.h"
#include "storage/sqlite/connection.h"
#include "support/killed_stage.h"
#include "support/temp_dir.h"

namespace vurn::cli {
namespace {

namespace fs = std::filesystem;
using vurn::testing::read_file;
using vurn::testing::TempDir;

// Routes the fixture's small files through one helper, so a test names just a path and its bytes.
void write(const fs::path& path, const std::string& content) { vurn::testing::write_owner_file(path, content); }

// Every file's content but those of backups/ and instance.lock.
std::map<std::string, std::string> files_of(const fs::path& root) {
  // Keys are paths relative to the root, so legacy/control/launch.json is stored as
  // "control/launch.json". Comparing two of these maps therefore notices an added, removed or
  // renamed file as well as changed bytes.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    // The migration itself adds a backup and a lock file to the legacy folder, so counting them
    // would make the before and after maps differ. The lock is skipped by its full relative name,
    // which means an instance.lock in a subfolder would still be compared.
    if (!entry.is_regular_file() || name.starts_with("backups/") || name == "instance.lock") continue;
    files[name] = read_file(entry.path().string());
  }
  return files;
}

// Looks at the direct children of the folder and not below them, so callers pass the folder that
// holds the target. It does not ask whether the entry is a folder, so a leftover claim file whose
// name starts the same way counts too.
bool has_stage(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".vurn-windows-migration-")) return true;
  }
  return false;
}

// Gives each test a fresh legacy folder with a real database, loose settings files and an old
// executable beside it. Everything lies under one temporary folder, and the default target is a
// sibling of the legacy folder that does not exist yet. Tests change one input at a time and then
// look at the report, the target, the backups and any stage left behind.
class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // fs::permissions replaces the mode by default, so this leaves access to the owner alone,
    // whatever the umask gave.
    fs::permissions(dir_.path(), fs::perms::owner_all);
    ::setenv("XDG_DATA_HOME", (dir_.path() / "share").c_str(), 1);
    // Tests compare this string with the paths in the report and the receipt, so it is kept in the
    // exact spelling passed to the migration.
    legacy_ = (dir_.path() / "legacy").string();
    fs::create_directories(legacy_);
    fs::permissions(legacy_, fs::perms::owner_all);
    {
      // The database is created and shut down inside this scope. block_on waits for the shutdown,
      // which takes the handle by move, so the dataset is no longer open when a test migrates it.
      auto db = storage::Database::open(legacy_);
      ASSERT_TRUE(db) << db.error().message();
      auto runtime = runtime::Runtime::start(1);
      // A fatal failure in SetUp makes GoogleTest skip the test body, so a test does not run on a
      // half-made legacy folder.
      ASSERT_TRUE(runtime);
      ASSERT_TRUE((*runtime)->block_on(storage::Database::shutdown(std::move(*db))));
    }
    write(fs::path(legacy_) / ".env", "VURN_SPEECH_VOICE=\"Anna\"\n");
    // The raw string ends after the opening quote of the token, and the last piece closes the
    // quote and the brace. The result is {"token":"hhh..."} with 40 letters.
    write(fs::path(legacy_) / "codex-hook.json", R"({"token":")" + std::string(40, 'h') + "\"}");
    write(fs::path(legacy_) / "control" / "launch.json", "{}");
    // The executable lies outside the legacy folder, so files_of(legacy_) does not cover it.
    exe_ = (dir_.path() / "old" / "vurn.exe").string();
    write(exe_, "legacy image");
  }
  // The environment belongs to the whole process, so a value left here would point later tests at
  // a deleted folder. The variable is unset, not put back to an earlier value.
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  // The credentials folder named here is not created by the fixture, so requests built this way
  // also cover a legacy installation without one. The fields are filled by position: target,
  // legacy folder, executable, credentials folder.
  MigrationRequest request(std::string target) const {
    return {std::move(target), legacy_, exe_, (dir_.path() / "no-credentials").string()};
  }
  std::string target() const { return (dir_.path() / "migrated").string(); }
  // A directory iterator throws on a missing folder, so an absent backups folder is answered with
  // 0 first. The tests use 0 to show that a refusal came before the backup step, and 1 to show
  // that it came after.
  std::size_t backups() const {
    const fs::path folder = fs::path(legacy_) / "backups";
    if (!fs::exists(folder)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  TempDir dir_;
  std::string legacy_;
  std::string exe_;
};

TEST_F(MigrationTest, TheLegacyDatasetBecomesANewManagedDirectoryAndStaysAsItWas) {
  // Taken before the run and compared after it. A later snapshot could not show what the migration
  // changed.
  const auto before = files_of(legacy_);
  auto report = run_migration(request(target()));
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->phase, "ready");
  EXPECT_FALSE(report->workers_started);
  // Only the start of the name is fixed here. The full path is checked further down, where the
  // receipt must name the same backup as the report.
  EXPECT_TRUE(report->backup.starts_with(legacy_ + "/backups/before-service-")) << report->backup;
  EXPECT_EQ(files_of(legacy_), before);
  // The lock file stays in the legacy folder after the run, which is why files_of leaves it out.
  EXPECT_TRUE(fs::exists(fs::path(legacy_) / "instance.lock"));
  EXPECT_EQ(backups(), 1u);
  EXPECT_FALSE(has_stage(dir_.path()));

  const fs::path n(target());
  // The settings arrive under the .env.dpapi name and the plain .env must not follow them. The
  // hook token and the launch record existed in the legacy folder, so their absence here shows
  // that they were left out on purpose and were not simply missing.
  EXPECT_TRUE(fs::exists(n / ".env.dpapi"));
  EXPECT_FALSE(fs::exists(n / ".env"));
  EXPECT_FALSE(fs::exists(n / "codex-hook.json"));
  EXPECT_FALSE(fs::exists(n / "control" / "launch.json"));
  EXPECT_FALSE(fs::exists(n / "manifest.json"));
  // The receipt is read back from the published directory, so these checks cover what a later
  // start would find and not just what the run reported.
  auto receipt = storage::check_storage_ready(n);
  ASSERT_TRUE(receipt.has_value()) << receipt.error().message();
  EXPECT_EQ(receipt->database_id, report->database_id);
  EXPECT_EQ(receipt->backup, report->backup);
  EXPECT_EQ(receipt->legacy_data_dir, legacy_);
  EXPECT_EQ(receipt->legacy_executable, exe_);
  // The digest is computed now, after the run. A match therefore also says that the legacy
  // database files still have the content that the receipt recorded.
  EXPECT_EQ(receipt->legacy_source_sha256, *storage::hash_database_files(legacy_));
  EXPECT_EQ(receipt->legacy_credentials_dir, (dir_.path() / "no-credentials").string());
  // A SHA-256 digest has 32 bytes, which gives 64 hexadecimal digits.
  EXPECT_EQ(receipt->legacy_executable_sha256->size(), 64u);
  const std::string marker = read_file((n / "control" / "windows-development.json").string());
  // This searches the raw text, so it depends on the marker being written without a space after
  // the colon.
  EXPECT_NE(marker.find("\"data_dir\":\"" + target() + "\""), std::string::npos) << marker;

  // The start-up's check holds the legacy source of the migrated dataset.
  {
    // The outer result says whether the check succeeded, the inner optional whether there is a
    // legacy source to hold. While the hold lives, the legacy lock cannot be taken; once the scope
    // ends, the same attempt succeeds. Keeping the value in a variable is what keeps the lock.
    auto hold = storage::recovery::check_legacy_source(target(), *receipt);
    ASSERT_TRUE(hold.has_value()) << hold.error().message();
    ASSERT_TRUE(hold->has_value());
    EXPECT_FALSE(platform::try_lock_executor(legacy_, platform::kInstanceLockName));
  }
  EXPECT_TRUE(platform::try_lock_executor(legacy_, platform::kInstanceLockName));

  // Nothing is resumed or replaced.
  auto again = run_migration(request(target()));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), kMigrationOutsideSourceText);
  // Here the directory just migrated is the source and a fresh path is the target, so the target
  // gives no reason to refuse. What stops the run is that the source is already managed.
  auto managed = run_migration({(dir_.path() / "second").string(), target(), exe_, legacy_});
  ASSERT_FALSE(managed.has_value());
  EXPECT_EQ(managed.error().message(), "Managed datasets must be upgraded in place, never cloned");
}

// A stage that a killed migration to the same target left is removed by
// the next run; one claimed for another target stays.
TEST_F(MigrationTest, TheNextMigrationRemovesTheStageAKilledOneLeft) {
  // The parent is resolved once and used for the stages, their claims and the target, so a
  // symbolic link in the temporary path cannot make the same target look like two.
  const std::string parent = fs::canonical(dir_.path()).string();
  const std::string prefix(storage::recovery::kMigrationStagePrefix);
  // An empty result would turn the write below into a path relative to the working directory, so
  // it is ruled out first.
  const std::string stale = vurn::testing::stage_left_by_killed_run(parent, prefix, parent + "/migrated");
  ASSERT_FALSE(stale.empty());
  // Puts content into the stage, so its removal has to work on a folder that is not empty.
  write(fs::path(stale) / "vurn.sqlite", "half a copy");
  const std::string other = vurn::testing::stage_left_by_killed_run(parent, prefix, parent + "/other");
  auto report = run_migration(request(parent + "/migrated"));
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(stale + ".claim"));
  EXPECT_TRUE(fs::exists(other));
  // fs::remove takes a file or an empty folder and throws on a full one, so this also shows that
  // the run put nothing into the other target's stage.
  fs::remove(other);
  fs::remove(other + ".claim");
  // With the other stage removed by hand, a remaining match could only be the stage of the run
  // that just succeeded.
  EXPECT_FALSE(has_stage(dir_.path()));
}

TEST_F(MigrationTest, AProductionMigrationPublishesSealedPreparedDataOfItsSigner) {
  const std::string signer(64, 'c');
  // The marker and the data check below are compared with this path as text, so it is resolved
  // before use.
  const std::string target = (fs::canonical(dir_.path()) / "production").string();
  MigrationRequest production = request(target);
  // Setting the signer is the one difference from a development request. It leads to a preparation
  // marker in phase "prepared" and no windows-development.json.
  production.production_signer = signer;
  auto report = run_migration(production);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_FALSE(has_stage(dir_.path()));

  auto receipt = storage::check_storage_ready(target);
  ASSERT_TRUE(receipt.has_value()) << receipt.error().message();
  EXPECT_EQ(receipt->legacy_data_dir, legacy_);
  EXPECT_FALSE(fs::exists(fs::path(target) / "control" / "windows-development.json"));
  auto marker = platform::installation::read_preparation_marker(target);
  // Two levels again: reading may fail, or may succeed and find no marker. The message tells the
  // two apart.
  ASSERT_TRUE(marker.has_value() && marker->has_value()) << (marker ? "none" : marker.error().message());
  EXPECT_EQ((*marker)->phase, "prepared");
  EXPECT_EQ((*marker)->data_dir, target);
  EXPECT_EQ((*marker)->database_id, report->database_id);
  auto dataset = platform::installation::check_production_data(target, signer);
  // The comparison is on either the returned path or the error text, so a failure shows its
  // reason.
  EXPECT_EQ(dataset ? *dataset : dataset.error().message(), target);
  // The same three legacy inputs as in the request. They must be accepted for the published
  // target, which ties the prepared data to the source it came from.
  const platform::installation::LegacyInputs inputs{legacy_, exe_, (dir_.path() / "no-credentials").string()};
  auto same = platform::installation::migration_inputs(target, inputs);
  EXPECT_TRUE(same.has_value()) << same.error().message();

  // The production data path is new: an existing target is refused first.
  auto again = run_migration(production);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "Production data publication requires a new directory");
}

TEST_F(MigrationTest, TargetsThatOverlapTheLegacyFolderOrExistAreRefused) {
  fs::create_directories(dir_.path() / "empty");
  // In order: the legacy folder itself, a path inside it, the folder that contains it, and an
  // existing folder that is empty. The last one overlaps nothing, so it shows that being empty
  // does not make an existing target acceptable.
  for (const std::string& t : {legacy_, legacy_ + "/inside", dir_.path().string(), (dir_.path() / "empty").string()}) {
    auto report = run_migration(request(t));
    ASSERT_FALSE(report.has_value()) << t;
    EXPECT_EQ(report.error().message(), kMigrationOutsideSourceText) << t;
  }
  // SetUp points XDG_DATA_HOME at the share folder, so this path lies under the user's data home.
  // It does not exist and does not overlap the legacy folder, yet it gets a refusal of its own.
  auto reserved = run_migration(request((dir_.path() / "share" / "com.telvaro.vurn" / "data").string()));
  ASSERT_FALSE(reserved.has_value());
  EXPECT_EQ(reserved.error().message(), "Windows production/legacy cutover requires a verified installation binding");
  EXPECT_EQ(backups(), 0u);
}

TEST_F(MigrationTest, ManagedLegacyFoldersAreRefusedBeforeAnyBackup) {
  // One of these files alone is enough to make a legacy folder count as managed, so they are tried
  // one at a time.
  const std::vector<std::string> markers{"control/installation.json",
                                         "control/replay-fence.json",
                                         "control/windows-development.json",
                                         "control/windows-preparation.json",
                                         "control/windows-deployment.json",
                                         "control/windows-publication.json",
                                         "control/windows-install-journal.json",
                                         "control/windows-uninstall.json"};
  for (const std::string& marker : markers) {
    const fs::path file = fs::path(legacy_) / marker;
    // Readable records, so that the refusal is the managed one.
    if (marker == "control/installation.json") {
      write(file, R"({"schema":1,"phase":"ready","database_id":"0b5e8c1a-3f7d-4c2e-9a61-5d4b3c2a1f00",)"
                  R"("backup":"/b","prepared_at":1,"contract":1})");
    } else if (marker == "control/replay-fence.json") {
      write(file, R"({"schema":1,"database_id":"0b5e8c1a-3f7d-4c2e-9a61-5d4b3c2a1f00","revision":0})");
    } else {
      write(file, "{}");
    }
    auto report = run_migration(request(target()));
    // Removed before the assertions, so the next pass finds its own marker and no other.
    fs::remove(file);
    ASSERT_FALSE(report.has_value()) << marker;
    EXPECT_EQ(report.error().message(), "Managed datasets must be upgraded in place, never cloned") << marker;
    EXPECT_EQ(backups(), 0u) << marker;
  }
}

TEST_F(MigrationTest, InputRefusals) {
  // A running executor of the legacy folder.
  {
    // The lock is held as long as this variable lives. The scope ends before the next cases, which
    // would otherwise stop at this same refusal.
    auto held = platform::open_executor_lock(legacy_, platform::kInstanceLockName);
    ASSERT_TRUE(held);
    auto report = run_migration(request(target()));
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().message(), "Legacy storage is already owned");
  }
  // The legacy executable.
  fs::create_symlink(exe_, dir_.path() / "link.exe");
  // The link leads to a real executable and is still refused, so the path itself is judged and not
  // what it points to. The folder gets the same text, while a missing file gets a different one.
  const std::vector<std::pair<std::string, std::string>> executables{
      {(dir_.path() / "missing.exe").string(), "Legacy executable must exist"},
      {(dir_.path() / "link.exe").string(), "Explicit legacy executable must be a local .exe"},
      {(dir_.path() / "old").string(), "Explicit legacy executable must be a local .exe"},
  };
  for (const auto& [exe, text] : executables) {
    auto report = run_migration({target(), legacy_, exe, (dir_.path() / "no-credentials").string()});
    ASSERT_FALSE(report.has_value()) << exe;
    EXPECT_EQ(report.error().message(), text) << exe;
  }
  // A credentials folder that exists must be a plain folder of this user.
  write(dir_.path() / "credentials-file", "");
  fs::create_directories(dir_.path() / "credentials");
  fs::create_symlink(dir_.path() / "credentials", dir_.path() / "credentials-link");
  // The link points to a plain folder, so being a link is what refuses it. Just the refusal is
  // checked here, not its text.
  for (const char* name : {"credentials-file", "credentials-link"}) {
    auto report = run_migration({target(), legacy_, exe_, (dir_.path() / name).string()});
    EXPECT_FALSE(report.has_value()) << name;
  }
  // Holds for all the cases above together: none of them got as far as a backup or a target.
  EXPECT_EQ(backups(), 0u);
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(MigrationTest, ALegacyDatabaseWithoutSourcesLosesItsStageAndKeepsItsBackup) {
  {
    // The connection closes at the end of this scope, before the migration opens the same
    // database.
    auto c = storage::sqlite::Connection::open(fs::path(legacy_) / "vurn.sqlite");
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch("DROP TABLE sources;"));
  }
  auto report = run_migration(request(target()));
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().message(), "Unsupported legacy source schema");
  // This refusal comes later than the others. The backup was already taken and is kept, while the
  // stage is removed and the target never appears.
  EXPECT_EQ(backups(), 1u);
  EXPECT_FALSE(has_stage(dir_.path()));
  EXPECT_FALSE(fs::exists(target()));
}

}  // namespace
}  // namespace vurn::cli
