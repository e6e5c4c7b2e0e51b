/*
 * Checks that a refresh request ends reads on registered sockets. Registrations share a registry
 * of sockets and a generation counter: request_refresh() raises the counter and shuts the
 * registered sockets down, and a registration compares against the generation it was created with.
 * An entry goes when its registration is destroyed. Real socket pairs are used, so a shutdown is
 * seen as the end of the stream.
 */
#include "integrations/mail_protocol/refresh_registry.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <thread>

namespace vurn::integrations::mail_protocol {
namespace {

// A connected pair; `first` stands for a session's socket.
struct Pair {
  // If socketpair() fails, both handles keep their default state.
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      first = platform::SocketHandle(fds[0]);
      second = platform::SocketHandle(fds[1]);
    }
  }
  platform::SocketHandle first;
  platform::SocketHandle second;
};

// recv() blocks until data or the end of the stream; 0 means the end, while a byte or an error
// gives false.
bool reads_end(const platform::SocketHandle& socket) {
  char byte;
  return ::recv(socket.fd(), &byte, 1, 0) == 0;
}

TEST(RefreshRegistryTest, RegistrationsAreKeyedByPrefixAndAFreshUuid) {
  auto registry = std::make_shared<RefreshRegistry>();
  RefreshGeneration generation;
  auto a = RefreshRegistration::create("source-1", registry, generation, generation.load());
  auto b = RefreshRegistration::create("source-1", registry, generation, generation.load());
  ASSERT_TRUE(a && b);
  // The fixed 4 and the [89ab] are the version and variant digits of a random UUID, which keeps
  // keys apart for equal prefixes.
  EXPECT_TRUE(std::regex_match(a->key(), std::regex("source-1:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_NE(a->key(), b->key());
  EXPECT_FALSE(a->is_refresh_requested());
}

TEST(RefreshRegistryTest, ARefreshShutsRegisteredSocketsDownAndDroppingARegistrationRemovesIt) {
  auto registry = std::make_shared<RefreshRegistry>();
  RefreshGeneration generation;
  Pair pair;
  {
    auto registration = RefreshRegistration::create("s", registry, generation, generation.load());
    ASSERT_TRUE(registration);
    ASSERT_TRUE(registration->register_socket(pair.first));
    EXPECT_EQ(registry->size(), 1U);
    // A read blocked in another thread ends as soon as the refresh comes.
    std::thread blocked([&] { EXPECT_TRUE(reads_end(pair.first)); });
    // The thread may not have reached recv() yet. The result is the same, because a read after the
    // shutdown also returns 0.
    request_refresh(*registry, generation);
    blocked.join();
    EXPECT_TRUE(registration->is_refresh_requested());
    EXPECT_EQ(registry->size(), 1U);  // entries stay until their registration goes
  }
  EXPECT_EQ(registry->size(), 0U);
  EXPECT_EQ(generation.load(), 1U);
}

TEST(RefreshRegistryTest, ARefreshBeforeRegisteringShutsTheNewSocketDown) {
  auto registry = std::make_shared<RefreshRegistry>();
  RefreshGeneration generation;
  Pair pair;
  auto registration = RefreshRegistration::create("s", registry, generation, generation.load());
  ASSERT_TRUE(registration);
  request_refresh(*registry, generation);
  // No socket was registered when the refresh came, so registering must notice it and shut this
  // one down itself; otherwise its reads would block on.
  auto registered = registration->register_socket(pair.first);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().message(), "IMAP refresh requested");
  EXPECT_EQ(registry->size(), 0U);
  EXPECT_TRUE(reads_end(pair.first));
}

TEST(RefreshRegistryTest, DroppingAGuardRequestsARefresh) {
  auto registry = std::make_shared<RefreshRegistry>();
  RefreshGeneration generation;
  Pair pair;
  auto registration = RefreshRegistration::create("original-read", registry, generation, 0);
  ASSERT_TRUE(registration);
  ASSERT_TRUE(registration->register_socket(pair.first));
  {
    RefreshGuard guard(registry, generation);
    // Both guards are destroyed at the end of this block, but the request moved along with the
    // ownership, so the generation rises by one, not two.
    RefreshGuard moved(std::move(guard));
  }
  EXPECT_EQ(generation.load(), 1U);  // the moved-from guard requested nothing
  EXPECT_TRUE(registration->is_refresh_requested());
  EXPECT_TRUE(reads_end(pair.first));
}

}  // namespace
}  // namespace vurn::integrations::mail_protocol
