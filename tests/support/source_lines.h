#pragma once
// The project's own sources, line by line, for the tests that hold every file
// of src/ to a rule about its includes.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vurn::testing {

struct SourceFile {
  std::filesystem::path relative;  // to src/
  std::vector<std::string> lines;
};

inline std::filesystem::path source_root() { return std::filesystem::path(VURN_SOURCE_DIR) / "src"; }

// Every .h and .cc file under src/.
inline std::vector<SourceFile> read_sources() {
  namespace fs = std::filesystem;
  std::vector<SourceFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(source_root())) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".h" && extension != ".cc")) continue;
    SourceFile& file = files.emplace_back(SourceFile{fs::relative(entry.path(), source_root()), {}});
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) file.lines.push_back(line);
  }
  return files;
}

}  // namespace vurn::testing
