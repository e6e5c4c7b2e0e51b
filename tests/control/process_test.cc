// The service and a client in two processes of their own, each with the
// system identity reader: what the kernel and /proc say about the peer.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "control/client.h"
#include "control/endpoint.h"
#include "control/owner_credential.h"
#include "domain/json/text_writer.h"
#include "platform/private_file.h"
#include "runtime/runtime.h"
#include "runtime/task_set.h"
#include "support/temp_dir.h"
#include "test_request_handler.h"

extern char** environ;

namespace vurn::control::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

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
  void TearDown() override {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  pid_t spawn(const std::string& role, const std::string& runtime_dir) {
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
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=ControlChild.Role";
    char* argv[] = {program.data(), filter.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return 0;
    children_.push_back(pid);
    return pid;
  }

  // Runs a connecting child to its end and answers what it wrote.
  std::string connect_from(const std::string& runtime_dir) {
    std::filesystem::remove(root_ / "outcome");
    const pid_t pid = spawn("connect", runtime_dir);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::erase(children_, pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed: " << status;
    return vurn::testing::read_file(root_ / "outcome");
  }

  bool socket_appears(const std::string& runtime_dir) {
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    while (steady_clock::now() < deadline) {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(runtime_dir + "/vurn", ec)) {
        if (entry.path().filename().string().starts_with("VURN.service.")) return true;
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }

  vurn::testing::TempDir runtime_dir_;
  vurn::testing::TempDir other_runtime_dir_;
  vurn::testing::TempDir root_;
  std::string data_dir_ = root_ / "data";
  std::vector<pid_t> children_;
};

TEST_F(ControlProcessTest, AClientProcessOfTheSameLogonIsServed) {
  ASSERT_TRUE(platform::create_private_directory(data_dir_));
  ASSERT_GT(spawn("serve", runtime_dir_.path().string()), 0);
  ASSERT_TRUE(socket_appears(runtime_dir_.path().string()));

  EXPECT_EQ(connect_from(runtime_dir_.path().string()), R"({"from":"child"})");
  // Another runtime directory is another logon: it has its own endpoint.
  EXPECT_EQ(connect_from(other_runtime_dir_.path().string()),
            "Service is stopped or unavailable; no automatic start was attempted");
}

}  // namespace
}  // namespace vurn::control::testing
