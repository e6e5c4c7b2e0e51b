#include "storage/sqlite/mapped_pages.h"

#include "storage/sqlite/connection.h"

#include "support/temp_dir.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vurn::storage::sqlite {
namespace {

using vurn::testing::TempDir;

// The VmFlags of every mapping of `file` in this process.
std::vector<std::string> mapping_flags(const std::filesystem::path& file) {
  std::ifstream smaps("/proc/self/smaps");
  std::vector<std::string> flags;
  bool ours = false;
  for (std::string line; std::getline(smaps, line);) {
    const std::string range = line.substr(0, line.find(' '));
    if (line.starts_with("VmFlags:")) {
      if (ours) flags.push_back(line);
    } else if (range.find('-') != std::string::npos &&
               range.find_first_not_of("0123456789abcdef-") == std::string::npos) {
      // A mapping's first line: its range, and its file's path last.
      const auto slash = line.find(" /");
      ours = slash != std::string::npos && line.substr(slash + 1) == file.string();
    }
  }
  return flags;
}

bool read_randomly(const std::string& vm_flags) { return vm_flags.find(" rr") != std::string::npos; }

// Every mapping SQLite makes of a database, the first and those that grow
// with the file, reads a missing page alone.
TEST(MappedPagesTest, EveryMappingOfADatabaseReadsItsPagesAlone) {
  ASSERT_TRUE(map_pages_on_demand()) << map_pages_on_demand().error().message();
  TempDir dir;
  const auto file = dir.path() / "mapped.sqlite";
  auto opened = Connection::open(file);
  ASSERT_TRUE(opened) << opened.error().message();
  Connection& db = *opened;
  ASSERT_TRUE(db.execute_batch("PRAGMA mmap_size=268435456;CREATE TABLE t(id INTEGER PRIMARY KEY, s TEXT);"));
  const auto grow = [&](int rows) {
    ASSERT_TRUE(db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?1) "
                           "INSERT INTO t(s) SELECT printf('%.*c', 2000, 'x') FROM n",
                           rows));
    auto count = db.query_row<std::int64_t>("SELECT count(*) FROM t WHERE s LIKE '%y%'");
    ASSERT_TRUE(count) << count.error().message();
  };
  grow(10);
  const auto first = mapping_flags(file);
  ASSERT_FALSE(first.empty()) << "the database was not mapped";
  for (const auto& flags : first) EXPECT_TRUE(read_randomly(flags)) << flags;
  grow(2000);  // about 4 MB more: the mapping grows or is made anew
  const auto grown = mapping_flags(file);
  ASSERT_FALSE(grown.empty());
  for (const auto& flags : grown) EXPECT_TRUE(read_randomly(flags)) << flags;
}

}  // namespace
}  // namespace vurn::storage::sqlite
