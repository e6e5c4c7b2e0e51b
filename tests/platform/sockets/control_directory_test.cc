/*
 * Exercises the control directory and the peer identities derived from it, on real directories,
 * permissions and sockets. Tests that prepare the directory redirect XDG_RUNTIME_DIR to a
 * temporary folder; the identity tests turn a directory or a socket's credentials into a token or
 * a peer and check which ones are accepted.
 */
#include "platform/sockets/control_directory.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/identity/peer_identity.h"
#include "platform/sockets/unix_socket.h"
#include "support/temp_dir.h"

namespace vurn::platform {
namespace {

using vurn::testing::mode_of;
using vurn::testing::TempDir;

constexpr unsigned kNobody = 65534;

// Sets XDG_RUNTIME_DIR for one test and puts the old value back.
class RuntimeDirEnv {
 public:
  explicit RuntimeDirEnv(const char* value) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    if (value) ::setenv("XDG_RUNTIME_DIR", value, 1); else ::unsetenv("XDG_RUNTIME_DIR");
  }
  ~RuntimeDirEnv() {
    if (old_) ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
  }

 private:
  // Empty means the variable was unset, which differs from being set to an empty string.
  std::optional<std::string> old_;
};

// A trailing slash is not doubled. A null, relative or empty runtime directory gives the /tmp
// path, with the uid in its name.
TEST(ControlDirectoryTest, PathUnderTheRuntimeDirectoryOrTheFallback) {
  EXPECT_EQ(control_directory_path("/run/user/1000", 1000), "/run/user/1000/vurn");
  EXPECT_EQ(control_directory_path("/run/user/1000/", 1000), "/run/user/1000/vurn");
  EXPECT_EQ(control_directory_path(nullptr, 1000), "/tmp/vurn-1000");
  EXPECT_EQ(control_directory_path("relative/dir", 7), "/tmp/vurn-7");
  EXPECT_EQ(control_directory_path("", 7), "/tmp/vurn-7");
}

TEST(ControlDirectoryTest, CreatedPrivateAndRefusedWhenNotPrivate) {
  TempDir runtime;
  // Declared after runtime, so the variable is restored before the folder it names goes away.
  RuntimeDirEnv env(runtime.path().c_str());
  auto created = prepare_control_directory();
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(*created, runtime / "vurn");
  EXPECT_EQ(mode_of(*created), 0700u);
  // A second call accepts the directory the first one made.
  EXPECT_TRUE(prepare_control_directory());

  ASSERT_EQ(::chmod(created->c_str(), 0750), 0);
  auto wider = prepare_control_directory();
  ASSERT_FALSE(wider);
  EXPECT_EQ(wider.error().message(), kControlDirectoryRefused);
  EXPECT_EQ(mode_of(*created), 0750u);  // refused, not repaired

  std::filesystem::remove(*created);
  std::filesystem::create_directory(runtime / "elsewhere");
  ::chmod((runtime / "elsewhere").c_str(), 0700);
  // The link's target has mode 0700, so a check that followed the link would accept it; the link
  // itself must cause the refusal.
  std::filesystem::create_directory_symlink(runtime / "elsewhere", *created);
  EXPECT_FALSE(prepare_control_directory());
}

TEST(ControlDirectoryTest, ADirectoryOfAnotherOwnerIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  TempDir root;
  const std::string path = root / "vurn-0";
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
  auto refused = inspect_control_directory(path, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kControlDirectoryRefused);
  // The same directory passes once the expected owner matches, so the refusal above came from the
  // owner and not from the mode.
  EXPECT_TRUE(inspect_control_directory(path, kNobody));
}

TEST(PeerIdentityTest, TheRuntimeDirectoryGivesLogonAndSession) {
  TempDir a;
  TempDir b;
  ASSERT_EQ(::mkdir((a / "vurn").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((b / "vurn").c_str(), 0700), 0);
  const unsigned uid = ::geteuid();
  // The same directory must give equal identities each time, while two directories of the same
  // user must differ in both logon and session.
  const auto first = PipePeerIdentity::from_token(token_of_directory(uid, a.path().c_str()));
  const auto again = PipePeerIdentity::from_token(token_of_directory(uid, a.path().c_str()));
  const auto other = PipePeerIdentity::from_token(token_of_directory(uid, b.path().c_str()));
  ASSERT_TRUE(first && again && other);
  EXPECT_EQ(first->user_sid, "S-1-22-1-" + std::to_string(uid));
  EXPECT_EQ(*first, *again);
  EXPECT_NE(first->logon_sid, other->logon_sid);
  EXPECT_NE(first->session_id, other->session_id);
  // Session 0 is refused by from_token, so a derived session must not be 0.
  EXPECT_NE(first->session_id, 0u);

  // This folder has no "vurn" directory inside, so there is nothing to derive a logon from.
  TempDir missing;
  auto none = PipePeerIdentity::from_token(token_of_directory(uid, missing.path().c_str()));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "Interactive logon identity unavailable");
}

TEST(PeerIdentityTest, RulesOnTokens) {
  auto session_zero = PipePeerIdentity::from_token({"0", "logon", 0});
  ASSERT_FALSE(session_zero);
  EXPECT_EQ(session_zero.error().message(), "VURN requires an interactive user session");
  auto no_logon = PipePeerIdentity::from_token({"0", std::nullopt, 3});
  ASSERT_FALSE(no_logon);
  EXPECT_EQ(no_logon.error().message(), "Interactive logon identity unavailable");
  SystemIdentityReader reader;
  auto pid_zero = PipePeerIdentity::of_process_id(reader, PeerCredentials{0, 0});
  ASSERT_FALSE(pid_zero);
  EXPECT_EQ(pid_zero.error().message(), "Pipe peer process unavailable");
  // 0x3FFFFFFF is above the highest process id Linux hands out, so no running process can have it.
  auto gone = PipePeerIdentity::of_process_id(reader, PeerCredentials{0x3FFFFFFF, 0});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(),
            "The process at the other end of the control socket has ended (a service restarting); try again");
}

TEST(PeerIdentityTest, SocketCredentialsNameThisProcess) {
  // Both ends belong to this process, so the peer's credentials are its own. They are closed
  // before the assertions, so a failure leaks no descriptor.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  auto peer = socket_peer_credentials(fds[0]);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->pid, ::getpid());
  EXPECT_EQ(peer->uid, ::geteuid());
}

}  // namespace
}  // namespace vurn::platform
