// The real service under a flood of idle local API connections, with the
// descriptor limit of its process at 1,024 so that the flood could use it up.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/free_port.h"
#include "support/running_service.h"

namespace vurn::service {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using vurn::testing::ChildProcess;
using vurn::testing::eventually;

// Idle connections that send nothing, held until released.
class Flood {
 public:
  Flood(std::uint16_t port, int count) {
    const asio::ip::tcp::endpoint api(asio::ip::make_address_v4("127.0.0.1"), port);
    for (int i = 0; i < count; ++i) {
      asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      socket.connect(api, ec);
      if (!ec) sockets_.push_back(std::move(socket));
    }
  }
  std::size_t size() const { return sockets_.size(); }
  void release() { sockets_.clear(); }

 private:
  asio::io_context io_;
  std::vector<asio::ip::tcp::socket> sockets_;
};

class DescriptorFloodTest : public vurn::testing::RunningServiceTest {
 protected:
  // The service with workers (the local API on a free port) and at most
  // `descriptors` open files.
  std::unique_ptr<ChildProcess> start_limited(int descriptors) {
    std::vector<std::string> args{"-c", "ulimit -n " + std::to_string(descriptors) + " && exec \"$0\" \"$@\"",
                                  VURN_SERVICE_BINARY, "--data-dir", data(), "--resources", resources(),
                                  "--background"};
    std::vector<std::string> variables = env();
    variables.push_back("VURN_API_PORT=" + std::to_string(api_port_));
    auto child = std::make_unique<ChildProcess>("/bin/sh", args, variables, home());
    EXPECT_TRUE(eventually([&] { return log().find("SERVICE_CONTROL_READY workers=true") != std::string::npos; }))
        << child->err();
    EXPECT_TRUE(eventually([&] { return Flood(api_port_, 1).size() == 1; })) << "the local API never listened";
    return child;
  }
  std::size_t open_descriptors(const ChildProcess& child) const {
    std::error_code ec;
    const std::filesystem::directory_iterator fds("/proc/" + std::to_string(child.pid()) + "/fd", ec);
    return ec ? 0 : static_cast<std::size_t>(std::distance(fds, std::filesystem::directory_iterator()));
  }
  void stop(ChildProcess& service) {
    EXPECT_EQ(call({{"service.stop"}}), std::vector<std::string>{R"(ok {"state":"stopping"})"});
    EXPECT_EQ(service.wait(15s), 0) << service.err();
  }

  const std::uint16_t api_port_ = vurn::testing::free_loopback_port();
};

TEST_F(DescriptorFloodTest, IdleLocalApiConnectionsLeaveTheConsoleServed) {
  auto service = start_limited(1024);
  Flood flood(api_port_, 1000);
  EXPECT_GT(flood.size(), 900u);
  // The service holds a bounded number of them and closes the rest.
  EXPECT_TRUE(eventually([&] { return open_descriptors(*service) < 600u; })) << open_descriptors(*service);

  const auto answers = call({{"service.status"}});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].starts_with(R"(ok {)")) << answers[0];
  EXPECT_TRUE(service->running()) << service->err();
  flood.release();
  stop(*service);
}

}  // namespace
}  // namespace vurn::service
