// The real `vurn` program as a child process: entry, refusals, standard
// input and the stop of a real `vurn-service`.

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "domain/installation/binding.h"
#include "platform/identity/user_identity.h"
#include "storage/database/recovery_database.h"
#include "storage/database/replay_fence/replay_fence.h"
#include "storage/sqlite/connection.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

namespace vurn::cli::testing {
namespace {

namespace fs = std::filesystem;
using vurn::testing::ChildProcess;
using vurn::testing::eventually;

// Both paths come from macros that the build defines, so the tests run the programs of that build.
const std::string kCli = VURN_CLI_BINARY;
const std::string kService = VURN_SERVICE_BINARY;
const std::string kStopped = "Service is stopped or unavailable; no automatic start was attempted";

struct Outcome {
  // Lies outside the exit codes 0 to 255, so a run without an exit code cannot pass for a result.
  int code = -1000;
  std::string out;
  std::string err;
};

// The libraries a 64-bit ELF program names as needed (DT_NEEDED), read from
// its dynamic section and the string table that the segment loading it holds.
std::vector<std::string> needed_libraries(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads at an absolute offset. A short read sets the stream's fail state, which later reads
  // keep, so the caller gives up at the first false.
  const auto read_at = [&in](std::size_t offset, void* into, std::size_t size) {
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(static_cast<char*>(into), static_cast<std::streamsize>(size));
    return static_cast<bool>(in);
  };
  std::vector<std::string> names;
  Elf64_Ehdr header;
  if (!read_at(0, &header, sizeof header)) return names;
  // The header gives the number of segments, so it has to be read before the table can be sized.
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  if (!read_at(header.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr))) return names;
  // The dynamic section gives the string table as a memory address, while the file is read by
  // offset. The loaded segment that holds the address translates it: with p_vaddr 0x1000 and
  // p_offset 0x400, address 0x1250 becomes 0x250 + 0x400 = 0x650.
  const auto file_offset = [&segments](Elf64_Addr address) -> std::size_t {
    for (const Elf64_Phdr& s : segments) {
      if (s.p_type == PT_LOAD && address >= s.p_vaddr && address < s.p_vaddr + s.p_filesz) {
        return address - s.p_vaddr + s.p_offset;
      }
    }
    return 0;
  };
  for (const Elf64_Phdr& s : segments) {
    if (s.p_type != PT_DYNAMIC) continue;
    std::vector<Elf64_Dyn> entries(s.p_filesz / sizeof(Elf64_Dyn));
    if (!read_at(s.p_offset, entries.data(), entries.size() * sizeof(Elf64_Dyn))) return names;
    std::size_t strings = 0;
    // A pass of its own, because the entries may come in any order and a DT_NEEDED can stand
    // before the DT_STRTAB it depends on.
    for (const Elf64_Dyn& d : entries) {
      if (d.d_tag == DT_STRTAB) strings = file_offset(d.d_un.d_ptr);
    }
    for (const Elf64_Dyn& d : entries) {
      if (d.d_tag != DT_NEEDED) continue;
      // The entry's value is an offset into the string table, where the name runs up to a zero
      // byte.
      in.seekg(static_cast<std::streamoff>(strings + d.d_un.d_val));
      std::string name;
      std::getline(in, name, '\0');
      names.push_back(std::move(name));
    }
  }
  return names;
}

// Gives each test a temporary root with a home and a private runtime folder. The data folder is
// left out on purpose: several tests check that a command did not create it, and those that need
// it make it themselves.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home());
    fs::create_directories(runtime());
    // The XDG rules want the runtime directory open to its owner alone, so the mode is set
    // outright and does not depend on the umask.
    fs::permissions(runtime(), fs::perms::owner_all);
  }
  std::string home() const { return root_ / "home"; }
  std::string data() const { return root_ / "data"; }
  std::string runtime() const { return root_ / "run"; }
  // Home, data home and runtime folder all point below the temporary root, and the port is the
  // test's own, so programs started with this do not meet the user's real data or service.
  std::vector<std::string> env() const {
    return {"HOME=" + home(), "XDG_DATA_HOME=" + home() + "/share", "XDG_RUNTIME_DIR=" + runtime(),
            "PATH=/usr/bin:/bin", api_port_};
  }
  // `vurn` with `args`; `input`, when given, on standard input.
  Outcome vurn(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt) {
    std::unique_ptr<ChildProcess> child;
    if (input) {
      vurn::testing::write_file(root_ / "stdin", *input);
      // The shell opens the file as standard input and then replaces itself with the program, so
      // the exit code is the program's own. The program's path is $0 and the arguments are "$@",
      // quoted, so blanks and special characters in them survive; the file's path travels in the
      // environment.
      std::vector<std::string> shell{"-c", "exec \"$0\" \"$@\" < \"$STDIN_FILE\"", kCli};
      shell.insert(shell.end(), args.begin(), args.end());
      auto variables = env();
      variables.push_back("STDIN_FILE=" + (root_ / "stdin"));
      child = std::make_unique<ChildProcess>("/bin/sh", shell, variables, home());
    } else {
      child = std::make_unique<ChildProcess>(kCli, args, env(), home());
    }
    Outcome outcome;
    // The output is collected after the program has ended, so it is complete.
    outcome.code = child->wait().value_or(-1000);
    outcome.out = child->out();
    outcome.err = child->err();
    return outcome;
  }

  vurn::testing::TempDir root_;
  // Chosen once per test, so that a service and the commands that talk to it get the same port.
  const std::string api_port_ = vurn::testing::free_api_port_variable();
};

void write_private(const fs::path& path, const std::string& text) {
  vurn::testing::write_file(path, text);
  // Sets 0600 whatever mode the file was created with.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

std::string database_id_of(const std::string& data_dir) {
  auto connection = storage::open_recovery_database(data_dir);
  if (!connection) return "<" + connection.error().message() + ">";
  return connection->query_row<std::string>("SELECT value FROM meta WHERE key='service_database_id'")
      .value_or("<none>");
}

// An installation receipt; `members` is appended to the object.
std::string receipt_text(const std::string& phase, const std::string& id, const std::string& members) {
  // The extra members go in right before the closing brace, so a text that is not empty must begin
  // with a comma, as in ,"legacy_data_dir":"/l".
  return R"({"schema":1,"phase":")" + phase + R"(","database_id":")" + id +
         R"(","backup":"/backup/vurn.sqlite","prepared_at":1700000000000,"contract":1)" + members + "}";
}

// A development binding of this user and directory, its package gone.
std::string binding_text(const std::string& phase, const std::string& data_dir, const std::string& id) {
  domain::installation::Binding binding;
  binding.schema = 1;
  binding.installation_id = "6f1c2a3b-4d5e-4f60-8a71-9b8c7d6e5f40";
  binding.phase = phase;
  binding.user_sid = platform::current_user_sid();
  // canonical throws for a path that does not exist, so the data directory must be there before
  // this is called. The result is free of symbolic links.
  binding.data_dir = fs::canonical(data_dir).string();
  // Names a sibling of the data directory that the tests do not create.
  binding.package = fs::canonical(data_dir).parent_path() / "package";
  binding.database_id = id;
  binding.build_id = "development";
  binding.version = "0.1.0";
  binding.manifest_sha256 = std::string(64, '0');
  binding.development = true;
  return domain::json::to_text(binding);
}

std::string prepared_text(const std::string& data_dir) {
  // The phase is "preparing" and there is no database id yet. As in the binding, the user is the
  // current one and the path canonical, so the data directory must exist.
  return R"({"schema":1,"preparation_id":"2c9d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f","user_sid":")" +
         platform::current_user_sid() + R"(","data_dir":")" + fs::canonical(data_dir).string() +
         R"(","phase":"preparing","signer_sha256":")" + std::string(64, 'c') + R"("})";
}

std::string usage_text() {
  // Read as bytes, so the help output has to match the file exactly, line ends included.
  std::ifstream file(std::string(VURN_TEST_DATA) + "/cli/usage.txt", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST_F(ProgramTest, HelpRoleProbeAndNoCommand) {
  // In the last of these, help comes before an unknown option and wins. The refusal test has the
  // reverse, "--bogus" before "--help", which is refused.
  for (const auto& args : std::vector<std::vector<std::string>>{{"-h"}, {"--help"}, {"messages", "--help", "-x"}}) {
    const Outcome help = vurn(args);
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out, usage_text());
    EXPECT_EQ(help.err, "");
  }
  const Outcome probe = vurn({"--runtime-role"});
  EXPECT_EQ(probe.code, 0);
  // The answer is one compact line with its keys in alphabetical order. Data commands, in
  // contrast, print indented JSON.
  EXPECT_EQ(probe.out,
            R"({"build_id":"v0.1.0-beta.4","contract":1,"desktop":false,"installation_contract":0,)"
            R"("package_version":"0.1.0-beta.4","product":"VURN","role":"cli","standalone":true})"
            "\n");
  const Outcome nothing = vurn({"--data-dir", data()});
  EXPECT_EQ(nothing.code, 1);
  EXPECT_EQ(nothing.out, "");
  EXPECT_EQ(nothing.err, "VURN: Unknown command; use --help\n");
  // With no arguments at all the missing data directory is reported first; the unknown command is
  // reported only once a directory is given, as in the run before.
  EXPECT_EQ(vurn({}).err, "VURN: No installed default; supply --data-dir for development or installation\n");
  EXPECT_FALSE(fs::exists(data()));
}

TEST_F(ProgramTest, RefusalsInTheirOrder) {
  // Given to most of the cases but never created, so the check after the loop shows that a refusal
  // leaves the disk alone.
  const std::string d = data();
  // Paths such as /p and /t are mere arguments. The expected texts speak of the combination of
  // options, not of the files, so each refusal has to come before the path is looked at.
  const struct {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"--runtime-role", "--help"}, "Unknown CLI option; use --help"},
      {{"--bogus", "--help"}, "Unknown CLI option; use --help"},
      {{"--data-dir"}, "--data-dir requires a value"},
      {{"--data-dir", "rel/dir", "service", "status"}, "Data directory must be absolute"},
      {{"--data-dir", d, "messages", "list", "--launcher-pid", "1"},
       "Launcher PID applies only to Windows interactive uninstall"},
      {{"--data-dir", d, "service", "reconcile-install", "--retry-identity-removal"},
       "Identity removal retry applies only to Windows service reconcile-uninstall"},
      {{"--data-dir", d, "service", "uninstall", "--retry-identity-registration"},
       "Identity registration retry applies only to Windows service reconcile-install"},
      {{"service", "package-check", "--package", "/p", "--no-start"},
       "Installation options do not apply to read-only package inspection"},
      {{"service", "package-check"}, "Package check requires --package"},
      {{"messages", "list", "--package", "/p"}, "Package/install options apply only to Service installation commands"},
      {{"--data-dir", d, "service", "status", "--legacy-data-dir", "/x"},
       "--legacy-data-dir applies only to service migrate"},
      {{"--data-dir", d, "service", "install", "--package", "/p"},
       "Windows install requires explicit --target-app directory"},
      {{"--data-dir", d, "service", "install", "--package", "/p", "--target-app", "/t", "--legacy-executable", "/e"},
       "First migration requires --legacy-data-dir"},
      {{"--data-dir", d, "service", "install", "--package", "/p", "--target-app", "/t", "--no-supervisor"},
       "Windows installed owners require their scoped supervisor"},
      {{"--data-dir", d, "service", "rollback", "--resources", "/r"},
       "Installed executables/resources come only from the verified package"},
      {{"--data-dir", d, "service", "uninstall", "--no-workers"}, "Launch options do not apply to exact-owner removal"},
      {{"--data-dir", d, "service", "uninstall", "--package", "/p"},
       "Only cleanup-package accepts --package during removal"},
      {{"--data-dir", d, "service", "uninstall", "--no-start"}, "Installation flags do not apply to exact-owner removal"},
      {{"--data-dir", d, "service", "cleanup-package"}, "Code cleanup requires explicit --package"},
      {{"--data-dir", d, "service", "migrate", "--legacy-data-dir", "/l"},
       "Windows migration requires explicit --legacy-executable"},
      {{"--data-dir", d, "service", "archive-previous"}, "Unknown command; use --help"},
      {{"--data-dir", d, "mcp", "extra"}, "Unknown command; use --help"},
      {{"--data-dir", d, "hook"}, "Unknown command; use --help"},
      {{"--data-dir", d, "hook", "codex", "extra"}, "Unknown command; use --help"},
      // Not the hook shape: its failures are its own (the input is empty here).
      {{"hook", "codex", "--data-dir", d}, "Invalid hook input"},
  };
  for (const auto& c : cases) {
    const Outcome o = vurn(c.args);
    EXPECT_EQ(o.code, 1) << c.text;
    // The whole error stream is compared, so a second message or a different prefix fails too.
    EXPECT_EQ(o.err, "VURN: " + c.text + "\n");
    EXPECT_EQ(o.out, "");
  }
  EXPECT_FALSE(fs::exists(d));
}

TEST_F(ProgramTest, RemovalOfAMissingDatasetCreatesNothing) {
  const std::string d = data();
  // The removal commands must notice the missing dataset themselves. Opening it in the usual way
  // could create the very directory they are asked to remove, which the last check rules out.
  const std::pair<std::string, std::string> cases[] = {
      {"uninstall", "Selected dataset unavailable"},
      {"reconcile-uninstall", "Selected dataset unavailable"},
      {"uninstall-ui", "Installed owner is unavailable"},
  };
  for (const auto& [action, text] : cases) {
    const Outcome o = vurn({"--data-dir", d, "service", action});
    EXPECT_EQ(o.code, 1) << action;
    EXPECT_EQ(o.err, "VURN: " + text + "\n");
  }
  // Without a data directory, install stops at the missing default, before it asks for a package
  // or target.
  EXPECT_EQ(vurn({"service", "install"}).err,
            "VURN: No installed default; supply --data-dir for development or installation\n");
  EXPECT_FALSE(fs::exists(d));
}

TEST_F(ProgramTest, HookShapeAlwaysAnswersAndExitsZero) {
  // The hook form holds with or without a leading --data-dir. Even a relative directory, which
  // other commands refuse with exit code 1, gives the empty JSON object and code 0 here, with the
  // reason reduced to one fixed notice.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"hook", "codex"}, {"--data-dir", data(), "hook", "claude"}, {"--data-dir", "rel", "hook", "x"}}) {
    const Outcome o = vurn(args);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "{}\n");
    EXPECT_EQ(o.err, "VURN: notification was not delivered\n");
  }
}

TEST_F(ProgramTest, TheHookWithoutAServiceSucceedsQuietly) {
  fs::create_directories(data());
  const std::vector<std::string> hook{"--data-dir", data(), "hook", "claude"};
  // A Stop event has something to deliver. The directory exists but no service runs in it, so the
  // notice appears while code and output stay those of a success.
  const Outcome missed = vurn(hook, R"({"hook_event_name":"Stop","session_id":"s1","turn_id":"t1"})");
  EXPECT_EQ(missed.code, 0);
  EXPECT_EQ(missed.out, "{}\n");
  EXPECT_EQ(missed.err, "VURN: notification was not delivered\n");
  // Events that need no signal never look for the service.
  for (const char* input : {R"({"hook_event_name":"SubagentStop","session_id":"s1"})",
                                  R"({"hook_event_name":"Unknown","session_id":"s1"})", "[]"}) {
    // The same directory without a service as above. If one of these events tried to deliver, the
    // notice would show up on the error stream, so its absence is the proof.
    const Outcome quiet = vurn(hook, input);
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.out, "{}\n");
    EXPECT_EQ(quiet.err, "") << input;
  }
  // An unknown client gets the notice even for an empty object, so it is not treated like an event
  // that needs no signal.
  const Outcome unknown = vurn({"--data-dir", data(), "hook", "vim"}, "{}");
  EXPECT_EQ(unknown.out, "{}\n");
  EXPECT_EQ(unknown.err, "VURN: notification was not delivered\n");
}

TEST_F(ProgramTest, TheMcpServerAnswersLineByLine) {
  // One byte more than 1,048,576. The line gets a single error reply with a null id, and the ping
  // after it is still answered, so the rest of the long line is not taken for further requests.
  const std::string over(1'048'577, 'x');
  const Outcome served = vurn({"--data-dir", data(), "mcp"},
                              over + "\n" + R"({"jsonrpc":"2.0","id":7,"method":"ping"})" + "\n" +
                                  R"({"jsonrpc":"2.0","id":8,"method":"tools/list"})" + "\n");
  EXPECT_EQ(served.code, 0) << served.err;
  EXPECT_EQ(served.err, "");
  // Only the start of the tool list is compared, enough to show which reply it is and which tool
  // comes first.
  const std::string list_start = R"({"id":8,"jsonrpc":"2.0","result":{"tools":[{"description":"Queue exact speech)";
  // The first two replies take 126 bytes: 88 for the error and 36 for the ping result, each with a
  // line end. The check must be an ASSERT, because the substr(126) below throws on a shorter
  // output.
  ASSERT_EQ(served.out.substr(0, 126),
            R"({"error":{"code":-32700,"message":"Invalid JSON-RPC payload"},"id":null,"jsonrpc":"2.0"})"
            "\n"
            R"({"id":7,"jsonrpc":"2.0","result":{}})"
            "\n")
      << served.out.substr(0, 200);
  // The service is not running: vurn_speak alone.
  EXPECT_EQ(served.out.substr(126, list_start.size()), list_start);
  EXPECT_EQ(served.out.find("vurn_create_reminder"), std::string::npos);

  // A line that is not UTF-8 is answered as unreadable and the next is read.
  const Outcome broken =
      vurn({"--data-dir", data(), "mcp"}, "\xff\n" R"({"jsonrpc":"2.0","id":9,"method":"ping"})" "\n");
  // The byte 0xff never occurs in valid UTF-8. It costs only its own line: the ping behind it is
  // answered and the exit code stays 0.
  EXPECT_EQ(broken.code, 0) << broken.err;
  EXPECT_EQ(broken.out, R"({"error":{"code":-32700,"message":"Invalid JSON-RPC payload"},"id":null,"jsonrpc":"2.0"})"
                        "\n"
                        R"({"id":9,"jsonrpc":"2.0","result":{}})"
                        "\n");
  EXPECT_FALSE(fs::exists(data()));
}

TEST_F(ProgramTest, StandardInputIsBoundedAndNeverEchoed) {
  const std::string d = data();
  fs::create_directories(d);
  const std::vector<std::string> speak{"--data-dir", d, "playback", "speak", "--params-stdin"};
  // Exactly the limit is read and parsed: a JSON text padded with blanks.
  const std::string body = R"({"text":"secret-words"})";
  // The body has 23 bytes, so 1,048,553 blanks fill it to 1,048,576. The input passes reading and
  // parsing, and the command fails only at the next step, the missing credential.
  const Outcome limit = vurn(speak, body + std::string(1'048'576 - body.size(), ' '));
  EXPECT_EQ(limit.err, "VURN: Local connection credential unavailable; start the Service explicitly\n");
  // One blank more and the size is refused, although the JSON itself would still be valid.
  const Outcome over = vurn(speak, body + std::string(1'048'577 - body.size(), ' '));
  EXPECT_EQ(over.err, "VURN: Input exceeds control limit\n");

  // Several inputs hold the word secret-words, once even as a key. The error stream is compared
  // whole with a fixed text, so any echo of the input would fail the case.
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string text;
  } cases[] = {
      {speak, "", "Invalid input JSON; contents hidden"},
      {speak, "{\"text\":\"secret-words\"", "Invalid input JSON; contents hidden"},
      {speak, "[\"secret-words\"]", "Command parameters must be an object"},
      {speak, R"({"text":"a"} {"b":1})", "Invalid input JSON; contents hidden"},
      {{"--data-dir", d, "playback", "mute", "--params-stdin"}, R"({"muted":false})",
       "Input parameters conflict with the selected command"},
      {{"--data-dir", d, "history", "status", "--unlock-stdin"}, R"({"params":{"secret-words":1}})",
       "Unlock input requires password"},
      {{"--data-dir", d, "history", "status", "--unlock-stdin"}, R"({"password":12})",
       "Unlock input requires password"},
  };
  for (const auto& c : cases) {
    const Outcome o = vurn(c.args, c.input);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "VURN: " + c.text + "\n") << c.input;
  }
}

TEST_F(ProgramTest, StopOfAServiceThatIsNotThere) {
  // No data directory, or a path through a file: nothing runs there.
  vurn::testing::write_file(root_ / "file", "x");
  for (const std::string& dir : std::vector<std::string>{data(), root_ / "file/data"}) {
    // Nothing there counts as already stopped, so the command succeeds and can be repeated without
    // harm.
    const Outcome o = vurn({"--data-dir", dir, "service", "stop"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "{\n  \"already_stopped\": true,\n  \"state\": \"stopped\"\n}\n");
  }
  EXPECT_FALSE(fs::exists(data()));
  // A directory that cannot be looked at is not taken for a stopped one.
  fs::create_directory_symlink(root_ / "loop", root_ / "loop");
  // The link points at itself, so looking it up fails with ELOOP. That says nothing about whether
  // a service runs, so the answer is an error and not "stopped".
  const Outcome loop = vurn({"--data-dir", root_ / "loop", "service", "stop"});
  EXPECT_EQ(loop.code, 1);
  EXPECT_EQ(loop.err, "VURN: Cannot read data directory information: Too many levels of symbolic links\n");
  EXPECT_EQ(loop.out, "");

  // A directory without an executor.
  fs::create_directories(data());
  const Outcome idle = vurn({"--data-dir", data(), "service", "stop"});
  EXPECT_EQ(idle.code, 0) << idle.err;
  EXPECT_EQ(idle.out, "{\n  \"already_stopped\": true,\n  \"state\": \"stopped\"\n}\n");
  // The same idle directory that satisfies stop is a failure for status, which needs a live
  // service to answer.
  const Outcome status = vurn({"--data-dir", data(), "service", "status"});
  EXPECT_EQ(status.code, 1);
}

// Both programs keep their memory (and the secrets in it) from core files
// and from the user's other processes, which cannot read their
// environment, and the two still know each other as peers of one logon.
// Run as an ordinary user (nobody, when the test runs as root): root reads
// every process's environment.
TEST_F(ProgramTest, TheServiceAndTheConsoleAreNotDumpableAndStillKnowEachOther) {
  fs::create_directories(root_ / "resources");
  const std::string input = root_ / "console-input";
  // Opening a pipe blocks until the other end is opened too. This lets the test hold the console
  // program at its input for as long as it wants.
  ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
  std::vector<std::string> as_user;
  std::string service_program = kService;
  std::string console_program = kCli;
  if (::geteuid() == 0) {
    // setpriv drops user, group and supplementary groups before it starts the program. Without
    // this the readability checks would mean nothing, since root reads everything.
    as_user = {"--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    ASSERT_EQ(::chown(root_.path().c_str(), 65534, 65534), 0);
    // Done after the folders and the pipe were made, so the other user owns them too. lchown
    // changes a link itself and not what it points to.
    for (const auto& entry : fs::recursive_directory_iterator(root_.path())) {
      ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    }
    // A build in a private folder (a checkout in root's home) is closed to
    // the other user: the programs then run from copies it can reach.
    auto reachable = [&](const std::string& program) {
      std::vector<std::string> line = as_user;
      // Asking as the other user covers the folders on the way as well as the file's own mode.
      line.insert(line.end(), {"/usr/bin/test", "-x", program});
      return ChildProcess("/usr/bin/setpriv", line, env(), "/").wait() == 0;
    };
    if (!reachable(kService) || !reachable(kCli)) {
      const fs::path programs = root_ / "programs";
      // Copying may fail for reasons of the machine, such as a full disk. The error code keeps
      // that from throwing, and the test is then skipped rather than failed.
      std::error_code failed;
      fs::create_directory(programs, failed);
      for (const std::string& program : {kService, kCli}) {
        if (failed) break;
        fs::copy_file(program, programs / fs::path(program).filename(), failed);
      }
      if (failed) GTEST_SKIP() << "the other user cannot reach the programs, nor a copy of them: " << failed.message();
      // Readable too: a program that cannot be read runs undumpable anyway.
      constexpr auto kOpen = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
      fs::permissions(programs, kOpen);
      // The copies keep their file names, because the test later recognises the console program by
      // its process name.
      service_program = programs / fs::path(kService).filename();
      console_program = programs / fs::path(kCli).filename();
      for (const std::string& program : {service_program, console_program}) {
        fs::permissions(program, kOpen);
        ASSERT_TRUE(reachable(program)) << program;
      }
    }
  }
  // setpriv replaces itself with the program, so the pid of the returned child is the program's
  // own and not that of a wrapper. The checks on /proc rely on this.
  auto start = [&](const std::string& program, const std::vector<std::string>& args) {
    if (as_user.empty()) return std::make_unique<ChildProcess>(program, args, env(), home());
    std::vector<std::string> line = as_user;
    line.push_back(program);
    line.insert(line.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>("/usr/bin/setpriv", line, env(), home());
  };
  // Whether another process of the user reads the environment of `pid`.
  auto readable = [&](pid_t pid) {
    // cat exits with 0 only if it could read the file. For a process that is not dumpable, Linux
    // denies this even to the same user.
    return start("/bin/cat", {"/proc/" + std::to_string(pid) + "/environ"})->wait() == 0;
  };
  // Linux ends the name in comm with a line feed, which is cut off here. An empty text is returned
  // as it is, since there would be nothing to cut.
  auto name_of = [](pid_t pid) {
    std::string name = vurn::testing::read_file("/proc/" + std::to_string(pid) + "/comm");
    return name.empty() ? name : name.substr(0, name.size() - 1);
  };

  auto service = start(service_program, {"--data-dir", data(), "--resources", root_ / "resources", "--background"});
  // The service runs on, so its exit cannot be awaited. A log with something in it is taken as the
  // sign that it is up.
  ASSERT_TRUE(eventually([&] {
    return fs::exists(data() + "/logs/vurn-service.log") && fs::file_size(data() + "/logs/vurn-service.log") > 0;
  })) << service->err();
  // The control for the check: a plain process of the same user must be readable. Otherwise a cat
  // that fails for another reason would make the service look protected.
  auto other = start("/bin/sleep", {"30"});
  // Right after the start the child may still be setpriv. The name changes when sleep takes over,
  // and only then does the check look at the right program.
  ASSERT_TRUE(eventually([&] { return name_of(other->pid()) == "sleep"; }));
  EXPECT_TRUE(readable(other->pid())) << "an ordinary process";
  EXPECT_FALSE(readable(service->pid()));

  // The console program, waiting for MCP requests on the pipe.
  auto console =
      start("/bin/sh", {"-c", "exec \"$0\" --data-dir \"$1\" mcp < \"$2\"", console_program, data(), input});
  // Blocks until the shell opens its end, so the shell has to be started first. O_CLOEXEC keeps
  // this end out of the programs started later; a copy held by one of them would keep the console
  // program from seeing the end of its input.
  const int writer = ::open(input.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // The shell's process becomes the console program, which shows in its name. Before that the
  // check would look at the shell.
  ASSERT_TRUE(eventually([&] { return name_of(console->pid()) == "vurn"; }));
  // A program that has just started is readable until it has changed its own setting, so this is
  // tried repeatedly. The failure sought is one that stays readable.
  EXPECT_TRUE(eventually([&] { return !readable(console->pid()); })) << "the console program stays readable";

  // Service and console are both closed to each other's view here, and status must still get its
  // answer.
  const auto status = start(console_program, {"--data-dir", data(), "service", "status"});
  EXPECT_EQ(status->wait(), 0) << status->err();
  ::close(writer);
  // Closing the only writing end gives the console program the end of its input, on which it
  // leaves with code 0.
  EXPECT_EQ(console->wait(), 0) << console->err();
  const auto stop = start(console_program, {"--data-dir", data(), "service", "stop"});
  EXPECT_EQ(stop->wait(), 0) << stop->err();
  EXPECT_EQ(service->wait(), 0) << service->err();
}

// The real service: its status, then a stop that it confirms.
TEST_F(ProgramTest, TheRealServiceAnswersAndStopsOnRequest) {
  fs::create_directories(root_ / "resources");
  ChildProcess service(kService, {"--data-dir", data(), "--resources", root_ / "resources", "--background"}, env(),
                       home());
  ASSERT_TRUE(eventually([&] {
    return fs::exists(data() + "/logs/vurn-service.log") && fs::file_size(data() + "/logs/vurn-service.log") > 0;
  })) << service.err();
  // A status that succeeds shows that the service is ready for requests, so the steps after it
  // need no further waiting.
  const Outcome status = vurn({"--data-dir", data(), "service", "status"});
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_NE(status.out.find("\"host\": {"), std::string::npos) << status.out;
  EXPECT_EQ(status.out.rfind("{\n  \"", 0), 0U) << status.out;  // pretty, one key a line

  // Typed speech under a request key: the operation with its job, once.
  const std::vector<std::string> speak{"--data-dir", data(),        "playback", "speak",
                                       "--params-stdin", "--request-key", "s1"};
  const Outcome first = vurn(speak, R"({"text":"你好"})");
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_NE(first.out.find("\"succeeded\""), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("\"speak\""), std::string::npos) << first.out;
  // The same key and the same text again: the command succeeds, but the reply says that no result
  // is available, where the first one carried the operation.
  const Outcome again = vurn(speak, R"({"text":"你好"})");
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.out.find("\"result_available\": false"), std::string::npos) << again.out;

  // The offline commands refuse while the service holds the data directory.
  const Outcome busy = vurn({"--data-dir", data(), "service", "backup"});
  EXPECT_EQ(busy.code, 1);
  EXPECT_EQ(busy.err, "VURN: Executor is running; stop it before taking an offline backup\n");
  // The refusal comes before the backup folder is made.
  EXPECT_FALSE(fs::exists(data() + "/backups"));
  EXPECT_EQ(vurn({"--data-dir", data(), "service", "recovery-status"}).err,
            "VURN: Executor is running; use service status for live health\n");

  const Outcome stop = vurn({"--data-dir", data(), "service", "stop"});
  // This stop did the work, so "already_stopped" is missing. The later one finds nothing running
  // and reports it.
  EXPECT_EQ(stop.out, "{\n  \"state\": \"stopped\"\n}\n") << stop.err;
  // The process must be gone before the backup below, which is refused while the service holds the
  // directory.
  EXPECT_EQ(service.wait(), 0);
  const Outcome offline = vurn({"--data-dir", data(), "service", "backup"});
  EXPECT_EQ(offline.code, 0) << offline.err;
  // rfind with position 0 tests the start alone; the rest of the file name is left open.
  EXPECT_EQ(offline.out.rfind("{\n  \"backup\": \"" + data() + "/backups/before-service-", 0), 0u) << offline.out;
  EXPECT_TRUE(fs::exists(data() + "/backups") && !fs::is_empty(data() + "/backups"));
  const Outcome after = vurn({"--data-dir", data(), "service", "stop"});
  EXPECT_EQ(after.out, "{\n  \"already_stopped\": true,\n  \"state\": \"stopped\"\n}\n");
  const Outcome stopped = vurn({"--data-dir", data(), "service", "status"});
  EXPECT_EQ(stopped.code, 1);
  EXPECT_EQ(stopped.err, "VURN: " + kStopped + "\n");

  // Offline: the receipt, a retained binding and an offline preparation
  // decide what both commands answer ("" for success).
  // The installer's offline preparation gives the database its identity and
  // replay fence; this build has none, so the test does what it will.
  {
    // Writes to the database directly, which is possible because the service has ended. The block
    // closes the connection again before any command opens the database.
    auto c = storage::sqlite::Connection::open(fs::path(data()) / "vurn.sqlite");
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(storage::replay_fence::install_replay_fence(*c));
    storage::replay_fence::ReplayFenceState fresh(data());
    ASSERT_TRUE(storage::replay_fence::advance_replay_fence(fresh, *c));
  }
  // Read after the block above, since the preparation gives the database its identity. The
  // receipts and bindings below must carry this id; the case with another one is refused as
  // changed.
  const std::string id = database_id_of(data());
  // Starts with the comma that receipt_text needs.
  const std::string legacy = R"(,"legacy_data_dir":"/l","legacy_executable":"/l/v","legacy_executable_sha256":")" +
                             std::string(64, 'a') + R"(","legacy_source_sha256":")" + std::string(64, 'b') + "\"";
  // A legacy folder that is not there.
  const std::string legacy_text = "Recovery path unavailable";
  const std::string inactive =
      "Installed owner is inactive; use explicit installation or removal recovery before execution";
  struct Case {
    std::string receipt;  // "" for none
    std::string binding;  // its phase, "" for none
    bool prepared;        // an offline production preparation's marker
    std::string status;
    std::string backup;
  };
  // The two commands differ in strictness. A missing, incomplete or mismatched receipt stops
  // recovery-status but still allows a backup, whereas an unavailable legacy folder or an owner
  // being removed stops both. A binding in phase "uninstalled" is no obstacle, one in phase
  // "removing" is.
  const std::vector<Case> cases{
      {"", "", false, "Installation preparation required", ""},
      {receipt_text("preparing", id, ""), "", false, "Recovery required: installation preparation is incomplete",
       ""},
      {receipt_text("ready", "0b5e8c1a-3f7d-4c2e-9a61-5d4b3c2a1f00", ""), "", false,
       "Recovery required: installation database identity changed", ""},
      {receipt_text("ready", id, legacy), "", false, legacy_text, legacy_text},
      {receipt_text("ready", id, ""), "", false, "", ""},
      {receipt_text("ready", id, ""), "uninstalled", false, "", ""},
      {receipt_text("ready", id, ""), "removing", false, inactive, inactive},
      // A production path under preparation skips the dataset-state check,
      // which would refuse it.
      {receipt_text("ready", id, ""), "", true, "", ""},
  };
  const fs::path control = fs::path(data()) / "control";
  for (const Case& c : cases) {
    const std::string what = c.receipt + " / " + c.binding + (c.prepared ? " / prepared" : "");
    // The cases share one data directory, so each starts by clearing what the one before may have
    // left. Removing a file that is not there is no error.
    fs::remove(control / "installation.json");
    fs::remove(control / "windows-deployment.json");
    fs::remove(control / "windows-preparation.json");
    if (c.prepared) write_private(control / "windows-preparation.json", prepared_text(data()));
    if (!c.receipt.empty()) write_private(control / "installation.json", c.receipt);
    if (!c.binding.empty()) write_private(control / "windows-deployment.json", binding_text(c.binding, data(), id));
    const Outcome status = vurn({"--data-dir", data(), "service", "recovery-status"});
    // The backup runs even when the status was refused, because each row states an expectation for
    // both.
    const Outcome backup = vurn({"--data-dir", data(), "service", "backup"});
    if (c.status.empty()) {
      EXPECT_EQ(status.code, 0) << what << status.err;
      // The id must be that of the real database, so a success with an empty or foreign id would
      // not pass.
      EXPECT_NE(status.out.find("\"database_id\": \"" + id + "\""), std::string::npos) << what << status.out;
      EXPECT_NE(status.out.find("\"phase\": \"ready\""), std::string::npos) << what << status.out;
    } else {
      EXPECT_EQ(status.code, 1) << what;
      EXPECT_EQ(status.err, "VURN: " + c.status + "\n") << what;
    }
    if (c.backup.empty()) {
      EXPECT_EQ(backup.code, 0) << what << backup.err;
      EXPECT_EQ(backup.out.rfind("{\n  \"backup\": \"" + data() + "/backups/before-service-", 0), 0u) << what;
    } else {
      EXPECT_EQ(backup.code, 1) << what;
      EXPECT_EQ(backup.err, "VURN: " + c.backup + "\n") << what;
    }
  }
}

// A console command maps only what it uses: the message box opens the popup
// module beside it, so the program links no audio, display or session
// library (their loading was most of every command's start).
TEST(ConsoleProgramTest, LinksNoAudioDisplayOrSessionLibrary) {
  const std::vector<std::string> needed = needed_libraries(kCli);
  // An unreadable program gives an empty list, with which the loop below would pass without
  // checking anything. Finding a library that the program does link shows that the list was really
  // read.
  ASSERT_NE(std::ranges::find(needed, "libsqlite3.so.0"), needed.end());
  for (const std::string& name : needed) {
    for (const char* unused : {"libpulse", "libX11", "libXss", "libXext", "libgio", "libglib", "libgobject"}) {
      // Comparing the start covers the versioned names, so "libX11" matches libX11.so.6 and
      // "libgio" matches libgio-2.0.so.0.
      EXPECT_FALSE(name.starts_with(unused)) << name;
    }
  }
}

}  // namespace
}  // namespace vurn::cli::testing
