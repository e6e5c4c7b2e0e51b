// Every way of cutting mail connections is one refresh of the core's mail
// registry: a registered wait's socket is shut down and the generation moves.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "app/core/app_core.h"
#include "app/core/secrets/save_secret.h"
#include "core_harness.h"

namespace vurn::app::core {
namespace {

namespace protocol = integrations::mail_protocol;

// The tests hold one end of a socket pair as a mail connection would, so a shutdown made by the
// core shows up as an ordinary end of stream.
class MailRefreshTest : public testing::CoreHarness {
 protected:
  // A registered wait: its socket and whether a read on it has ended.
  struct Wait {
    platform::SocketHandle mine;
    platform::SocketHandle peer;
    std::optional<protocol::RefreshRegistration> registration;
    // Peeks without blocking: recv gives 0 once the stream is shut down, but -1 while it is open
    // and empty, so a live wait reads as not ended.
    bool ended() const {
      char byte;
      return ::recv(mine.fd(), &byte, 1, MSG_DONTWAIT) == 0;
    }
  };
  // The peer handle stays in the returned Wait, so an end of stream on mine cannot come from the
  // other end being closed early.
  std::unique_ptr<Wait> register_wait(AppCore& core) {
    auto wait = std::make_unique<Wait>();
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    wait->mine = platform::SocketHandle(fds[0]);
    wait->peer = platform::SocketHandle(fds[1]);
    auto registration = protocol::RefreshRegistration::create("mail-a", core.refresh.mail_connections,
                                                               core.refresh.generation, core.refresh.generation.load());
    EXPECT_TRUE(registration);
    EXPECT_TRUE(registration->register_socket(wait->mine));
    wait->registration.emplace(std::move(*registration));
    return wait;
  }
};

TEST_F(MailRefreshTest, CredentialChangesAndTheStopEndRegisteredWaitsAsARefresh) {
  ASSERT_TRUE(open(options()));
  struct Case {
    const char* name;
    std::function<void(AppCore&)> act;
    bool refreshes;
  };
  // All cases share one core and stop begins its shutdown, so it has to come last.
  const std::vector<Case> cases = {
      {"unchanged credentials", [](AppCore& core) { notify_credentials_changed(core, false); }, false},
      {"changed credentials", [](AppCore& core) { notify_credentials_changed(core, true); }, true},
      {"stop", [this](AppCore& core) { run(core.begin_stop()); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new wait for each case, because a refresh ends the one before it.
    auto wait = register_wait(*core_);
    const auto before = core_->refresh.generation.load();
    c.act(*core_);
    EXPECT_EQ(wait->ended(), c.refreshes);
    EXPECT_EQ(wait->registration->is_refresh_requested(), c.refreshes);
    // Exactly one step for a refresh, so a generation of 5 becomes 6, and 5 stays 5 otherwise.
    EXPECT_EQ(core_->refresh.generation.load(), before + (c.refreshes ? 1 : 0));
  }
}

}  // namespace
}  // namespace vurn::app::core
