#include "integrations/api/http_server.h"

#include "integrations/api/api_fixture.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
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
    client.send(c.bytes);
    EXPECT_EQ(client.reply(5s).status, 400);
  }
  // The server goes on serving.
  EXPECT_EQ(get("/v1/health").status, 200);
}

TEST_F(ApiTest, ConnectionsBeyondTheOpenLimitAreClosedAtOnce) {
  start_server();
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (std::size_t i = 0; i < kOpenConnectionLimit; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  for (int i = 0; i < 3; ++i) {
    RawConnection newest(port_);
    EXPECT_TRUE(newest.closed_silently(5s)) << i;
  }
  // The connections it holds are served.
  ASSERT_TRUE(idle.front()->send("GET /v1/health HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + testing::kToken +
                                 "\r\n\r\n"));
  EXPECT_EQ(idle.front()->reply().status, 200);
  idle.clear();
  EXPECT_TRUE(vurn::testing::eventually([&] { return get("/v1/health").status == 200; }));
}

}  // namespace
}  // namespace vurn::integrations::api
