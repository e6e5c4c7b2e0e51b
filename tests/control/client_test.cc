/*
 * Runs the control client and the endpoint binding against a server in the same process and pins
 * the outcomes by their exact error texts. The tests follow a connection in stages: deriving the
 * endpoint name and socket path, opening the private runtime directory, reading the owner
 * credential, reaching the socket, and checking the identity of the peer. The fixture carries the
 * shared state, so start_server() has to run before endpoint_ is used, and clock_ has to be set
 * before the connect() that should run on it. Identity is varied by overriding what the server's
 * or the client's token reader reports about its peers.
 */
#include "control/client.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "control_server_fixture.h"
#include "domain/json/text_writer.h"
#include "platform/protection/protected_payload.h"
#include "platform/sockets/control_directory.h"
#include "raw_socket.h"

namespace vurn::control::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Used as both the uid and the gid of the forked child.
constexpr unsigned kNobody = 65534;
const std::string kMismatch = "Private pipe server identity does not match this user logon";
// The client gives this same text for a socket nobody listens on and for one that stays busy past
// the retry deadline.
const std::string kStopped = "Service is stopped or unavailable; no automatic start was attempted";

// Takes the client by value, so a connection that succeeds is given up again by the end of the
// calling expression. Repeated calls in a test therefore don't pile up open clients.
std::string connect_error(Result<ControlClient> client) {
  return client ? "connected" : client.error().message();
}

TEST_F(ControlServerTest, TheSocketSitsInThePrivateRuntimeDirectory) {
  start_server();
  // The session id has no leading zero, and the last part is exactly 32 lowercase hex digits.
  const std::regex form(R"(VURN\.service\.([1-9][0-9]*)\.([0-9a-f]{32}))");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(endpoint_->name, match, form)) << endpoint_->name;
  EXPECT_EQ(endpoint_->socket_path, runtime_dir_ / ("vurn/" + endpoint_->name));
  EXPECT_EQ(match[1].str(), std::to_string(endpoint_->identity.session_id));
  EXPECT_EQ(vurn::testing::mode_of(runtime_dir_ / "vurn"), 0700u);

  // The same directory through another spelling gives the same name.
  auto name = pipe_endpoint_name(endpoint_->identity, std::filesystem::canonical(data_dir_).string());
  EXPECT_EQ(*name, endpoint_->name);
  std::filesystem::create_directory_symlink(data_dir_, root_ / "link");
  // The server bound under data_dir_, so this succeeds only if the client resolves the symlink and
  // the trailing slash to the same name.
  EXPECT_EQ(connect_error(connect_at(root_ / "link/")), "connected");
}

TEST_F(ControlServerTest, EndpointNames) {
  const platform::PipePeerIdentity identity{"1000", "logon-a", 7};
  auto name = pipe_endpoint_name(identity, "/home/u/data");
  ASSERT_TRUE(name);
  // "VURN.service." is 13 bytes, then the one digit of session 7, a dot and 32 hex digits: 47 in
  // total.
  EXPECT_EQ(name->size(), 13u + 1 + 1 + 32);
  EXPECT_TRUE(name->starts_with("VURN.service.7."));
  EXPECT_EQ(*pipe_endpoint_name(identity, "/home/u/data"), *name);
  // Logon, path and user are changed one at a time, and each change alone must give another name.
  // Otherwise two users or two datasets could meet on one socket.
  EXPECT_NE(*pipe_endpoint_name({"1000", "logon-b", 7}, "/home/u/data"), *name);
  EXPECT_NE(*pipe_endpoint_name(identity, "/home/u/other"), *name);
  EXPECT_NE(*pipe_endpoint_name({"1001", "logon-a", 7}, "/home/u/data"), *name);
  auto relative = pipe_endpoint_name(identity, "home/u/data");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message(), "Pipe dataset path must be absolute");
  // Bytes that are not UTF-8 count as U+FFFD.
  EXPECT_EQ(*pipe_endpoint_name(identity, "/d/\xFF"), *pipe_endpoint_name(identity, "/d/\xEF\xBF\xBD"));

  EXPECT_TRUE(is_valid_endpoint_name("VURN.service."));
  EXPECT_TRUE(is_valid_endpoint_name(*name));
  // The bound lies at 151 bytes: 13 for the prefix plus 138 passes, plus 139 makes 152 and fails.
  EXPECT_FALSE(is_valid_endpoint_name("VURN.service." + std::string(139, 'a')));
  EXPECT_TRUE(is_valid_endpoint_name("VURN.service." + std::string(138, 'a')));
  // Covers a prefix in the wrong case, four characters that are not accepted after the prefix, and
  // a prefix without its closing dot.
  for (const char* bad : {"vurn.service.1.a", "VURN.service.1-a", "VURN.service.1_a", "VURN.service.1:a",
                          "VURN.service.1/a", "VURN.service"}) {
    EXPECT_FALSE(is_valid_endpoint_name(bad)) << bad;
  }
}

TEST_F(ControlServerTest, ARuntimeDirectoryTooLongForASocketAddress) {
  // Grown in steps of 7 bytes to at least 80. The server then appends "/vurn/" (6 bytes) and a
  // name of at least 47, which makes 133 or more and so exceeds 107 whatever the length of the
  // temporary directory.
  std::string deep = runtime_dir_.path().string();
  while (deep.size() < 80) deep += "/deeper";
  std::filesystem::create_directories(deep);
  ::setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
  auto bound = bind_control_endpoint(runtime_->executor(), data_dir_, server_reader_);
  ASSERT_FALSE(bound);
  // The path is named, whoever meets it.
  const std::string message = bound.error().message();
  const std::regex too_long(R"(Control socket path is too long \((\d+) bytes, at most 107\): (/.*))");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(message, parts, too_long)) << message;
  EXPECT_TRUE(parts[2].str().starts_with(deep + "/vurn/VURN.service.")) << message;
  // The number in the message is the length of the full path printed after it, not of the
  // directory or of the excess.
  EXPECT_EQ(std::stoul(parts[1].str()), parts[2].str().size());
  EXPECT_EQ(connect_error(connect()), message);
}

TEST_F(ControlServerTest, ARuntimeDirectoryThatIsNotPrivateIsRefused) {
  // Made before the bind, so that the server finds an existing directory open to others instead of
  // creating its own with mode 0700.
  ASSERT_EQ(::mkdir((runtime_dir_ / "vurn").c_str(), 0755), 0);
  auto bound = bind_control_endpoint(runtime_->executor(), data_dir_, server_reader_);
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().message(), platform::kControlDirectoryRefused);
  EXPECT_EQ(connect_error(connect()), platform::kControlDirectoryRefused);
}

TEST_F(ControlServerTest, BindingIsExclusiveAndReplacesAStaleSocket) {
  start_server();
  auto second = bind_control_endpoint(runtime_->executor(), data_dir_, server_reader_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "Cannot reserve private pipe instance");
  // Copied, because the path is still needed after stop_server().
  const std::string path = endpoint_->socket_path;
  stop_server();
  EXPECT_FALSE(std::filesystem::exists(path));

  // A socket file whose listener is gone.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // Zeroed so that the path stays NUL-terminated: the memcpy below copies the characters without a
  // terminator.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  // Closing a bound socket does not remove its file, so the start_server() that follows meets an
  // occupied path and has to take it over.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  start_server();
  EXPECT_EQ(connect_error(connect()), "connected");

  auto missing = bind_control_endpoint(runtime_->executor(), root_ / "missing", server_reader_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Pipe dataset unavailable");
}

TEST_F(ControlServerTest, ConnectFailuresBeforeTheSocket) {
  EXPECT_EQ(connect_error(connect_at(root_ / "missing")),
            "Service connection directory unavailable");
  // The directory now exists but holds no credential, which takes the client one stage further
  // than the case above.
  ASSERT_TRUE(platform::create_private_directory(root_ / "empty"));
  EXPECT_EQ(connect_error(connect_at(root_ / "empty")),
            "Local connection credential unavailable; start the Service explicitly");
  // No service: refused without retrying until the busy deadline (3 s); on a
  // clock that stands still, a wait for a retry would never end.
  auto clock = std::make_shared<vurn::testing::TestClock>();
  // Has to be set before connect(), or the wait count below would say nothing about this attempt.
  clock_ = clock;
  EXPECT_EQ(connect_error(connect()), kStopped);
  EXPECT_EQ(clock->waits_begun(), 0u);
}

TEST_F(ControlServerTest, ABusySocketIsRetriedForThreeSeconds) {
  // Bound, but nobody accepts: the backlog fills up.
  auto endpoint = bind_control_endpoint(runtime_->executor(), data_dir_, server_reader_);
  ASSERT_TRUE(endpoint);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, endpoint->socket_path.data(), endpoint->socket_path.size());
  std::vector<int> waiting;
  bool busy = false;
  // A non-blocking connect to a Unix socket fails with EAGAIN once the backlog is full. The cap of
  // 1000 turns a backlog that never fills into a failed assertion instead of an endless loop.
  while (!busy && waiting.size() < 1000) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    busy = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == EAGAIN;
    // The descriptors stay open until the end of the test, because closing them early could free
    // backlog slots and let the client in.
    waiting.push_back(fd);
  }
  ASSERT_TRUE(busy);
  auto clock = std::make_shared<vurn::testing::TestClock>();
  clock_ = clock;
  // Runs on its own thread, since connect() blocks on the test clock and this thread has to move
  // it.
  auto refused = std::async(std::launch::async, [&] { return connect_error(connect()); });
  auto done = [&] { return refused.wait_for(milliseconds(0)) == std::future_status::ready; };
  // One 25 ms step for each retry the client waits for, so that every wait
  // it begins is counted however slowly its thread runs.
  milliseconds moved{0};
  std::uint64_t seen = 0;
  while (!done() && moved < milliseconds(7000)) {
    // Gives the client up to about 10 s of real time to begin its next wait before the clock moves
    // on regardless.
    for (int polls = 0; !done() && clock->waits_begun() == seen && polls < 10000; ++polls) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    if (done()) break;
    // Read before the clock moves. Read afterwards, it could already include the wait that this
    // step sets off, and the polling above would then run out its full count for nothing.
    seen = clock->waits_begun();
    clock->advance(milliseconds(25));
    moved += milliseconds(25);
  }
  EXPECT_EQ(refused.get(), kStopped);
  EXPECT_GE(moved, milliseconds(3000));
  EXPECT_LT(moved, milliseconds(7000));
  // 3000 / 25 = 120 waits at the least, so a client that slept longer between tries would fail
  // here.
  EXPECT_GE(clock->waits_begun(), 3000u / 25);  // retried every 25 ms
  for (int fd : waiting) ::close(fd);
}

TEST_F(ControlServerTest, AnUnsendableCredentialIsRefusedBeforeAuthenticating) {
  start_server();
  // One token is a character short of 32, one ends in a newline and one is empty.
  for (const std::string& token : {std::string(31, 'a'), std::string(40, 'a') + "\n", std::string()}) {
    auto sealed = platform::protect_bounded_payload(*protection_, token, kOwnerCredentialHeader, 256);
    const std::string file = data_dir_ + "/control/owner.dpapi";
    // The current content is read anew in each round, because the round before has replaced it.
    ASSERT_TRUE(platform::write_private_file(file, *sealed, platform::read_private_file_in(file, 65536).value()));
    EXPECT_EQ(connect_error(connect()), "Invalid owner connection credential");
  }
}

// Tokens that differ from `own` in one way each, named.
std::vector<std::pair<std::string, platform::ProcessToken>> foreign_tokens(const platform::ProcessToken& own) {
  // Starts from five copies of the own token, so each entry differs in just the field changed
  // below. The names double as keys of the table of expected texts in the client-side test.
  std::vector<std::pair<std::string, platform::ProcessToken>> out(5, {"", own});
  out[0].first = "other uid";
  out[0].second.user_sid = "4242";
  out[1].first = "other logon";
  out[1].second.logon_sid = "runtime-other";
  out[2].first = "other session";
  out[2].second.session_id += 1;
  out[3].first = "session 0";
  out[3].second.session_id = 0;
  out[4].first = "no logon";
  out[4].second.logon_sid.reset();
  return out;
}

TEST_F(ControlServerTest, PeersOfAnotherIdentityAreRefusedByTheService) {
  start_server();
  auto own = server_reader_->current_process();
  ASSERT_TRUE(own);
  for (const auto& [name, token] : foreign_tokens(*own)) {
    server_reader_->override_peers(token);
    RawSocket raw(endpoint_->socket_path);
    ASSERT_TRUE(raw.connected());
    // The frame carries the right credential, so the refusal can come only from the peer's
    // identity.
    raw.send_frame(R"({"jsonrpc":"2.0","id":1,"method":"session.authenticate","params":{"token":")" + credential_ + R"("}})");
    EXPECT_EQ(raw.read_to_end(seconds(2)), "") << name;
    EXPECT_TRUE(raw.ended()) << name;
  }
  // No connection was ever released by the handler, so refused peers do not count as served ones.
  EXPECT_EQ(handler_->released_connections(), 0u);
  // Accepting goes on for the next client of the right identity.
  server_reader_->override_peers(std::nullopt);
  EXPECT_EQ(connect_error(connect()), "connected");
}

TEST_F(ControlServerTest, AServerOfAnotherIdentityIsRefusedByTheClient) {
  start_server();
  auto own = client_reader_->current_process();
  ASSERT_TRUE(own);
  // A differing uid, logon or session shares one text. Session 0 and a missing logon are reported
  // with texts of their own.
  const std::map<std::string, std::string> texts = {
      {"other uid", kMismatch},
      {"other logon", kMismatch},
      {"other session", kMismatch},
      {"session 0", "VURN requires an interactive user session"},
      {"no logon", "Interactive logon identity unavailable"},
  };
  for (const auto& [name, token] : foreign_tokens(*own)) {
    client_reader_->override_peers(token);
    // at() throws for a name without an entry, so a new foreign token cannot go unchecked.
    EXPECT_EQ(connect_error(connect()), texts.at(name)) << name;
  }
  client_reader_->override_peers(std::nullopt);
  EXPECT_EQ(connect_error(connect()), "connected");
}

TEST_F(ControlServerTest, AProcessOfAnotherUserCannotReachTheSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as nobody";
  start_server();
  // Copied before the fork: the child of a threaded process must not allocate memory.
  const std::string path = endpoint_->socket_path;
  const pid_t child = ::fork();
  // The child drops its groups and gid before its uid, because it loses the right to change groups
  // once it is no longer root.
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::_exit(rc == 0 ? 1 : (errno == EACCES ? 0 : 3));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Exit code 3 means that connect failed with an errno other than EACCES.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "0: refused with EACCES, 1: connected, 2: could not drop to nobody";
  EXPECT_EQ(handler_->released_connections(), 0u);
  EXPECT_EQ(connect_error(connect()), "connected");
}

}  // namespace
}  // namespace vurn::control::testing
