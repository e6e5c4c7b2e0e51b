#include "storage/database/recovery/offline_backup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "domain/json/record.h"
#include "storage/config/sha256_hex.h"
#include "storage/database/files_digest.h"
#include "storage/database/recovery/tree_copy.h"
#include "storage/sqlite/connection.h"
#include "support/temp_dir.h"

namespace vurn::storage::recovery {
namespace {

namespace fs = std::filesystem;
using sqlite::Connection;
using vurn::testing::read_file;
using vurn::testing::TempDir;

void write(const fs::path& path, const std::string& content) { vurn::testing::write_owner_file(path, content); }

std::set<std::string> tree_of(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    names.insert(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
  }
  return names;
}

// A data directory whose database holds its last rows only in the
// write-ahead log, as a killed service leaves it: the files are copied while
// the writer still has them open.
class OfflineBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.path() / "data";
    fs::create_directories(data_);
    fs::permissions(data_, fs::perms::owner_all);
    const fs::path scratch = dir_.path() / "scratch";
    fs::create_directories(scratch);
    writer_ = std::make_unique<Connection>(*Connection::open(scratch / "vurn.sqlite"));
    ASSERT_TRUE(writer_->execute_batch(
        "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
        "CREATE TABLE meta(key TEXT PRIMARY KEY,value TEXT NOT NULL);"
        "INSERT INTO meta VALUES('schema_version','6');"
        "CREATE TABLE jobs(id TEXT PRIMARY KEY);"));
    ASSERT_TRUE(writer_->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"));
    ASSERT_TRUE(writer_->execute_batch("INSERT INTO jobs VALUES('only-in-the-log');"));
    for (const char* name : {"vurn.sqlite", "vurn.sqlite-wal"}) {
      fs::copy_file(scratch / name, data_ / name);
      fs::permissions(data_ / name, fs::perms::owner_read | fs::perms::owner_write);
    }
  }

  TempDir dir_;
  fs::path data_;
  std::unique_ptr<Connection> writer_;
};

TEST_F(OfflineBackupTest, TheCopyHoldsWhatOnlyTheLogHadAndTheManifestListsEveryFile) {
  write(data_ / "config.toml", "x = 1\n");
  write(data_ / "control" / "launch.json", "{}");
  write(data_ / "control" / "owner.sock", "");
  write(data_ / "logs" / "vurn-service.log", "log");
  write(data_ / "instance.lock", "");
  const std::string wal_before = read_file(data_ / "vurn.sqlite-wal");

  auto folder = offline_backup(data_);
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_EQ(folder->parent_path(), data_ / "backups");
  EXPECT_TRUE(folder->filename().string().starts_with("before-service-"));
  EXPECT_EQ(tree_of(*folder), (std::set<std::string>{"config.toml", "control/", "control/launch.json",
                                                      "manifest.json", "vurn.sqlite"}));
  EXPECT_EQ(read_file(data_ / "vurn.sqlite-wal"), wal_before) << "the source is only read";

  auto copy = Connection::open(*folder / "vurn.sqlite");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->query_row<std::string>("SELECT id FROM jobs").value_or(""), "only-in-the-log");

  auto manifest = domain::json::parse(read_file(*folder / "manifest.json"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(read_file(*folder / "manifest.json").rfind("{\n  \"schema\": 1,\n  \"created_at\": ", 0), 0u);
  const domain::json::Object& files = manifest->find("files")->as_object();
  std::vector<std::string> keys;
  for (const auto& [key, digest] : files) {
    keys.push_back(key);
    EXPECT_EQ(digest.as_string(), sha256_hex(read_file(*folder / key))) << key;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"config.toml", "control/launch.json", "vurn.sqlite"}));
  struct stat st {};
  ASSERT_EQ(::stat((data_ / "backups").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((*folder / "vurn.sqlite").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = offline_backup(data_);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_NE(*second, *folder);
  EXPECT_FALSE(fs::exists(*second / "backups")) << "earlier backups are not copied";
}

TEST_F(OfflineBackupTest, ADatabaseThatFailsItsChecksIsNotCopied) {
  ASSERT_TRUE(writer_->execute_batch("UPDATE meta SET value='7' WHERE key='schema_version';"));
  fs::copy_file(dir_.path() / "scratch" / "vurn.sqlite-wal", data_ / "vurn.sqlite-wal",
                fs::copy_options::overwrite_existing);
  auto folder = offline_backup(data_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "Unsupported database version; use forward repair");
  EXPECT_FALSE(fs::exists(data_ / "backups"));
}

class TreeCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(source_);
    fs::permissions(source_, fs::perms::owner_all);
  }
  Result<void> copy() { return backup_dataset(source_, target_, source_, files_); }

  TempDir dir_;
  fs::path source_ = dir_.path() / "data";
  fs::path target_ = dir_.path() / "copy";
  BackupFiles files_;
};

TEST_F(TreeCopyTest, TopLevelNamesAreLeftOutAndTheSameNamesDeeperAreCopied) {
  for (const char* name : {"logs/a.log", "backups/x/manifest.json", "vurn.sqlite", "vurn.sqlite-wal",
                           "vurn.sqlite-shm", "instance.lock", "windows-install.lock", "control/owner.sock",
                           "control/installation.json", "notes/logs/kept.log", "notes/owner.sock",
                           "notes/vurn.sqlite"}) {
    write(source_ / name, name);
  }
  fs::create_directories(source_ / "empty");
  auto copied = copy();
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(tree_of(target_), (std::set<std::string>{"control/", "control/installation.json", "empty/", "notes/",
                                                       "notes/logs/", "notes/logs/kept.log", "notes/owner.sock",
                                                       "notes/vurn.sqlite"}));
  std::vector<std::string> keys;
  for (const auto& [key, digest] : files_) {
    keys.push_back(key);
    EXPECT_EQ(digest, sha256_hex(key));  // each file holds its own name
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"control/installation.json", "notes/logs/kept.log", "notes/owner.sock",
                                            "notes/vurn.sqlite"}));
  struct stat st {};
  ASSERT_EQ(::stat((target_ / "empty").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TreeCopyTest, LinksAndSecondHardLinksStopTheCopy) {
  const fs::path outside = dir_.path() / "outside";
  write(outside / "secret", "secret");
  struct Case {
    const char* what;
    void (*make)(const fs::path& source, const fs::path& outside);
    std::string error;
  };
  const Case cases[] = {
      {"a link to a file", [](const fs::path& s, const fs::path& o) { fs::create_symlink(o / "secret", s / "a"); },
       kBackupRefusesSpecialText},
      {"a link to a folder, deeper",
       [](const fs::path& s, const fs::path& o) {
         fs::create_directories(s / "deep");
         fs::create_directory_symlink(o, s / "deep" / "b");
       },
       kBackupRefusesSpecialText},
      {"a dangling link", [](const fs::path& s, const fs::path&) { fs::create_symlink("/nowhere", s / "c"); },
       kBackupRefusesSpecialText},
      {"a second hard link",
       [](const fs::path& s, const fs::path&) {
         write(s / "d", "d");
         fs::create_hard_link(s / "d", s / "e");
       },
       "Private path is a reparse point, hard link or unexpected file type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(source_);
    fs::remove_all(target_);
    fs::create_directories(source_);
    fs::permissions(source_, fs::perms::owner_all);
    files_.clear();
    c.make(source_, outside);
    auto copied = copy();
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message(), c.error);
    for (const auto& [key, digest] : files_) EXPECT_NE(digest, sha256_hex("secret")) << key;
  }
}

TEST(DatabaseFilesDigestTest, AnEmptyLogIsNotAMissingOne) {
  TempDir dir;
  write(dir.path() / "vurn.sqlite", "db");
  auto without = hash_database_files(dir.path());
  ASSERT_TRUE(without) << without.error().message();
  write(dir.path() / "vurn.sqlite-wal", "");
  auto with = hash_database_files(dir.path());
  ASSERT_TRUE(with) << with.error().message();
  EXPECT_NE(*without, *with);
  EXPECT_EQ(*without, sha256_hex("vurn.sqlite" + sha256_hex("db") + "vurn.sqlite-walmissing"));
}

}  // namespace
}  // namespace vurn::storage::recovery
