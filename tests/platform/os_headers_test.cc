// The operating system is reached only through src/platform: no source file
// of another layer includes a system or desktop-library header.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/source_lines.h"

namespace vurn::platform {
namespace {

TEST(OsHeadersTest, OnlyThePlatformLayerIncludesThem) {
  const std::regex os_header(
      R"(^\s*#\s*include\s*<((sys|netinet|arpa|linux|X11|pulse|gio|gtk|espeak-ng)/|glib|)"
      R"((unistd|fcntl|pthread|signal|dirent|poll|pwd|grp|netdb|dlfcn|termios|spawn|sched|syslog|ifaddrs)\.h>))");
  ASSERT_TRUE(std::filesystem::is_directory(testing::source_root()));
  std::vector<std::string> found;
  std::size_t scanned = 0;
  for (const testing::SourceFile& file : testing::read_sources()) {
    if (*file.relative.begin() == "platform") continue;
    ++scanned;
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
      if (std::regex_search(file.lines[i], os_header)) {
        found.push_back(file.relative.string() + ":" + std::to_string(i + 1));
      }
    }
  }
  EXPECT_GT(scanned, 100u);
  EXPECT_EQ(found, std::vector<std::string>{});
}

}  // namespace
}  // namespace vurn::platform
