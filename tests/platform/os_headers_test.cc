// The operating system is reached only through src/platform: no source file
// of another layer includes a system or desktop-library header.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace vurn::platform {
namespace {

namespace fs = std::filesystem;

TEST(OsHeadersTest, OnlyThePlatformLayerIncludesThem) {
  const std::regex os_header(
      R"(^\s*#\s*include\s*<((sys|netinet|arpa|linux|X11|pulse|gio|gtk|espeak-ng)/|glib|)"
      R"((unistd|fcntl|pthread|signal|dirent|poll|pwd|grp|netdb|dlfcn|termios|spawn|sched|syslog|ifaddrs)\.h>))");
  const fs::path src = fs::path(VURN_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_directory(src));
  std::vector<std::string> found;
  std::size_t scanned = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const fs::path relative = fs::relative(entry.path(), src);
    if (!entry.is_regular_file() || *relative.begin() == "platform") continue;
    const std::string extension = entry.path().extension().string();
    if (extension != ".h" && extension != ".cc") continue;
    ++scanned;
    std::ifstream file(entry.path());
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
      if (std::regex_search(line, os_header)) found.push_back(relative.string() + ":" + std::to_string(number));
    }
  }
  EXPECT_GT(scanned, 100u);
  EXPECT_EQ(found, std::vector<std::string>{});
}

}  // namespace
}  // namespace vurn::platform
