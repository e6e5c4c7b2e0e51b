/*
 * Prepares a registered data directory and lets a test write, read and look for the fence file in
 * it. FenceFiles opens no database: a test runs kFenceSchema on a connection of its own and passes
 * that to meta_value and revision_of. The fence file and the database can thus be set to differing
 * revisions.
 */
#pragma once
// A data directory with a service database holding meta and two durable
// tables (jobs, events) as the schema creates them, plus fence file helpers.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/private_files/private_root.h"
#include "storage/database/replay_fence/replay_fence.h"
#include "storage/sqlite/connection.h"
#include "support/temp_dir.h"

namespace vurn::storage::replay_fence {

// Plain CREATE TABLE statements, so a second run on the same database fails.
inline constexpr const char* kFenceSchema =
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE jobs(id TEXT PRIMARY KEY, source_id TEXT NOT NULL, status TEXT NOT NULL,"
    " created_at INTEGER NOT NULL, ready_at INTEGER NOT NULL, data TEXT NOT NULL);"
    "CREATE TABLE events(id TEXT PRIMARY KEY, source_id TEXT NOT NULL, data TEXT NOT NULL);";

class FenceFiles {
 public:
  // The data directory is a private root, as the service registers it.
  FenceFiles() {
    std::filesystem::create_directories(data_dir());
    EXPECT_TRUE(platform::register_private_root(data_dir().string()));
  }

  std::filesystem::path data_dir() const { return dir_.path() / "data"; }
  std::string fence_path() const { return (data_dir() / kFenceFile).string(); }
  bool fence_exists() const { return std::filesystem::exists(fence_path()); }
  std::string fence_text() const { return vurn::testing::read_file(fence_path()); }
  void write_fence(const std::string& text) const {
    // The folder is made before the file is written, and the mode is set last because the file
    // must exist by then. The text goes in unchecked, so a malformed fence can be written too.
    std::filesystem::create_directories(data_dir() / "control");
    vurn::testing::write_file(fence_path(), text);
    std::filesystem::permissions(fence_path(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  void write_fence(const std::string& id, std::uint64_t revision) const {
    write_fence(encode_watermark(Watermark{1, id, revision}));
  }

 private:
  vurn::testing::TempDir dir_;
};

inline std::string meta_value(sqlite::Connection& c, const std::string& key) {
  return c.query_row<std::string>("SELECT value FROM meta WHERE key=?1", key).value_or("<none>");
}

inline std::uint64_t revision_of(sqlite::Connection& c) {
  return std::stoull(meta_value(c, "service_durable_revision"));
}

}  // namespace vurn::storage::replay_fence
