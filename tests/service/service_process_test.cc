// The real vurn-service program as a child process.
#include <gtest/gtest.h>
#include <signal.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control/owner_credential.h"
#include "domain/installation_contract.h"
#include "platform/identity/user_identity.h"
#include "platform/protection/data_protection.h"
#include "support/bound_dataset.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/held_display.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace vurn::service {
namespace {

namespace fs = std::filesystem;
namespace json = domain::json;
using vurn::testing::ChildProcess;
using vurn::testing::eventually;
using vurn::testing::read_file;
using vurn::testing::TempDir;
using vurn::testing::write_file;

const std::string kService = VURN_SERVICE_BINARY;
// Compared with the probe's output byte for byte, so key order, the lack of spaces and the single
// final newline are all part of the contract. The string pieces join into one line.
const std::string kProbeLine =
    R"({"build_id":"v0.1.0-beta.4","contract":1,"desktop":false,"installation_contract":0,)"
    R"("package_version":"0.1.0-beta.4","product":"VURN","role":"service","standalone":true})"
    "\n";

// Secrets handed to the service in its environment; none may reach a file.
const std::string kApiToken = "local-api-token-5d1f0c9e-7b3a91c4e2d05f68";
const std::string kHookToken = "codex-hook-token-77aa31b2-4f0e9d6c13a8b527";
const std::string kSummaryKey = "sk-summary-key-2b9e44d0";
const std::string kMailPassword = "mail-password-c3a8f6e1";

// Gives each case its own home, data, resources and runtime directories, and helpers to start the
// program and to read what it left. The tests judge the service from outside, by exit code, output
// and files.
class ServiceProcessTest : public ::testing::Test {
 protected:
  // The data directory is deliberately not created: several tests check that a refused start
  // leaves it absent. The resources directory has to exist, because a start with a missing one is
  // refused.
  void SetUp() override {
    fs::create_directories(home());
    fs::create_directories(resources());
  }
  std::string home() const { return root_ / "home"; }
  std::string data() const { return root_ / "data"; }
  std::string resources() const { return root_ / "resources"; }
  // Each case's runtime directory is its own (mkdtemp's 0700): the one this
  // process was given may be shared, or name the directory of a part
  // another suite started and ended.
  std::vector<std::string> env() const {
    // The values are marked strings that a test can later search for in files. The last entry is
    // already a complete NAME=value pair.
    return {"HOME=" + home(),
            "XDG_DATA_HOME=" + home() + "/share",
            "XDG_RUNTIME_DIR=" + run_root_.path().string(),
            "PATH=/usr/bin:/bin",
            "VURN_LOCAL_API_TOKEN=" + kApiToken,
            "VURN_CODEX_HOOK_TOKEN=" + kHookToken,
            "VURN_SUMMARY_API_KEY=" + kSummaryKey,
            "VURN_MAIL_Work_PASSWORD=" + kMailPassword,
            api_port_};
  }
  // With --background the service does not open the desktop program, so these cases need no
  // display. Tests that want other start flags add them or write out their own list.
  std::vector<std::string> executor_args() const {
    return {"--data-dir", data(), "--resources", resources(), "--background"};
  }
  // Runs the service to its end; the exit code.
  int run(const std::vector<std::string>& args, std::string* err = nullptr) {
    ChildProcess child(kService, args, env(), home());
    const auto code = child.wait();
    if (err) *err = child.err();
    // A child that gave no exit code yields -1000, which lies outside the 0 to 255 of a real exit
    // status and so cannot match an expected code.
    return code.value_or(-1000);
  }
  // True once the launch record exists. The record stays after the service has ended, so this can
  // only be used to wait for the first start in a directory.
  bool started() const { return fs::exists(data() + "/control/launch.json"); }
  std::string log() const { return read_file(data() + "/logs/vurn-service.log"); }
  // Ready lines in the log: from each, a service answers its clients.
  std::size_t ready_count() const {
    // The log is appended to across starts, so the count is cumulative: a test that waits for its
    // second start has to wait for 2.
    const std::string text = log();
    std::size_t count = 0;
    for (auto at = text.find("SERVICE_CONTROL_READY"); at != std::string::npos;
         at = text.find("SERVICE_CONTROL_READY", at + 1)) {
      ++count;
    }
    return count;
  }

  TempDir root_;
  TempDir run_root_{"/tmp", "vr-"};  // short: the socket's path has a limit
  // Chosen once per case, so each service that a case starts gets the same port.
  const std::string api_port_ = vurn::testing::free_api_port_variable();
};

TEST_F(ServiceProcessTest, TheProbeAloneAnswersWithTheContractAndCreatesNothing) {
  ChildProcess probe(kService, {"--runtime-role"}, env(), home());
  EXPECT_EQ(probe.wait(), 0);
  EXPECT_EQ(probe.out(), kProbeLine);
  EXPECT_EQ(probe.err(), "");
  // Home was empty when the probe began, so anything it had created there, or in the data
  // directory, would show.
  EXPECT_TRUE(fs::is_empty(home()));
  EXPECT_FALSE(fs::exists(data()));

  // The probe option has to stand alone and be spelled in exact case. Anything else is an ordinary
  // refusal, with nothing on standard output that a caller could take for an answer.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--runtime-role", "--background"},
        std::vector<std::string>{"--Runtime-Role"}}) {
    ChildProcess other(kService, args, env(), home());
    EXPECT_EQ(other.wait(), 1);
    EXPECT_EQ(other.out(), "");
    EXPECT_EQ(other.err(), "VURN service: Unknown Windows Service option\n");
  }
}

TEST_F(ServiceProcessTest, TheProbeFailsOnlyWhenAConnectedOutputCannotBeWritten) {
  // Writes to /dev/full fail with "no space left", which has to end in exit code 1. With standard
  // output closed there is nobody to answer, and that counts as success.
  const std::pair<std::string, int> cases[] = {
      {"exec \"$0\" --runtime-role >/dev/full", 1},
      {"exec \"$0\" --runtime-role >&-", 0},
  };
  for (const auto& [script, code] : cases) {
    // The argument after the script becomes $0, so the path needs no quoting inside the script.
    // Through exec the shell is replaced, and the exit code seen here is the service's own.
    ChildProcess shell("/bin/sh", {"-c", script, kService}, env(), home());
    EXPECT_EQ(shell.wait(), code) << script;
  }
}

TEST_F(ServiceProcessTest, EveryRefusalExitsOneBeforeAnyLockIsTaken) {
  const std::string d = data();
  const std::string r = resources();
  // One refused command line with the text expected after the "VURN service: " prefix.
  struct Case {
    std::vector<std::string> args;
    std::string text;
    bool boxed = false;  // the form shows its failure in a message box
  };
  // Each row is expected to fail for the one reason it names. In the row where --data-dir is
  // followed directly by --resources, the next option is not taken as the path. The empty path
  // counts as relative, and the byte 0xFF makes the argument invalid UTF-8.
  const Case cases[] = {
      {{"--background"}, "Explicit --data-dir required for executor arguments"},
      {{"--data-dir", d}, "Explicit --resources required"},
      {{"--data-dir", d, "--no-workers", "--no-workers", "--resources", r}, "Duplicate Service option"},
      {{"--data-dir", d, "--resources", r, "--uninstall"}, "Unknown Windows Service option"},
      {{"--data-dir", "--resources", r}, "Service option requires an absolute path"},
      {{"--data-dir", d, "--resources", "resources"}, "The resources directory must be an absolute path: resources"},
      {{"--data-dir", d, "--resources", r + "/missing"}, "Private parent directory unavailable: " + r + "/missing"},
      {{"--data-dir", "relative", "--resources", r}, "The data directory must be an absolute path: relative"},
      {{"--data-dir", "d1000", "--resources", r}, "The data directory must be an absolute path: d1000"},
      {{"--data-dir", "", "--resources", r}, "The data directory must be an absolute path: "},
      {{}, "No installed default; supply --data-dir for development or installation", true},
      // The user's removal finds no installed copy (its error box needs a
      // display, which this test has not).
      {{"--uninstall"}, "No installed default; supply --data-dir for development or installation", true},
      {{"--data-dir", d + "\xFF", "--resources", r}, "Service arguments must be valid Unicode text"},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(run(c.args, &err), 1) << c.text;
    // Without a display the box is not shown, and standard error says so.
    const std::string unshown = c.boxed ? "VURN service: No message box could be shown: no display is set\n" : "";
    EXPECT_EQ(err, unshown + "VURN service: " + c.text + "\n");
    EXPECT_FALSE(fs::exists(d + "/instance.lock")) << c.text;
  }
  // Checked after the whole table: not one of the refused starts created even the data directory.
  EXPECT_FALSE(fs::exists(d));
}

// The launcher starts before its display answers (a session's X server still
// starting): it waits for it and shows its box there. A display that never
// answers is said on standard error.
TEST_F(ServiceProcessTest, TheLauncherShowsItsBoxOnADisplayThatAnswersLate) {
  // Two displays that do not answer yet. One is served later in the test, the other never is,
  // which gives the success and the timeout from the same starting state.
  vurn::testing::HeldDisplay late;
  const vurn::testing::HeldDisplay never;
  // Builds on env(), which names no display, so each launcher sees just the one it is given.
  const auto with_display = [&](const std::string& display) {
    std::vector<std::string> variables = env();
    variables.push_back("DISPLAY=" + display);
    variables.push_back("ASAN_OPTIONS=detect_leaks=0");  // GTK's and fontconfig's
    return variables;
  };
  // Both launchers start together, so the wait of the unanswered one runs during the first half
  // and the test does not pay for it twice.
  ChildProcess launcher(kService, {}, with_display(late.display()), home());
  ChildProcess unanswered(kService, {}, with_display(never.display()), home());
  // Long past the launcher's first try at the display.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // A launcher that had given up after its first try would have ended by now.
  ASSERT_TRUE(launcher.running()) << launcher.err();
  auto xvfb = late.serve();
  // Searches for visible windows only, so a match means that the box is really on the screen.
  // Errors are discarded because the search is repeated while the window may not exist yet.
  const std::string on_late =
      "DISPLAY=" + late.display() + " xdotool search --onlyvisible --name '^VURN$' 2>/dev/null";
  EXPECT_TRUE(eventually([&] { return !vurn::testing::TestEnvironment::output_of(on_late).empty(); },
                         std::chrono::seconds(30)))
      << launcher.err();
  // OK closes it; the failure's line follows, alone.
  const std::string press_ok =
      "DISPLAY=" + late.display() + " xdotool search --name '^VURN$' windowfocus --sync key Return";
  EXPECT_EQ(std::system(press_ok.c_str()), 0);
  EXPECT_EQ(launcher.wait(std::chrono::seconds(20)), 1);
  const std::string line = "VURN service: No installed default; supply --data-dir for development or installation\n";
  // Exactly one line: since the box was shown, the notice about a missing message box must not
  // appear.
  EXPECT_EQ(launcher.err(), line);
  xvfb->signal(SIGTERM);
  EXPECT_TRUE(xvfb->wait(std::chrono::seconds(10)));

  // The display that stays silent must not hold the launcher forever. It gives up by itself, says
  // so, and then reports the same failure as the other one.
  EXPECT_EQ(unanswered.wait(std::chrono::seconds(30)), 1);
  EXPECT_EQ(unanswered.err(),
            "VURN service: No message box could be shown: cannot open display " + never.display() + "\n" + line);
}

TEST_F(ServiceProcessTest, ASecondExecutorIsRefusedAndTheFirstStopsInOrder) {
  ChildProcess first(kService, executor_args(), env(), home());
  ASSERT_TRUE(eventually([&] { return started(); })) << first.err();

  std::string err;
  // The trailing slash spells the same directory differently. The refusal has to go by the
  // directory and not by the text of the path.
  EXPECT_EQ(run({"--data-dir", data() + "/", "--resources", resources()}, &err), 1);
  EXPECT_EQ(err, "VURN service: Another executor owns this data directory\n");
  // The refused start must not disturb the service that holds the directory.
  EXPECT_TRUE(first.running());

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(first.err(), "");
  const std::string log = read_file(data() + "/logs/vurn-service.log");
  EXPECT_TRUE(log.ends_with("][INFO] SERVICE_STOP_COMPLETE\n")) << log;

  // Whole-file comparison, so layout and key order count too. The service path is the canonical
  // one, gui_app is null because no --gui-app was given, and installed is false for a plain data
  // directory.
  EXPECT_EQ(read_file(data() + "/control/launch.json"),
            "{\n  \"data_dir\": \"" + data() + "\",\n  \"resources\": \"" + resources() +
                "\",\n  \"service_binary\": \"" + fs::canonical(kService).string() +
                "\",\n  \"gui_app\": null,\n  \"installed\": false\n}");
  const std::string marker = read_file(data() + "/control/windows-development.json");
  EXPECT_NE(marker.find(R"("no_workers":false,"platform_ui":false})"), std::string::npos) << marker;

  // Once the first has ended, the directory is free again; the start flags
  // of the latest start are recorded.
  ChildProcess again(kService, {"--data-dir", data(), "--resources", resources(), "--no-workers"}, env(),
                     home());
  // started() would be true at once here, because the first run's launch record is still on disk.
  // The marker's changed flag is what shows that the second start got this far.
  ASSERT_TRUE(eventually([&] {
    return read_file(data() + "/control/windows-development.json").find(R"("no_workers":true)") !=
           std::string::npos;
  }));
  // SIGINT has to end the service with code 0, just as SIGTERM did above.
  again.signal(SIGINT);
  EXPECT_EQ(again.wait(), 0);
}

TEST_F(ServiceProcessTest, NoSecretOfTheLaunchEnvironmentReachesAFile) {
  ChildProcess service(kService, executor_args(), env(), home());
  ASSERT_TRUE(eventually([&] { return started(); })) << service.err();
  // The service is stopped before the search, so the files no longer change and the lines written
  // during the stop are searched too.
  service.signal(SIGTERM);
  ASSERT_EQ(service.wait(), 0);

  int files = 0;
  // Home is searched as well as the data directory, because the service is told to use folders
  // below it through HOME and XDG_DATA_HOME.
  for (const std::string& dir : {data(), home()}) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      ++files;
      const std::string content = read_file(entry.path().string());
      for (const std::string& secret : {kApiToken, kHookToken, kSummaryKey, kMailPassword}) {
        EXPECT_EQ(content.find(secret), std::string::npos) << entry.path() << " holds " << secret;
      }
    }
  }
  // Guards against an empty pass: had the service written nothing, the search above would succeed
  // without having looked at anything.
  EXPECT_GE(files, 4);  // the lock, the marker, the launch record and the log
}

TEST_F(ServiceProcessTest, AnOwnedDirectoryWithOnlyAPlaintextEnvironmentIsRefused) {
  // A complete first run makes the directory the service's own. Without it the later start would
  // be refused as unmarked data, with another message, and the .env rule would not be reached.
  ChildProcess first(kService, executor_args(), env(), home());
  ASSERT_TRUE(eventually([&] { return started(); })) << first.err();
  first.signal(SIGTERM);
  ASSERT_EQ(first.wait(), 0);

  write_file(data() + "/.env", "VURN_SUMMARY_API_KEY=" + kSummaryKey + "\n");
  std::string err;
  EXPECT_EQ(run(executor_args(), &err), 1);
  EXPECT_EQ(err,
            "VURN service: Legacy plaintext environment requires an explicit Windows migration; "
            "nothing imported\n");
  // The refusal converts nothing: no protected copy appears and the plaintext file keeps its
  // content.
  EXPECT_FALSE(fs::exists(data() + "/.env.dpapi"));
  EXPECT_EQ(read_file(data() + "/.env"), "VURN_SUMMARY_API_KEY=" + kSummaryKey + "\n");
}

TEST_F(ServiceProcessTest, AnUnmarkedDirectoryWithDataOrALinkedLockIsNotRun) {
  fs::create_directories(data());
  // An empty file is enough: what counts is that something is there without the marker, not what
  // it holds.
  write_file(data() + "/config.toml", "");
  std::string err;
  EXPECT_EQ(run(executor_args(), &err), 1);
  EXPECT_EQ(err,
            "VURN service: Existing Windows data requires explicit migration; development adoption "
            "refused\n");
  EXPECT_FALSE(fs::exists(data() + "/instance.lock"));

  // The directory is empty again, so the refusal that follows comes from the linked lock and not
  // from existing data.
  fs::remove(data() + "/config.toml");
  write_file(root_ / "elsewhere", "untouched");
  fs::create_symlink(root_ / "elsewhere", data() + "/instance.lock");
  EXPECT_EQ(run(executor_args(), &err), 1);
  // A lock that cannot be taken because it is a link gives the same message as one that is held.
  // The link's target must stay as it was.
  EXPECT_EQ(err, "VURN service: Another executor owns this data directory\n");
  EXPECT_EQ(read_file(root_ / "elsewhere"), "untouched");

  // A data directory that is itself a link is refused before anything is created.
  fs::create_directories(root_ / "real/data");
  fs::create_directory_symlink(root_ / "real/data", root_ / "alias");
  EXPECT_EQ(run({"--data-dir", root_ / "alias", "--resources", resources()}, &err), 1);
  EXPECT_EQ(err, "VURN service: Private path is a reparse point, hard link or unexpected file type\n");
  // Nothing may have been created through the link, not even a lock or a log folder.
  EXPECT_TRUE(fs::is_empty(root_ / "real/data"));
}

TEST_F(ServiceProcessTest, ALinkedFolderAboveTheDataDirectoryIsFollowedAndTheRealPathUsed) {
  fs::create_directories(root_ / "disk/home");
  // Only a parent is a link here, unlike the case above where the data directory itself was one.
  // The first is followed, the second refused.
  fs::create_directory_symlink(root_ / "disk/home", root_ / "moved");
  const std::string real = root_ / "disk/home/data";
  ChildProcess service(kService, {"--data-dir", root_ / "moved/data", "--resources", resources()}, env(),
                       home());
  ASSERT_TRUE(eventually([&] { return fs::exists(real + "/control/launch.json"); })) << service.err();
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(), 0);
  // The record holds the resolved path and not the one given, so later readers do not depend on
  // the link.
  EXPECT_NE(read_file(real + "/control/launch.json").find("\"data_dir\": \"" + real + "\""),
            std::string::npos);
  // The lock file stays on disk after an orderly stop. Its presence alone therefore does not mean
  // that a service is running.
  EXPECT_TRUE(fs::exists(real + "/instance.lock"));
}

// The service as its owner sees it: the ready line, an authenticated client
// answered over the control socket, owner-only files, a second executor
// refused, and an orderly stop on SIGTERM or SIGHUP after which the data
// directory is free at once.
TEST_F(ServiceProcessTest, TheServiceAnswersItsOwnerAndStopsInOrderOnASessionEndSignal) {
  // The client's key, read here too, is the user's of this home.
  ::setenv("XDG_DATA_HOME", (home() + "/share").c_str(), 1);
  // Counts the rounds, because both use the same data directory and the same growing log. The
  // second round also shows that the directory was free at once after the first had ended.
  std::size_t starts = 0;
  for (const int signal : {SIGTERM, SIGHUP}) {
    ChildProcess service(kService, executor_args(), env(), home());
    ++starts;
    // Waits for the ready line and not for the launch record, since the client below needs a
    // service that already answers.
    ASSERT_TRUE(eventually([&] { return ready_count() == starts; })) << service.err();
    // The ready line as the Done-when's grep -E sees it.
    const std::regex ready_line(R"(^\[.*Z\]\[INFO\] SERVICE_CONTROL_READY workers=true$)");
    std::istringstream lines(log());
    int ready_lines = 0;
    // Adds one for each matching line. The total has to equal the number of starts, so a ready
    // line in any other form would leave it short.
    for (std::string line; std::getline(lines, line);) ready_lines += std::regex_match(line, ready_line);
    EXPECT_EQ(ready_lines, static_cast<int>(starts)) << log();

    // The client is a process of its own: the service judges a peer by the
    // environment it started with.
    ChildProcess client(VURN_CONTROL_CALL, {"--client", "cli", data(), "service.status", "null", "-"}, env(), home());
    ASSERT_EQ(client.wait(), 0) << client.out() << client.err();
    // Takes the first line; with no newline in the output, find gives npos and the whole text is
    // used. The JSON answer begins after the three characters "ok ".
    const std::string line = client.out().substr(0, client.out().find('\n'));
    ASSERT_TRUE(line.starts_with("ok ")) << client.out();
    auto answer = json::parse(line.substr(3));
    ASSERT_TRUE(answer) << client.out();
    const json::Value* host = answer->find("host");
    ASSERT_TRUE(host && host->find("pid"));
    // The process id shows that the answer came from the service started in this round.
    EXPECT_EQ(host->find("pid")->as_unsigned(), static_cast<std::uint64_t>(service.pid()));

    for (const auto& entry : fs::recursive_directory_iterator(data())) {
      struct stat info {};
      // lstat looks at the entry itself and does not follow a link. The mask 07777 includes the
      // set-id and sticky bits, so those have to be clear as well.
      ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, entry.is_directory() ? 0700u : 0600u) << entry.path();
    }
    // The iterator yields what lies below the directory but not the directory itself, so its mode
    // is checked apart.
    struct stat top {};
    ASSERT_EQ(::lstat(data().c_str(), &top), 0);
    EXPECT_EQ(top.st_mode & 07777, 0700u);
    const std::string marker = read_file(data() + "/control/windows-development.json");
    // The marker has to be compact JSON on one line, without a space or newline, unlike the
    // indented launch record.
    EXPECT_EQ(marker.find_first_of("\n "), std::string::npos) << marker;

    // Tried while the service is running and has already answered a client, so the refusal is
    // shown for a fully started owner too.
    std::string err;
    EXPECT_EQ(run(executor_args(), &err), 1);
    EXPECT_EQ(err, "VURN service: Another executor owns this data directory\n");

    service.signal(signal);
    EXPECT_EQ(service.wait(), 0) << signal;
    EXPECT_EQ(service.err(), "");
    EXPECT_TRUE(log().ends_with("][INFO] SERVICE_STOP_COMPLETE\n")) << log();
    // Who asked: the signal and its sender, this test.
    const std::string asked = std::string("SERVICE_STOP_REQUESTED; by=signal signal=") +
                              (signal == SIGTERM ? "SIGTERM" : "SIGHUP") +
                              " sender_pid=" + std::to_string(::getpid()) + " sender=";
    EXPECT_NE(log().find(asked), std::string::npos) << log();

    // The credential the client used is in no file but its own.
    auto protection = platform::DataProtection::for_current_user();
    ASSERT_TRUE(protection);
    // The result has two layers: the read can fail, and it can succeed without finding a
    // credential. Both are ruled out before the double dereference below, because searching for
    // nothing would prove nothing.
    auto credential = control::read_owner_credential(data(), *protection);
    ASSERT_TRUE(credential && *credential);
    for (const auto& entry : fs::recursive_directory_iterator(data())) {
      // The credential's own file is left out; each other regular file is searched for its plain
      // text.
      if (!entry.is_regular_file() || entry.path().filename() == "owner.dpapi") continue;
      EXPECT_EQ(read_file(entry.path().string()).find(**credential), std::string::npos) << entry.path();
    }
  }
}

TEST_F(ServiceProcessTest, WithoutWorkersTheReadyLineSaysSo) {
  auto args = executor_args();
  args.push_back("--no-workers");
  ChildProcess service(kService, args, env(), home());
  ASSERT_TRUE(eventually([&] { return ready_count() == 1; })) << service.err();
  // The search starts at the level and ends at the newline, so nothing may follow the flag on that
  // line.
  EXPECT_NE(log().find("][INFO] SERVICE_CONTROL_READY workers=false\n"), std::string::npos) << log();
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(), 0);
}

// logind's PrepareForShutdown ends the session like SIGTERM does.
TEST_F(ServiceProcessTest, ASystemShutdownStopsTheServiceInOrder) {
  vurn::testing::TestEnvironment bus("bus");
  ASSERT_TRUE(bus.ready()) << "dbus-daemon or python3-dbusmock missing";
  auto variables = env();
  // env() lists fixed variables, so the bus address and session id are copied from this process by
  // hand. A name that is not set is left out instead of being passed on empty.
  for (const char* name : {"DBUS_SYSTEM_BUS_ADDRESS", "XDG_SESSION_ID"}) {
    if (const char* value = std::getenv(name)) variables.push_back(std::string(name) + "=" + value);
  }
  ChildProcess service(kService, executor_args(), variables, home());
  ASSERT_TRUE(eventually([&] { return ready_count() == 1; })) << service.err();
  // Until the observer has subscribed, a signal goes unheard: repeat it.
  const std::string emit =
      "gdbus call --system -d org.freedesktop.login1 -o /org/freedesktop/login1 -m "
      "org.freedesktop.DBus.Mock.EmitSignal org.freedesktop.login1.Manager PrepareForShutdown b '[<true>]' "
      ">/dev/null";
  std::optional<int> code;
  // Up to 50 signals with 200 ms of waiting after each, so about ten seconds in all. The loop ends
  // as soon as the wait yields an exit code.
  for (int i = 0; i < 50 && !code; ++i) {
    ASSERT_EQ(std::system(emit.c_str()), 0);
    code = service.wait(std::chrono::milliseconds(200));
  }
  // An empty optional is not equal to 0, so this also fails when the service has not ended after
  // the last signal.
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(log().ends_with("][INFO] SERVICE_STOP_COMPLETE\n")) << log();
}

// Without --background the desktop program opens at every start: the launch
// waits until the session observer has learnt the (unlocked) session.
TEST_F(ServiceProcessTest, EveryStartOpensTheDesktopProgramOnceTheSessionIsKnown) {
  vurn::testing::TestEnvironment session("bus x");
  ASSERT_TRUE(session.ready()) << "dbus-daemon, python3-dbusmock or Xvfb missing";
  auto variables = env();
  for (const char* name : {"DBUS_SYSTEM_BUS_ADDRESS", "XDG_SESSION_ID", "DISPLAY"}) {
    if (const char* value = std::getenv(name)) variables.push_back(std::string(name) + "=" + value);
  }
  // The canonical path is used so that the program's location contains no link.
  const std::string client_dir = fs::canonical(root_.path()).string() + "/client";
  fs::create_directories(client_dir);
  const std::string client = client_dir + "/vurn-desktop";
  fs::copy_file(VURN_DESKTOP_STAND_IN, client);
  vurn::testing::write_role_file(client, vurn::testing::client_identity());
  const auto launches = [&] {
    const std::string text = read_file(client_dir + "/desktop-stand-in.log");
    std::size_t count = 0;
    for (auto at = text.find("end\n"); at != std::string::npos; at = text.find("end\n", at + 1)) ++count;
    return count;
  };
  // Several starts in a row, because the launch depends on the session becoming known in time, and
  // a single run could succeed by luck.
  constexpr std::size_t kStarts = 5;
  for (std::size_t start = 1; start <= kStarts; ++start) {
    ChildProcess service(kService, {"--data-dir", data(), "--resources", resources(), "--gui-app", client, "--no-workers"},
                         variables, home());
    ASSERT_TRUE(eventually([&] { return ready_count() == start; })) << service.err();
    // Waited for separately from the ready line: the service can be ready before the session is
    // known, and the launch comes only after that. Both counts grow over the starts, so each has
    // to reach the number of the current one.
    EXPECT_TRUE(eventually([&] { return launches() == start; })) << "start " << start << "\n" << log();
    service.signal(SIGTERM);
    EXPECT_EQ(service.wait(), 0) << "start " << start << "\n" << log() << service.err();
  }
  // The log covers all five starts, so one search is enough to show that no launch was reported as
  // failed.
  EXPECT_EQ(log().find("GUI_LAUNCH_FAILED"), std::string::npos) << log();
}

// A dataset bound to a sealed development package starts from the
// package's own service with the binding's arguments; once the package has
// changed, the start is refused before the instance lock is taken.
TEST_F(ServiceProcessTest, ABoundDatasetStartsOnlyFromItsSealedPackage) {
  // Canonical from the start, because the launch record is later compared with paths built from
  // this base.
  const std::string base = fs::canonical(root_.path()).string();
  const std::string package = base + "/package";
  const std::string bound = base + "/bound";
  fs::create_directories(base + "/programs");
  vurn::testing::write_stand_in(base + "/programs/vurn");
  vurn::testing::write_role_file(base + "/programs/vurn", domain::installation_contract("cli"));
  vurn::testing::make_development_package(package, {kService, base + "/programs/vurn", {}});
  auto binding = vurn::testing::make_bound_dataset(bound, package);
  ASSERT_TRUE(binding) << binding.error().message();
  // These arguments match the binding. The two refusals below change one thing each, first the
  // arguments and then the package.
  const std::vector<std::string> args = {"--data-dir",  bound, "--resources", package + "/resources",
                                         "--gui-app",   package + "/vurn-desktop", "--no-workers",
                                         "--background"};
  {
    // Runs the package's copy of the service and not kService, because a bound dataset accepts
    // only the executable it was bound to.
    ChildProcess service(package + "/vurn-service", args, env(), home());
    ASSERT_TRUE(eventually([&] {
      // The fixture's helpers read data(), but this dataset lies elsewhere, so its log is read
      // directly.
      return read_file(bound + "/logs/vurn-service.log").find("SERVICE_CONTROL_READY workers=false") !=
             std::string::npos;
    })) << service.err();
    const std::string launch = read_file(bound + "/control/launch.json");
    EXPECT_NE(launch.find("\"service_binary\": \"" + package + "/vurn-service\""), std::string::npos) << launch;
    // A bound dataset is recorded as installed and gets no development marker, the opposite of the
    // plain directories in the tests above.
    EXPECT_NE(launch.find("\"installed\": true"), std::string::npos) << launch;
    EXPECT_FALSE(fs::exists(bound + "/control/windows-development.json"));
    service.signal(SIGTERM);
    EXPECT_EQ(service.wait(), 0);
  }
  // The lock file outlives the service, so it is removed here; otherwise its later absence could
  // not be used as evidence.
  fs::remove(bound + "/instance.lock");

  // The same command line without --no-workers. One dropped flag is enough for the start to differ
  // from the binding.
  ChildProcess with_workers(package + "/vurn-service",
                            {"--data-dir", bound, "--resources", package + "/resources", "--gui-app",
                             package + "/vurn-desktop", "--background"},
                            env(), home());
  EXPECT_EQ(with_workers.wait(), 1);
  EXPECT_EQ(with_workers.err(), "VURN service: Windows host arguments/executable differ from installed binding\n");
  // Clears the way again for the last check. If the refused start left no lock file, remove just
  // returns false.
  fs::remove(bound + "/instance.lock");

  // No packaged file is altered; one extra file that the inventory does not list is enough to
  // break the seal.
  write_file(package + "/resources/stray.txt", "x");
  ChildProcess refused(package + "/vurn-service", args, env(), home());
  EXPECT_EQ(refused.wait(), 1);
  EXPECT_EQ(refused.err(), "VURN service: Package files differ from the sealed inventory\n");
  // The arguments are those that worked before, so the refusal is due to the package alone, and
  // the absent lock file shows that it came before locking.
  EXPECT_FALSE(fs::exists(bound + "/instance.lock"));
}

}  // namespace
}  // namespace vurn::service
