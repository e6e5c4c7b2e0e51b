#pragma once
// The console program's command line: options (a value option given twice
// keeps the later value) and the positional words, read once left to right.
// Pure functions.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"

namespace vurn::cli {

struct CliOptions {
  std::optional<std::string> data_dir;
  bool params_stdin = false;
  bool unlock_stdin = false;
  std::optional<std::string> request_key;
  std::optional<std::uint64_t> expected_revision;
  std::optional<std::uint64_t> count;
  std::optional<std::string> package;
  std::optional<std::string> target_app;
  bool allow_development_package = false;
  bool no_start = false;
  bool no_workers = false;
  bool no_supervisor = false;
  bool retry_identity_registration = false;
  bool retry_identity_removal = false;
  std::optional<std::string> legacy_data_dir;
  std::optional<std::string> legacy_executable;
  std::optional<std::string> legacy_credentials_dir;
  std::optional<std::string> resources;
  std::optional<std::string> service_binary;
  std::optional<std::string> gui_app;
  bool platform_ui = false;
  std::optional<std::uint32_t> launcher_pid;
};

struct CommandLine {
  CliOptions options;
  std::vector<std::string> words;
  // -h or --help was met; nothing after it was read.
  bool help = false;
};

Result<CommandLine> parse_command_line(std::span<const std::string> args);

// Decimal digits with an optional leading '+', at most `max`.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max);

}  // namespace vurn::cli
