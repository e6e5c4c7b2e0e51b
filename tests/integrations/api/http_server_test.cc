/*
 * Checks how the HTTP server treats clients that send broken heads, nothing at all, or a body that
 * never ends. The tests open many raw connections against the server ApiTest starts, fill its open
 * connections up to kOpenConnectionLimit or beyond, and then see whether an authorised health
 * request is still answered. RawConnection serves where the test must observe a close or a reply;
 * SilentFlood keeps up the pressure from its own thread while the test's thread acts as the honest
 * client.
 */
#include "integrations/api/http_server.h"

#include "integrations/api/api_fixture.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vurn::integrations::api {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::ApiTest;
using testing::RawConnection;

TEST_F(ApiTest, EveryHeadTheParserRefusesIsAnswered400) {
  start_server();
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The NUL case needs its s suffix: built from a plain literal, the std::string would end at the
  // NUL and hold just "GET /v1/", an unfinished head instead of a bad one.
  const Case cases[] = {
      {"garbage", "\x01\x02 not a request at all\r\n\r\n"},
      {"bare method", "GET\r\n\r\n"},
      {"unknown version", "GET /v1/health HTTP/9.9\r\nHost: x\r\n\r\n"},
      {"NUL in the target", "GET /v1/\0health HTTP/1.1\r\nHost: x\r\n\r\n"s},
      {"bare line feeds", "GET /v1/health HTTP/1.1\nHost: x\n\n"},
      {"100 KB target", "GET /" + std::string(100 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"bad header line", "GET /v1/health HTTP/1.1\r\nno colon here\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection client(port_);
    ASSERT_TRUE(client.connected());
    // The result is not checked, because a server may answer and stop reading before it has taken
    // all of a 100 KB target. Only the reply counts.
    client.send(c.bytes);
    // A connection closed without an answer gives status 0 and fails here too.
    EXPECT_EQ(client.reply(5s).status, 400);
  }
  // The server goes on serving.
  EXPECT_EQ(get("/v1/health").status, 200);
}

std::string health_request() {
  return "GET /v1/health HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + testing::kToken + "\r\n\r\n";
}

// Connections are opened one after another, so held[0] has been silent the longest. With all
// places taken, the first newcomer must push out held[0], the second held[1] and the third
// held[2].
TEST_F(ApiTest, AtTheOpenLimitTheLongestSilentConnectionsMakeRoom) {
  start_server();
  std::vector<std::unique_ptr<RawConnection>> held;
  for (std::size_t i = 0; i < kOpenConnectionLimit; ++i) {
    held.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(held.back()->connected()) << i;
  }
  std::vector<std::unique_ptr<RawConnection>> newest;
  for (std::size_t i = 0; i < 3; ++i) {
    newest.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(newest.back()->connected()) << i;
    // Sooner than the head limit would close it.
    EXPECT_TRUE(held[i]->closed_silently(2s)) << i;
  }
  // Being accepted is not enough: the newcomers that took the places must also get answers.
  for (auto& connection : newest) {
    ASSERT_TRUE(connection->send(health_request()));
    EXPECT_EQ(connection->reply(5s).status, 200);
  }
  // The others held are served too.
  ASSERT_TRUE(held.back()->send(health_request()));
  EXPECT_EQ(held.back()->reply(5s).status, 200);
  held.clear();
  // Retried, because the server learns of the closed connections a little after clear() returns.
  EXPECT_TRUE(vurn::testing::eventually([&] { return get("/v1/health").status == 200; }));
}

TEST_F(ApiTest, AConnectionWithoutACompleteHeadIsClosedWithinSeconds) {
  start_server();
  RawConnection silent(port_);
  RawConnection partial(port_);
  ASSERT_TRUE(silent.connected());
  ASSERT_TRUE(partial.connected());
  // The blank line that ends a head is missing, so sending some bytes does not make this
  // connection complete.
  ASSERT_TRUE(partial.send("GET /v1/health HTTP/1.1\r\nHost: x\r\n"));
  // The waits follow each other, but both connections were opened at the start, so the second
  // one's time is already running during the first wait. Neither may receive any byte, not even an
  // error reply.
  EXPECT_TRUE(silent.closed_silently(15s));
  EXPECT_TRUE(partial.closed_silently(15s));
}

// Connections that never send a byte, each opened again as soon as the
// server closes it, from a thread of their own.
class SilentFlood {
 public:
  SilentFlood(std::uint16_t port, std::size_t count) : port_(port), sockets_(count, -1) {
    // Every socket is tried before the thread starts, so the first round of connections is up when
    // the constructor returns. One that could not be opened stays at -1.
    for (int& fd : sockets_) fd = open_one();
    thread_ = std::thread([this] { keep_up(); });
  }
  ~SilentFlood() {
    // The thread must have ended before the sockets are closed here, since it closes and replaces
    // the same entries. Its poll waits at most 10 ms, so it sees the flag soon.
    stop_ = true;
    thread_.join();
    for (int fd : sockets_) {
      if (fd >= 0) ::close(fd);
    }
  }
  std::uint64_t reopened() const { return reopened_.load(); }

 private:
  int open_one() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A blocking connect: it returns once the system has completed the connection, which can be
    // before the server accepts it.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  void keep_up() {
    std::vector<pollfd> polled(sockets_.size());
    while (!stop_) {
      // POLLRDHUP reports that the server has shut its side. poll skips an entry with descriptor
      // -1 and leaves its revents at 0.
      for (std::size_t i = 0; i < sockets_.size(); ++i) polled[i] = {sockets_[i], POLLIN | POLLRDHUP, 0};
      if (::poll(polled.data(), polled.size(), 10) < 0) continue;
      for (std::size_t i = 0; i < sockets_.size(); ++i) {
        // Leaves alone the sockets on which nothing happened. An entry at -1 also has revents 0
        // but passes this test, so a failed open is tried again on every round.
        if (polled[i].revents == 0 && sockets_[i] >= 0) continue;
        if (sockets_[i] >= 0) ::close(sockets_[i]);
        sockets_[i] = open_one();
        ++reopened_;
      }
    }
  }

  std::uint16_t port_;
  std::vector<int> sockets_;  // touched by the flood's thread once it runs
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> reopened_{0};
  std::thread thread_;
};

TEST_F(ApiTest, SilentConnectionsBeyondTheLimitDoNotLockOutAnAuthorisedClient) {
  start_server();
  SilentFlood flood(port_, 300);
  // Beyond the bound: the server closes some, and the flood opens them again.
  ASSERT_TRUE(vurn::testing::eventually([&] { return flood.reopened() >= 44; }));
  // Each try comes after the flood has taken the room of the closed ones again.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    RawConnection client(port_);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(health_request()));
    // One second is kept short on purpose of the check: the client must be served promptly, not
    // after the flood's connections have timed out.
    EXPECT_EQ(client.reply(1s).status, 200);
    // Read after the reply, so the wait below counts only places retaken since then.
    const std::uint64_t reopened = flood.reopened();
    ASSERT_TRUE(vurn::testing::eventually([&] { return flood.reopened() >= reopened + 44; }));
  }
}

TEST_F(ApiTest, AnsweredConnectionsWhoseBodyNeverEndsDoNotLockOutAnAuthorisedClient) {
  start_server();
  // Every place taken by a tokenless upload: each is refused at once and then
  // drops the rest of a body that never comes.
  std::vector<std::unique_ptr<RawConnection>> uploads;
  for (std::size_t i = 0; i < kOpenConnectionLimit; ++i) {
    uploads.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(uploads.back()->connected()) << i;
    // Declares 100000 body bytes and sends 9, with no Authorization header.
    ASSERT_TRUE(uploads.back()->send("POST /v1/events HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                     "Content-Length: 100000\r\n\r\n{\"text\":\""))
        << i;
  }
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    const int status = uploads[i]->reply(5s).status;
    // Either refusal will do: 401 for the missing token, 429 once too many requests came from the
    // same address.
    ASSERT_TRUE(status == 401 || status == 429) << i << ": " << status;
  }
  // An authorised client from another address takes the place of one of them.
  for (int i = 0; i < 3; ++i) {
    auto served = testing::http_request(port_, boost::beast::http::verb::get, "/v1/health", testing::bearer(), {},
                                        "127.0.0.2");
    EXPECT_EQ(served.status, 200) << i;
  }
}

}  // namespace
}  // namespace vurn::integrations::api
