/*
 * Turns the argument list into a CommandLine in one pass, matching each dashed argument against
 * three tables of text, flag and number options. A row ties a name to the CliOptions member it
 * fills, or for a number to its limit and error text, so a new text or flag option needs just a
 * member and a row. The first error ends the parse without a partial result. Positional words are
 * collected but not interpreted.
 */
#include "cli/options.h"

#include <limits>

namespace vurn::cli {
namespace {

using Text = std::optional<std::string> CliOptions::*;
using Flag = bool CliOptions::*;

struct TextOption {
  std::string_view name;
  Text member;
};
struct FlagOption {
  std::string_view name;
  Flag member;
};

constexpr TextOption kTextOptions[] = {
    {"--data-dir", &CliOptions::data_dir},
    {"--request-key", &CliOptions::request_key},
    {"--package", &CliOptions::package},
    {"--target-app", &CliOptions::target_app},
    {"--legacy-data-dir", &CliOptions::legacy_data_dir},
    {"--legacy-executable", &CliOptions::legacy_executable},
    {"--legacy-credentials-dir", &CliOptions::legacy_credentials_dir},
    {"--resources", &CliOptions::resources},
    {"--service-binary", &CliOptions::service_binary},
    {"--gui-app", &CliOptions::gui_app},
};

constexpr FlagOption kFlagOptions[] = {
    {"--params-stdin", &CliOptions::params_stdin},
    {"--unlock-stdin", &CliOptions::unlock_stdin},
    {"--allow-development-package", &CliOptions::allow_development_package},
    {"--no-start", &CliOptions::no_start},
    {"--no-workers", &CliOptions::no_workers},
    {"--no-supervisor", &CliOptions::no_supervisor},
    {"--retry-identity-registration", &CliOptions::retry_identity_registration},
    {"--retry-identity-removal", &CliOptions::retry_identity_removal},
    {"--platform-ui", &CliOptions::platform_ui},
};

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

struct NumberOption {
  std::string_view name;
  std::uint64_t max;
  const char* invalid;
};

constexpr NumberOption kNumberOptions[] = {
    {"--count", kMax64, "Invalid event count"},
    {"--expected-revision", kMax64, "Invalid expected revision"},
    {"--launcher-pid", std::numeric_limits<std::uint32_t>::max(), "Invalid launcher PID"},
};

void store_number(CliOptions& options, std::string_view name, std::uint64_t value) {
  if (name == "--count") {
    options.count = value;
  } else if (name == "--expected-revision") {
    options.expected_revision = value;
  } else {
    // The cast loses nothing because the table caps this option at the 32-bit maximum. A new
    // number option needs its own branch above, or its value lands here.
    options.launcher_pid = static_cast<std::uint32_t>(value);
  }
}

}  // namespace

std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Catches a lone "+" as well as empty text. One sign is removed at most, so "++5" fails at the
  // digit test.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps. With max 4294967295 and value 429496729,
    // digit 5 gives a limit of 429496729 and passes, while digit 6 gives 429496728 and is refused.
    // The subtraction needs max to be at least 9.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Result<CommandLine> parse_command_line(std::span<const std::string> args) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Returns at once, so a mistake after the help option goes unreported, while one before it has
    // already failed the parse.
    if (arg == "-h" || arg == "--help") {
      line.help = true;
      return line;
    }
    if (!arg.starts_with('-')) {
      line.words.push_back(arg);
      continue;
    }
    // The value of a value option, or a failure that names the option.
    const auto value = [&]() -> Result<std::string> {
      // A following argument that begins with a dash counts as a missing value, so "--count
      // --no-start" fails instead of taking the flag as its value.
      if (i + 1 >= args.size() || args[i + 1].empty() || args[i + 1].starts_with('-')) {
        return fail(arg + " requires a value");
      }
      // Moves the outer loop's index too, so the value is not read again as a positional word.
      return args[++i];
    };
    bool known = false;
    for (const TextOption& option : kTextOptions) {
      if (option.name != arg) continue;
      auto text = value();
      if (!text) return std::unexpected(text.error());
      line.options.*option.member = std::move(*text);
      known = true;
    }
    for (const FlagOption& option : kFlagOptions) {
      if (option.name != arg) continue;
      line.options.*option.member = true;
      known = true;
    }
    for (const NumberOption& option : kNumberOptions) {
      if (option.name != arg) continue;
      auto text = value();
      if (!text) return std::unexpected(text.error());
      const auto number = parse_decimal(*text, option.max);
      if (!number) return fail(option.invalid);
      store_number(line.options, option.name, *number);
      known = true;
    }
    if (!known) return fail("Unknown CLI option; use --help");
  }
  return line;
}

}  // namespace vurn::cli
