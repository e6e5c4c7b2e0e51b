#include "storage/database/recovery/migration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "domain/installation/development.h"
#include "domain/json/record.h"
#include "platform/identity/user_identity.h"
#include "platform/installation/record_files.h"
#include "storage/config/sha256_hex.h"
#include "storage/database/files_digest.h"
#include "storage/database/recovery/legacy_source.h"
#include "storage/sqlite/connection.h"
#include "support/temp_dir.h"

namespace vurn::storage::recovery {
namespace {

namespace fs = std::filesystem;
using vurn::testing::read_file;
using vurn::testing::TempDir;

void write(const fs::path& path, const std::string& content) { vurn::testing::write_owner_file(path, content); }

class StageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(dir_.path(), fs::perms::owner_all);
    stage_ = (dir_.path() / ".vurn-windows-migration-x").string();
    fs::create_directories(stage_);
    fs::permissions(stage_, fs::perms::owner_all);
    target_ = (dir_.path() / "target").string();
  }
  TempDir dir_;
  std::string stage_;
  std::string target_;
};

TEST_F(StageTest, TheMarkerFollowsTheStageOntoItsTarget) {
  ASSERT_TRUE(mark_stage(stage_));
  const std::string marked = read_file(stage_ + "/control/windows-development.json");
  ASSERT_TRUE(mark_stage(stage_));  // kept as it is
  EXPECT_EQ(read_file(stage_ + "/control/windows-development.json"), marked);
  ASSERT_TRUE(check_staging_ownership(stage_, target_));
  auto record = platform::installation::read_development(stage_, "invalid");
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->data_dir, target_);
  EXPECT_EQ((*record)->user_sid, platform::current_user_sid());
  // Marked for the target now, not for the stage.
  EXPECT_EQ(check_staging_ownership(stage_, target_).error().message(), kStagingOwnershipChangedText);
  EXPECT_EQ(mark_stage(stage_).error().message(), kStagingOwnershipChangedText);
  ASSERT_TRUE(publish_guarded(stage_, target_));
  EXPECT_TRUE(fs::exists(target_ + "/control/windows-development.json"));
  EXPECT_FALSE(fs::exists(stage_));
}

TEST_F(StageTest, ATargetThatAppearsIsNeverReplaced) {
  ASSERT_TRUE(mark_stage(stage_));
  write(target_ + "/other", "theirs");
  EXPECT_EQ(check_staging_ownership(stage_, target_).error().message(), kTargetAlreadyExistsText);
  EXPECT_EQ(publish_guarded(stage_, target_).error().message(), "Migration target exists; it will not be replaced");
  EXPECT_EQ(read_file(target_ + "/other"), "theirs");
  EXPECT_TRUE(fs::exists(stage_ + "/control/windows-development.json"));
}

TEST_F(StageTest, MarkerRefusals) {
  EXPECT_EQ(check_staging_ownership(stage_, target_).error().message(), kStagingOwnershipMissingText);
  write(stage_ + "/control/windows-development.json", "{");
  EXPECT_EQ(check_staging_ownership(stage_, target_).error().message(), kInvalidStagingOwnershipText);
  domain::installation::Development other{1, "S-1-22-1-0", "0b5e8c1a-3f7d-4c2e-9a61-5d4b3c2a1f00", stage_};
  write(stage_ + "/control/windows-development.json", platform::installation::development_text(other));
  if (platform::current_user_sid() != other.user_sid) {
    EXPECT_EQ(check_staging_ownership(stage_, target_).error().message(), kStagingOwnershipChangedText);
  }
}

TEST(LegacySources, RowsInIdOrderAndTheirRefusals) {
  auto c = sqlite::Connection::open(":memory:");
  ASSERT_TRUE(c);
  EXPECT_EQ(read_legacy_sources(*c).error().message(), kUnsupportedSourceSchemaText);
  ASSERT_TRUE(c->execute_batch("CREATE TABLE sources(id TEXT PRIMARY KEY, data);"));
  const std::string b = R"({"id":"b","name":"B","kind":"mail","enabled":true,"sensitivity":"normal",)"
                        R"("summary_enabled":false,"config":{"credential_id":"x"},"created_at":1})";
  const std::string a = R"({"id":"a","name":"A","kind":"local","enabled":true,"sensitivity":"normal",)"
                        R"("summary_enabled":false,"config":null,"created_at":1})";
  ASSERT_TRUE(c->execute_batch("INSERT INTO sources VALUES('b','" + b + "'),('a','" + a + "');"));
  auto sources = read_legacy_sources(*c);
  ASSERT_TRUE(sources) << sources.error().message();
  ASSERT_EQ(sources->size(), 2u);
  EXPECT_EQ((*sources)[0].id, "a");
  EXPECT_EQ((*sources)[1].kind, "mail");
  ASSERT_TRUE(c->execute_batch("INSERT INTO sources VALUES('c','{\"id\":1}');"));
  EXPECT_EQ(read_legacy_sources(*c).error().message(), "Invalid legacy source configuration");
  ASSERT_TRUE(c->execute_batch("DELETE FROM sources WHERE id='c'; INSERT INTO sources VALUES('c',NULL);"));
  EXPECT_EQ(read_legacy_sources(*c).error().message(), "Invalid legacy source row");
}

// A migrated dataset's receipt against its legacy folder and executable.
class LegacySourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(dir_.path(), fs::perms::owner_all);
    legacy_ = (dir_.path() / "legacy").string();
    data_ = (dir_.path() / "data").string();
    fs::create_directories(data_);
    write(legacy_ + "/vurn.sqlite", "database");
    write(legacy_ + "/instance.lock", "");
    exe_ = (dir_.path() / "vurn.exe").string();
    write(exe_, "image");
    receipt_.legacy_data_dir = legacy_;
    receipt_.legacy_executable = exe_;
    receipt_.legacy_executable_sha256 = sha256_hex("image");
    receipt_.legacy_source_sha256 = *hash_database_files(legacy_);
    receipt_.legacy_credentials_dir = (dir_.path() / "credentials").string();
  }
  TempDir dir_;
  std::string legacy_;
  std::string data_;
  std::string exe_;
  domain::model::Receipt receipt_;
};

TEST_F(LegacySourceTest, TheHoldKeepsTheLegacyFolderLocked) {
  domain::model::Receipt plain;
  auto none = check_legacy_source(data_, plain);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  {
    auto hold = check_legacy_source(data_, receipt_);
    ASSERT_TRUE(hold) << hold.error().message();
    ASSERT_TRUE(hold->has_value());
    EXPECT_EQ((*hold)->executable.path, exe_);
    auto second = check_legacy_source(data_, receipt_);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), kLegacyDataOwnedText);
  }
  EXPECT_TRUE(check_legacy_source(data_, receipt_));
}

TEST_F(LegacySourceTest, Refusals) {
  struct Case {
    std::string what;
    std::function<void(domain::model::Receipt&)> change;
    std::string text;
  };
  const std::vector<Case> cases{
      {"the data directory inside the legacy folder",
       [&](domain::model::Receipt&) { data_ = legacy_ + "/inner"; }, kInvalidLegacyBindingText},
      {"the legacy folder is the data directory", [&](domain::model::Receipt&) { data_ = legacy_; },
       kInvalidLegacyBindingText},
      {"no executable", [](domain::model::Receipt& r) { r.legacy_executable.reset(); },
       kLegacyExecutableIdentityMissingText},
      {"no digest", [](domain::model::Receipt& r) { r.legacy_executable_sha256.reset(); },
       kLegacyExecutableDigestMissingText},
      {"another executable", [](domain::model::Receipt& r) { r.legacy_executable_sha256 = sha256_hex("other"); },
       platform::installation::kLegacyExecutableChangedText},
      {"a changed database", [&](domain::model::Receipt&) { write(legacy_ + "/vurn.sqlite", "databasE"); },
       kLegacyDataChangedText},
      {"a log that appeared", [&](domain::model::Receipt&) { write(legacy_ + "/vurn.sqlite-wal", ""); },
       kLegacyDataChangedText},
      {"no source digest", [](domain::model::Receipt& r) { r.legacy_source_sha256.reset(); },
       kLegacyDataChangedText},
  };
  const std::string data = data_;
  for (const Case& c : cases) {
    domain::model::Receipt receipt = receipt_;
    data_ = data;
    write(legacy_ + "/vurn.sqlite", "database");
    fs::remove(legacy_ + "/vurn.sqlite-wal");
    c.change(receipt);
    auto hold = check_legacy_source(data_, receipt);
    ASSERT_FALSE(hold) << c.what;
    EXPECT_EQ(hold.error().message(), c.text) << c.what;
  }
}

TEST(PathsOverlap, WholeNamesCompared) {
  EXPECT_TRUE(paths_overlap("/a/b", "/a/b"));
  EXPECT_TRUE(paths_overlap("/a/b/", "/a/b"));
  EXPECT_TRUE(paths_overlap("/a/b/c", "/a/b"));
  EXPECT_TRUE(paths_overlap("/a", "/a/b/c"));
  EXPECT_FALSE(paths_overlap("/a/bc", "/a/b"));
  EXPECT_FALSE(paths_overlap("/a/b", "/a/c"));
}

}  // namespace
}  // namespace vurn::storage::recovery
