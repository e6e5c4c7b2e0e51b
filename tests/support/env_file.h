#pragma once
// The variables of a test environment's env file (scripts/test-env.sh): one
// KEY='VALUE' line each, read as the shell reads them.

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace vurn::testing {

// A value as the shell reads it: text in single quotes as it stands, a
// backslash outside them quoting the next character.
inline std::string shell_unquoted(const std::string& text) {
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      quoted = !quoted;
    } else if (c == '\\' && !quoted && i + 1 < text.size()) {
      out += text[++i];
    } else {
      out += c;
    }
  }
  return out;
}

// The file's variables in their order; lines without "=" are skipped.
inline std::vector<std::pair<std::string, std::string>> read_env_file(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  std::ifstream env(path);
  for (std::string line; std::getline(env, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    out.emplace_back(line.substr(0, eq), shell_unquoted(line.substr(eq + 1)));
  }
  return out;
}

}  // namespace vurn::testing
