/*
 * Drives the service logger against real files in a temporary folder and compares what lands on
 * disk byte for byte. The fixture joins a private data directory, a logger and a frozen clock, so
 * a test can write down whole expected lines, stamp included. Most cases push records through the
 * logger and read the file back; the link cases call write() directly because they need its error.
 * The case that uses up descriptors runs in a forked child, and the one that installs the
 * process-wide logger runs in a fresh program, since both change state that belongs to a whole
 * process.
 */
#include "service/service_logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/private_files/private_root.h"
#include "support/temp_dir.h"

namespace vurn::service {
namespace {

namespace fs = std::filesystem;
using platform::LogLevel;
using platform::LogRecord;
using vurn::testing::mode_of;
using vurn::testing::read_file;
using vurn::testing::TempDir;
using vurn::testing::write_file;

// Records are kept or dropped by their target. This one is accepted, while the test below shows
// that "vurn_desktop_li", a mere beginning of its first part, is not.
constexpr std::string_view kTarget = "vurn_desktop_lib::platform::windows_service";

// 2026-12-17T19:40:53Z
std::chrono::system_clock::time_point fixed_time() {
  // The extra 987 ms show that stamps are cut to the second and not rounded: the expected lines
  // say 19:40:53, where rounding would give 19:40:54.
  return std::chrono::system_clock::time_point(std::chrono::seconds(1797536453)) +
         std::chrono::milliseconds(987);
}

// Member order matters here: logger_ is built from dir(), which reads root_, so root_ has to be
// declared first. The logger is also built before SetUp registers the private root, so
// registration has to precede the first record, not the construction.
class ServiceLoggerTest : public ::testing::Test {
 protected:
  // The data directory is a private root, as the service registers it.
  void SetUp() override { ASSERT_TRUE(platform::register_private_root(root_ / "data")); }
  std::string dir() const { return root_ / "data/logs"; }
  std::string file(std::string_view name = kServiceLogName) const {
    return dir() + "/" + std::string(name);
  }
  void log(std::string_view message, LogLevel level = LogLevel::info,
           std::string_view target = kTarget) {
    logger_.log(LogRecord{level, target, message});
  }
  // A file of exactly `size` bytes.
  void fill(const std::string& path, std::size_t size) {
    // A test may fill a log before the logger has written anything, so the folder may not exist
    // yet.
    fs::create_directories(fs::path(path).parent_path());
    write_file(path, std::string(size, 'x'));
  }

  TempDir root_;
  ServiceLogger logger_{dir(), fixed_time};
};

// Seven records go in and three come out: debug and trace fall below info, and the last two have
// foreign targets even though they are errors. The modes show that folder and file are open to
// their owner alone.
TEST_F(ServiceLoggerTest, OneLinePerRecordOfOwnTargetsAtInfoAndAbove) {
  log("SERVICE_CONTROL_READY workers=true");
  log("WORKER_DRAIN_DEADLINE; effect=unknown", LogLevel::warn);
  log("PIPE_ACCEPT_FAILED; detail=redacted", LogLevel::error);
  log("debug", LogLevel::debug);
  log("trace", LogLevel::trace);
  log("library", LogLevel::error, "hyper::client");
  log("near miss", LogLevel::error, "vurn_desktop_li");
  EXPECT_EQ(read_file(file()),
            "[2026-12-17T19:40:53Z][INFO] SERVICE_CONTROL_READY workers=true\n"
            "[2026-12-17T19:40:53Z][WARN] WORKER_DRAIN_DEADLINE; effect=unknown\n"
            "[2026-12-17T19:40:53Z][ERROR] PIPE_ACCEPT_FAILED; detail=redacted\n");
  EXPECT_EQ(mode_of(dir()), 0700u);
  EXPECT_EQ(mode_of(file()), 0600u);
}

TEST_F(ServiceLoggerTest, RecordsOfManyThreadsNeverInterleave) {
  // Each thread repeats one letter 200 times, thread 2 for example writing 'c', so bytes of
  // another thread inside a line would show up as a mixed tail.
  constexpr int kThreads = 8;
  constexpr int kRecords = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      const std::string message = "THREAD_RECORD; thread=" + std::to_string(t) + " fill=" + std::string(200, 'a' + t);
      for (int i = 0; i < kRecords; ++i) log(message);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::istringstream lines(read_file(file()));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    ASSERT_TRUE(line.starts_with("[2026-12-17T19:40:53Z][INFO] THREAD_RECORD; thread=")) << line;
    const char fill = line.back();
    // Compares the last 200 characters with copies of the final one. Together with the prefix
    // check and the total of 8 * 100 = 800 lines, this rules out torn, merged and lost records.
    EXPECT_EQ(line.substr(line.size() - 200), std::string(200, fill));
  }
  EXPECT_EQ(count, kThreads * kRecords);
}

TEST_F(ServiceLoggerTest, MessagesThatMayCarryASecretAreReplacedWhole) {
  // The match ignores case and replaces the complete message, not just the value. The last three
  // rows mark its limits: "bearer" followed by a hyphen or by the end, "api key" with a space, and
  // the plural "tokens" all pass unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"REQUEST; Authorization: Basic abc", "SENSITIVE_DIAGNOSTIC_REDACTED"},
      {"REQUEST; header=BEARER sk-live", "SENSITIVE_DIAGNOSTIC_REDACTED"},
      {"REQUEST; API_KEY=sk-1", "SENSITIVE_DIAGNOSTIC_REDACTED"},
      {"REQUEST; x-Api-Key=sk-2", "SENSITIVE_DIAGNOSTIC_REDACTED"},
      {"OAUTH; refresh_token=r-3", "SENSITIVE_DIAGNOSTIC_REDACTED"},
      {"REQUEST; bearer-less=1 bearer", "REQUEST; bearer-less=1 bearer"},
      {"REQUEST; api key=1", "REQUEST; api key=1"},
      {"TOKEN_COUNT; tokens=12", "TOKEN_COUNT; tokens=12"},
  };
  for (const auto& [message, written] : cases) {
    EXPECT_EQ(log_message_text(message), written) << message;
    log(message, LogLevel::error);
  }
  // The first loop checked the text function alone; this reads the file to show that the logger
  // itself applies it before writing.
  const std::string file_text = read_file(file());
  for (const char* secret : {"Basic abc", "sk-live", "sk-1", "sk-2", "r-3"}) {
    EXPECT_EQ(file_text.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(file_text.find("[ERROR] SENSITIVE_DIAGNOSTIC_REDACTED\n"), std::string::npos);
}

TEST_F(ServiceLoggerTest, LongMessagesAreCutByCharacterAndFoldedOntoOneLine) {
  const std::string chinese = "\xE6\x9C\x8D";  // one character, three bytes
  std::string long_text;
  for (int i = 0; i < 3000; ++i) long_text += chinese;
  const std::string cut = log_message_text(long_text);
  // The limit counts characters and not bytes: 3000 characters of three bytes are cut to 2048,
  // which is 6144 bytes. A cut by bytes could split a character and leave invalid UTF-8.
  EXPECT_EQ(cut.size(), 2048u * 3);
  // Each CR and each LF becomes a space of its own, so the pair "\r\n" leaves two spaces. Without
  // this a message could forge a second log line.
  EXPECT_EQ(log_message_text("A\r\nB\nC\rD"), "A  B C D");

  log("FIRST\nSECOND");
  EXPECT_EQ(read_file(file()), "[2026-12-17T19:40:53Z][INFO] FIRST SECOND\n");
}

TEST_F(ServiceLoggerTest, RotatesOnlyOnceTheFileHasReachedTwoMebibytes) {
  // The size is checked before the write and the new record is not counted in, so a file one byte
  // short of the limit still takes it and ends up past the limit.
  fill(file(), kLogRotationBytes - 1);
  log("APPENDED");
  EXPECT_FALSE(fs::exists(file("vurn-service.1.log")));
  // The 38 bytes are the stamp in brackets (22), "[INFO]" (6), a space, "APPENDED" (8) and the
  // newline.
  EXPECT_EQ(fs::file_size(file()), kLogRotationBytes - 1 + 38);

  fill(file(), kLogRotationBytes);
  log("NEW_FILE");
  EXPECT_EQ(read_file(file()), "[2026-12-17T19:40:53Z][INFO] NEW_FILE\n");
  EXPECT_EQ(fs::file_size(file("vurn-service.1.log")), kLogRotationBytes);
}

TEST_F(ServiceLoggerTest, RotationKeepsThreeOlderGenerationsAndFillsAGap) {
  // Generation 2 is absent at first. One rotation moves "one" from 1 to 2 and the full log to 1,
  // and "three" is gone afterwards although the gap left room for it.
  fill(file(), kLogRotationBytes);
  write_file(file("vurn-service.1.log"), "one");
  write_file(file("vurn-service.3.log"), "three");
  log("AFTER");
  EXPECT_EQ(read_file(file("vurn-service.2.log")), "one");
  EXPECT_EQ(fs::file_size(file("vurn-service.1.log")), kLogRotationBytes);
  EXPECT_FALSE(fs::exists(file("vurn-service.3.log")));

  // A second rotation moves "one" on to 3, the last generation; a fourth file is not created.
  fill(file(), kLogRotationBytes);
  log("AGAIN");
  EXPECT_EQ(read_file(file("vurn-service.3.log")), "one");
  EXPECT_FALSE(fs::exists(file("vurn-service.4.log")));
}

TEST_F(ServiceLoggerTest, ALinkAtTheLogIsNeverWrittenNorRotated) {
  fs::create_directories(dir());
  const std::string target = root_ / "target";
  // The target is exactly as large as the rotation limit, so a logger that followed the link would
  // have reason to rotate as well as to write. Both are ruled out below.
  write_file(target, std::string(kLogRotationBytes, 't'));
  fs::create_symlink(target, file());
  auto written = logger_.write(LogRecord{LogLevel::error, kTarget, "LOST"});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "Unsafe log path");
  EXPECT_EQ(read_file(target), std::string(kLogRotationBytes, 't'));
  EXPECT_FALSE(fs::exists(file("vurn-service.1.log")));

  // The next record tries again and succeeds once the link is gone.
  fs::remove(file());
  log("WRITTEN");
  EXPECT_EQ(read_file(file()), "[2026-12-17T19:40:53Z][INFO] WRITTEN\n");
}

TEST_F(ServiceLoggerTest, ALinkAsTheLogFolderIsNeverWritten) {
  fs::create_directories(root_ / "data");
  fs::create_directories(root_ / "elsewhere");
  // Here the folder is the link and not the file. The logger has to refuse before it creates
  // anything, so the folder behind the link stays empty.
  fs::create_directory_symlink(root_ / "elsewhere", dir());
  EXPECT_FALSE(logger_.write(LogRecord{LogLevel::error, kTarget, "LOST"}));
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
}

TEST_F(ServiceLoggerTest, RecordsGoToStandardErrorWhileNoDescriptorIsLeft) {
  // Written by the parent before the fork, so the folder and the log already exist when the child
  // runs out of descriptors.
  log("FIRST");
  const std::string err = root_ / "stderr";
  // In a child, whose descriptors can be used up without harm to this process.
  const pid_t child = ::fork();
  if (child == 0) {
    // Standard error is redirected before the limit is reached, as no file could be opened later.
    // The child leaves through _exit so that it does not run the parent's destructors and exit
    // handlers; codes 2 and 3 tell which preparation failed.
    const int out = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || ::dup2(out, 2) < 0) ::_exit(2);
    const rlimit few{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &few) != 0) ::_exit(3);
    std::vector<int> taken;
    // Opens until the call fails, which leaves no descriptor below the limit of 64 for the log
    // file.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);
    log("LOST_ONE", LogLevel::warn);
    log("LOST_TWO");
    // With descriptors free again, BACK has to reach the file and not standard error, so the
    // fallback ends by itself.
    for (int fd : taken) ::close(fd);
    log("BACK");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The reason once, then each record that the file could not take.
  const std::string reported = read_file(err);
  EXPECT_TRUE(reported.starts_with("[2026-12-17T19:40:53Z][WARN] SERVICE_LOG_UNWRITABLE; error=")) << reported;
  EXPECT_EQ(reported.substr(reported.find('\n') + 1),
            "[2026-12-17T19:40:53Z][WARN] LOST_ONE\n"
            "[2026-12-17T19:40:53Z][INFO] LOST_TWO\n");
  // The two lost records are not written later: the file goes straight from FIRST to BACK.
  EXPECT_EQ(read_file(file()), "[2026-12-17T19:40:53Z][INFO] FIRST\n[2026-12-17T19:40:53Z][INFO] BACK\n");
}

TEST_F(ServiceLoggerTest, ProcessLogsAreEmptiedOnlyPastTwoMebibytes) {
  // The three files cover exactly the limit, one byte more, and a link to a file that is too
  // large. Only the second is emptied, and it stays in place with size 0 instead of being removed.
  fill(file("service-process.log"), kLogRotationBytes);
  fill(file("service-stdout.log"), kLogRotationBytes + 1);
  const std::string target = root_ / "big";
  write_file(target, std::string(kLogRotationBytes + 1, 'b'));
  fs::create_symlink(target, file("service-stderr.log"));
  trim_process_logs(dir());
  EXPECT_EQ(fs::file_size(file("service-process.log")), kLogRotationBytes);
  EXPECT_EQ(fs::file_size(file("service-stdout.log")), 0u);
  EXPECT_TRUE(fs::exists(file("service-stdout.log")));
  EXPECT_EQ(fs::file_size(target), kLogRotationBytes + 1);
}

// In a process of its own: 0 when the first logger is installed, a second
// is refused, and the record goes to the first's file.
int installs_one_logger() {
  // Lives inside the function so that its destructor runs on return, before the caller's _Exit,
  // which would skip it.
  TempDir root;
  const std::string logs = root / "logs";
  if (!init_service_logger(logs)) return 2;
  auto second = init_service_logger(logs);
  if (second || second.error().message() != "Service logger already initialized") return 3;
  platform::log(LogLevel::info, kTarget, "INSTALLED");
  const std::string line = read_file(root / "logs/vurn-service.log");
  if (!line.ends_with("][INFO] INSTALLED\n")) return 4;
  // This logger uses the real clock, so the stamp cannot be compared; only the line's length and
  // its ending are.
  if (line.size() != std::string("[2026-12-17T19:40:53Z][INFO] INSTALLED\n").size()) return 5;
  return 0;
}

TEST(ServiceLoggerInitTest, TheProcessHasOneLogger) {
  // A fresh program, not a fork: a test before this one in the same process
  // may have installed its own logger, and this process keeps no logger of a
  // removed folder.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The function's result becomes the exit code, so a failure shows as 2 to 5 and names the step
  // that went wrong.
  EXPECT_EXIT(std::_Exit(installs_one_logger()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vurn::service
