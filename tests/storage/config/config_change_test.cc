/*
 * Checks that a settings change reaches the configuration files and the database together or not
 * at all. A test begins a ConfigChange, saves through the store, writes rows on the same
 * connection, and then either commits or lets the change go out of scope, which rolls the rows
 * back and restores the files. Edits made by hand outrank that restoring: they stay on disk, and
 * the store is marked out of sync if its own save was overwritten.
 */
#include "storage/config/config_change.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "storage/sqlite/connection.h"
#include "support/temp_dir.h"

namespace vurn::storage {
namespace {

using domain::model::Settings;

// A file that cannot be opened reads as empty, so a before-and-after comparison also works for one
// that does not exist.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A real database file beside a real configuration store. The `child` table's
// deferred foreign key lets a test make COMMIT itself fail.
class ConfigChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = ConfigStore::load((temp_.path() / "data").string(), {}, nullptr);
    ASSERT_TRUE(store.has_value()) << store.error().message();
    store_ = *store;
    auto connection = sqlite::Connection::open(temp_.path() / "vurn.sqlite");
    ASSERT_TRUE(connection.has_value()) << connection.error().message();
    connection_.emplace(std::move(*connection));
    ASSERT_TRUE(connection_->execute_batch(
        "PRAGMA foreign_keys=ON;"
        "CREATE TABLE settings(id INTEGER PRIMARY KEY, theme TEXT NOT NULL);"
        "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
        "CREATE TABLE child(parent_id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"));
    // Read after the load, so it is the state that an undone change must return to, byte for byte.
    original_ = read_file(config_path());
  }

  std::filesystem::path config_path() const { return temp_.path() / "data" / "config.toml"; }
  std::filesystem::path security_path() const { return temp_.path() / "data" / "security.json"; }

  Result<void> save_theme(const char* theme) {
    Settings settings;
    settings.theme = theme;
    return store_->save_settings(settings, false);
  }
  std::int64_t rows() { return *connection_->query_row<std::int64_t>("SELECT count(*) FROM settings"); }
  // Asks the store's snapshot and not the file, so memory and disk are checked separately.
  std::string theme() { return store_->snapshot()->document.settings.theme; }

  vurn::testing::TempDir temp_;
  std::shared_ptr<ConfigStore> store_;
  std::optional<sqlite::Connection> connection_;
  std::string original_;
};

TEST_F(ConfigChangeTest, CommitKeepsFileAndRows) {
  auto change = ConfigChange::begin(*connection_, *store_);
  ASSERT_TRUE(change.has_value());
  ASSERT_TRUE(save_theme("dark"));
  ASSERT_TRUE(connection_->execute("INSERT INTO settings(theme) VALUES(?1)", std::string("dark")));
  ASSERT_TRUE(change->commit());
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(theme(), "dark");
  EXPECT_NE(read_file(config_path()), original_);
  EXPECT_FALSE(store_->is_out_of_sync());
}

TEST_F(ConfigChangeTest, FailedStatementsOrCommitPutTheFilesBack) {
  for (bool fail_commit : {false, true}) {
    SCOPED_TRACE(fail_commit ? "commit fails" : "statement fails");
    const std::string security_before = read_file(security_path());
    bool failed = false;
    {
      // The inner block matters: the undo happens when the change is destroyed, and the checks
      // below it need that to be over.
      auto change = ConfigChange::begin(*connection_, *store_);
      ASSERT_TRUE(change.has_value());
      ASSERT_TRUE(save_theme("dark"));
      auto token = store_->set_source_token_hash("hook", "h");
      ASSERT_TRUE(token);
      // The token hash is saved apart from the settings, so the change must be handed what it
      // needs to undo it.
      change->undo_security_with(*token);
      ASSERT_TRUE(connection_->execute("INSERT INTO settings(theme) VALUES('dark')"));
      if (fail_commit) {
        // No parent row 7 exists. The deferred key lets this insert pass and makes the commit fail
        // instead.
        ASSERT_TRUE(connection_->execute("INSERT INTO child(parent_id) VALUES(7)"));
        failed = !change->commit();
      } else {
        failed = !connection_->execute("INSERT INTO missing_table VALUES(1)");
      }
    }
    EXPECT_TRUE(failed);
    // An open transaction here would keep the connection from starting the next pass of the loop.
    EXPECT_FALSE(connection_->in_transaction());
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(theme(), "system");
    EXPECT_EQ(read_file(config_path()), original_);
    EXPECT_EQ(read_file(security_path()), security_before);
    EXPECT_FALSE(store_->is_out_of_sync());
  }
}

TEST_F(ConfigChangeTest, RefusedSaveLeavesAHandEditAlone) {
  { std::ofstream(config_path(), std::ios::app) << "# hand edit\n"; }
  const std::string edited = read_file(config_path());
  {
    auto change = ConfigChange::begin(*connection_, *store_);
    ASSERT_TRUE(change.has_value());
    // Nothing was saved, so the end of the change has nothing to restore and must not write the
    // older content over the edit.
    ASSERT_FALSE(save_theme("dark"));
  }
  EXPECT_EQ(read_file(config_path()), edited);
  EXPECT_FALSE(store_->is_out_of_sync());
}

TEST_F(ConfigChangeTest, FileThatCannotBePutBackMarksTheStoreOutOfSync) {
  {
    auto change = ConfigChange::begin(*connection_, *store_);
    ASSERT_TRUE(change.has_value());
    ASSERT_TRUE(save_theme("dark"));
    // Replaces the file after the save, so it no longer holds what the store wrote when the change
    // ends without a commit.
    std::ofstream(config_path(), std::ios::trunc) << "# hand edit\n";
  }
  EXPECT_TRUE(store_->is_out_of_sync());
  EXPECT_EQ(read_file(config_path()), "# hand edit\n");
  // Once out of sync, the store refuses further saves, which keeps the hand edit from being
  // overwritten later.
  auto refused = save_theme("light");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), kConfigOutOfSyncText);
}

}  // namespace
}  // namespace vurn::storage
