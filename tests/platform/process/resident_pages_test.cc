#include "platform/process/resident_pages.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>

namespace vurn::platform {
namespace {

// Constant data in a read-only segment, and a table of pointers that the
// loader relocates at start (a relocated, then protected, segment).
constexpr std::array<unsigned, 8192> kTable = [] {
  std::array<unsigned, 8192> table{};
  for (unsigned i = 0; i < table.size(); ++i) table[i] = i * 2654435761u;
  return table;
}();
const char* const kNames[] = {"alpha", "beta", "gamma"};
int counter = 0;

unsigned checksum() {
  unsigned sum = 0;
  for (unsigned v : kTable) sum = sum * 31 + v;
  return sum;
}

// Resident kilobytes of the process's executable mappings.
long executable_resident_kb() {
  std::ifstream smaps("/proc/self/smaps");
  const std::regex header(R"(^[0-9a-f]+-[0-9a-f]+ (\S{4}) )");
  long total = 0;
  bool executable = false;
  std::smatch match;
  for (std::string line; std::getline(smaps, line);) {
    if (std::regex_search(line, match, header)) {
      executable = match[1].str()[2] == 'x';
    } else if (executable && line.rfind("Rss:", 0) == 0) {
      total += std::stol(line.substr(4));
    }
  }
  return total;
}

TEST(ResidentPagesTest, ReleasedPagesReadBackAndWrittenDataStays) {
  counter = 41;
  const unsigned before_sum = checksum();
  const long before_kb = executable_resident_kb();

  EXPECT_GT(release_read_only_pages(), 0);
  EXPECT_LT(executable_resident_kb(), before_kb);

  EXPECT_EQ(checksum(), before_sum);
  EXPECT_STREQ(kNames[0], "alpha");
  EXPECT_STREQ(kNames[2], "gamma");
  EXPECT_EQ(++counter, 42);
  EXPECT_EQ(std::strlen(kNames[1]), 4u);
  // Twice is as good as once.
  EXPECT_GT(release_read_only_pages(), 0);
  EXPECT_EQ(checksum(), before_sum);
}

}  // namespace
}  // namespace vurn::platform
