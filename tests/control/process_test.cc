// The service and a client in two processes of their own, each with the
// system identity reader: what the kernel and /proc say about the peer.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <memory>
#include <vector>

#include "control/client.h"
#include "control/endpoint.h"
#include "control/owner_credential.h"
#include "domain/json/text_writer.h"
#include "platform/private_file.h"
#include "runtime/runtime.h"
#include "runtime/task_set.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "test_request_handler.h"

extern char** environ;

namespace vurn::control::testing {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The child's part, run only when ControlProcessTest starts this program
// with VURN_CONTROL_CHILD set: "serve" runs a service until it is killed,
// "connect" connects, sends one request and writes the outcome to a file.
TEST(ControlChild, Role) {
  const std::string role = env("VURN_CONTROL_CHILD");
  if (role.empty()) GTEST_SKIP() << "runs as a child of ControlProcessTest";
  const std::string data_dir = env("VURN_CONTROL_DATA");
  auto protection = std::make_shared<platform::DataProtection>(env("VURN_CONTROL_KEYS"));
  auto reader = std::make_shared<platform::SystemIdentityReader>();
  auto runtime = runtime::Runtime::start(2);
  ASSERT_TRUE(runtime);
  if (role == "serve") {
    auto credential = load_or_create_owner_credential(data_dir, *protection);
    ASSERT_TRUE(credential);
    EventBus bus(128);
    auto state = std::make_shared<ControlServerState>(*credential, std::make_shared<TestRequestHandler>(bus));
    auto endpoint = bind_control_endpoint((*runtime)->executor(), data_dir, reader);
    ASSERT_TRUE(endpoint) << endpoint.error().message();
    runtime::TaskSet connections((*runtime)->executor());
    (*runtime)->block_on(serve_control_endpoint(*endpoint, state, connections));
    return;
  }
  auto outcome = (*runtime)->block_on(
      [&]() -> boost::asio::awaitable<std::string> {
        // Named first: g++ 12 destroys temporaries of a co_await expression twice.
        ControlPlatform platform{protection, reader};
        auto client = co_await ControlClient::connect(data_dir, std::nullopt, std::move(platform));
        if (!client) co_return client.error().message();
        json::Object params{{"from", "child"}};  // not inside co_await: g++ 12
        auto echoed = co_await client->request("echo", std::move(params));
        co_return echoed ? json::to_text(*echoed) : echoed.error().message();
      }());
  vurn::testing::write_file(env("VURN_CONTROL_OUT"), outcome);
}

class ControlProcessTest : public ::testing::Test {
 protected:
  // This test program in the given role, with the test's runtime directory.
  std::unique_ptr<vurn::testing::ChildProcess> start(const std::string& role, const std::string& runtime_dir) {
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      if (!entry.starts_with("XDG_RUNTIME_DIR=") && !entry.starts_with("VURN_CONTROL_")) variables.push_back(entry);
    }
    variables.push_back("XDG_RUNTIME_DIR=" + runtime_dir);
    variables.push_back("VURN_CONTROL_CHILD=" + role);
    variables.push_back("VURN_CONTROL_DATA=" + data_dir_);
    variables.push_back("VURN_CONTROL_KEYS=" + root_ / "keys");
    variables.push_back("VURN_CONTROL_OUT=" + root_ / "outcome");
    return std::make_unique<vurn::testing::ChildProcess>(std::filesystem::read_symlink("/proc/self/exe").string(),
                                                         std::vector<std::string>{"--gtest_filter=ControlChild.Role"},
                                                         variables);
  }

  // Runs a connecting child to its end and answers what it wrote.
  std::string connect_from(const std::string& runtime_dir) {
    std::filesystem::remove(root_ / "outcome");
    auto child = start("connect", runtime_dir);
    EXPECT_EQ(child->wait(), 0) << child->out() << child->err();
    return vurn::testing::read_file(root_ / "outcome");
  }

  static bool has_socket(const std::string& runtime_dir) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(runtime_dir + "/vurn", ec)) {
      if (entry.path().filename().string().starts_with("VURN.service.")) return true;
    }
    return false;
  }

  vurn::testing::TempDir runtime_dir_;
  vurn::testing::TempDir other_runtime_dir_;
  vurn::testing::TempDir root_;
  std::string data_dir_ = root_ / "data";
};

TEST_F(ControlProcessTest, AClientProcessOfTheSameLogonIsServed) {
  ASSERT_TRUE(platform::create_private_directory(data_dir_));
  auto service = start("serve", runtime_dir_.path().string());
  ASSERT_TRUE(vurn::testing::eventually([&] { return has_socket(runtime_dir_.path().string()); }))
      << service->err();

  EXPECT_EQ(connect_from(runtime_dir_.path().string()), R"({"from":"child"})");
  // Another runtime directory is another logon: it has its own endpoint.
  EXPECT_EQ(connect_from(other_runtime_dir_.path().string()),
            "Service is stopped or unavailable; no automatic start was attempted");
}

}  // namespace
}  // namespace vurn::control::testing
