/*
 * Checks how command-line arguments become options, words and a help flag, and pins the exact text
 * of refusals, of the usage page and of the JSON records written by the offline commands. The
 * parser tests pass argument lists straight to the parser, without starting a program. The record
 * tests compare whole strings, so a change in field order or indentation fails them. The tests
 * share no state and can run in any order.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/offline_records.h"
#include "cli/usage.h"

namespace vurn::cli {
namespace {

// A case that is wrongly accepted yields "parsed", which shows up as a plain mismatch instead of
// reading an error that is not there.
std::string failure(std::vector<std::string> args) {
  auto parsed = parse_command_line(args);
  return parsed ? "parsed" : parsed.error().message();
}

TEST(OptionsTest, ValuesFlagsAndWords) {
  // Options and words may be mixed. A repeated value option keeps its last value, so /b replaces
  // /a, and a repeated flag is harmless. The two long numbers are the largest that fit in 64 and
  // 32 bits.
  auto line = parse_command_line(std::vector<std::string>{
      "--data-dir", "/a", "messages", "--count", "+5", "--data-dir", "/b", "", "list", "--params-stdin",
      "--params-stdin", "--expected-revision", "18446744073709551615", "--launcher-pid", "4294967295",
      "--request-key", "k1"});
  ASSERT_TRUE(line) << line.error().message();
  EXPECT_EQ(line->options.data_dir, "/b");
  EXPECT_EQ(line->options.count, 5u);
  EXPECT_TRUE(line->options.params_stdin);
  EXPECT_EQ(line->options.expected_revision, 18446744073709551615u);
  EXPECT_EQ(line->options.launcher_pid, 4294967295u);
  EXPECT_EQ(line->options.request_key, "k1");
  // The empty argument is kept as a word of its own, although an empty option value is refused.
  EXPECT_EQ(line->words, (std::vector<std::string>{"messages", "", "list"}));
  EXPECT_FALSE(line->help);
}

TEST(OptionsTest, Refusals) {
  // A value that is empty or starts with a dash counts as missing, so "-1" never reaches the
  // number check. 18446744073709551616 and 4294967296 are one above the accepted maximum.
  const struct {
    std::vector<std::string> args;
    const char* text;
  } cases[] = {
      {{"--data-dir"}, "--data-dir requires a value"},
      {{"--data-dir", "-x"}, "--data-dir requires a value"},
      {{"--data-dir", ""}, "--data-dir requires a value"},
      {{"--count", "-1"}, "--count requires a value"},
      {{"--count", "+"}, "Invalid event count"},
      {{"--count", "1x"}, "Invalid event count"},
      {{"--count", "18446744073709551616"}, "Invalid event count"},
      {{"--expected-revision", "18446744073709551616"}, "Invalid expected revision"},
      {{"--expected-revision", " 1"}, "Invalid expected revision"},
      {{"--launcher-pid", "4294967296"}, "Invalid launcher PID"},
      {{"--bogus", "--help"}, "Unknown CLI option; use --help"},
      {{"-"}, "Unknown CLI option; use --help"},
      {{"--runtime-role", "--help"}, "Unknown CLI option; use --help"},
      {{"--DATA-DIR", "/a"}, "Unknown CLI option; use --help"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.args), c.text) << c.args[0];
}

TEST(OptionsTest, HelpEndsReadingAtOnce) {
  // In the last list "--count x" would be refused if it were read, so success shows that reading
  // stopped at the help flag.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help", "--bogus"}, {"messages", "list", "--help", "--count", "x"}}) {
    auto line = parse_command_line(args);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->help);
  }
}

TEST(OptionsTest, UsageTextIsByteForByte) {
  std::ifstream file(std::string(VURN_TEST_DATA) + "/cli/usage.txt", std::ios::binary);
  std::stringstream expected;
  expected << file.rdbuf();
  ASSERT_FALSE(expected.str().empty());
  // The expected file ends with a newline that the function leaves out. The check above catches a
  // file that could not be opened, which would read as empty.
  EXPECT_EQ(print_usage() + "\n", expected.str());
}

TEST(OfflineRecordsTest, BackupManifestKeepsItsOrder) {
  // The fields keep their declared order, not the alphabetical one, and an empty list stays on one
  // line.
  EXPECT_EQ(*write_backup_manifest(1, -5, {}), "{\n  \"schema\": 1,\n  \"created_at\": -5,\n  \"files\": []\n}");
  domain::json::Array files{domain::json::Object{{"path", "a"}, {"size", 2}}};
  EXPECT_EQ(*write_backup_manifest(2, 7, files),
            "{\n  \"schema\": 2,\n  \"created_at\": 7,\n  \"files\": [\n    {\n      \"path\": \"a\",\n"
            "      \"size\": 2\n    }\n  ]\n}");
}

TEST(OfflineRecordsTest, PlanRecords) {
  // The nested object is built as z, a and written as a, z, while the record's own fields keep
  // their order.
  InstallationPlan plan{1, "S-1-22-1-0", domain::json::Object{{"z", 1}, {"a", ""}}, nullptr};
  EXPECT_EQ(write_installation_plan(plan, false), R"({"schema":1,"user_sid":"S-1-22-1-0","before":{"a":"","z":1},"next":null})");
  EXPECT_EQ(write_installation_plan(plan, true),
            "{\n  \"schema\": 1,\n  \"user_sid\": \"S-1-22-1-0\",\n  \"before\": {\n    \"a\": \"\",\n"
            "    \"z\": 1\n  },\n  \"next\": null\n}");
  // Reading accepts the fields in any order, but refuses an unknown one.
  auto reordered = read_installation_plan(R"({"next":null,"before":{"z":1,"a":""},"user_sid":"S-1-22-1-0","schema":1})");
  ASSERT_TRUE(reordered) << reordered.error().message();
  EXPECT_EQ(*reordered, plan);
  auto fifth = read_installation_plan(R"({"schema":1,"user_sid":"s","before":1,"next":2,"owner":3})");
  ASSERT_FALSE(fifth);
  EXPECT_TRUE(fifth.error().message().starts_with(
      "unknown field `owner`, expected one of `schema`, `user_sid`, `before`, `next`"))
      << fifth.error().message();
}

TEST(OfflineRecordsTest, OnlyExactlyReadyIsReady) {
  EXPECT_EQ(ready_state("ready"), "ready");
  // Neither case nor a trailing space is forgiven.
  for (const auto& state : std::vector<std::optional<std::string>>{"Ready", "ready ", "", std::nullopt, "READY"}) {
    EXPECT_EQ(ready_state(state), std::nullopt);
  }
}

}  // namespace
}  // namespace vurn::cli
